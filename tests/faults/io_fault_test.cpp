// The I/O-error loop: one scenario (a runner pass or a door action) is run
// once under a trace to count its file system calls, then again and again,
// failing the 1st, 2nd, ... call of one system call with EIO, and then the
// same with a SIGKILL at that call followed by a clean run. After every run
// each record file must hold its old bytes or its new bytes, quit.dat must
// have gained whole records only, a received turn file must be somewhere,
// and a run that did not get its work done must say so. The next program
// then finds all of the change or none of it, and never a record twice.
#include "layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace
{

using th::Slot;

const std::vector<std::string> SYSCALLS = {"openat", "read",  "pread64", "write",
                                           "fsync",  "close", "rename",  "unlink"};
// More calls than this of one kind are not all tried (the loader's and the
// terminal's calls come first and last; the files lie between).
constexpr int MAX_POINTS = 80;

enum class Kind { RUNNER, DOOR };

struct Scenario {
	std::string name;
	Kind kind;
	std::string user, param, input;
	std::function<void(const ft::Layout &)> setup;
	std::string game_old, game_new, player_old, player_new;
	std::string quit_old; // empty: missing
	std::vector<std::string> quit_added;
	// Shown only when the action is done (empty: the action shows nothing).
	std::string success;
	// A file that must not be lost: in dir_a or dir_b (or, when the
	// transfer itself failed, in neither, with the door saying so).
	std::string carried_name, carried_bytes;
	bool carried_in_game = false; // upload: the file ends up in the game directory
	// Another allowed player.dat, when the call that failed opened this file.
	std::string alt_target, alt_player;
};

std::vector<Slot> base_slots()
{
	std::vector<Slot> v(11);
	v[0].name = "Alice";
	v[0].trn_count = 1;
	return v;
}

Slot bob_after_join()
{
	Slot s;
	s.name = "Bob";
	s.name_tail = "layer yet"; // the rest of "No player yet" behind the NUL
	return s;
}

std::vector<Scenario> scenarios()
{
	std::vector<Scenario> list;
	{
		// Alice never sent a turn file, Carol missed a third turn: both had
		// result files, so two records; Bob's turn file is in.
		Scenario s;
		s.name = "RunnerPass";
		s.kind = Kind::RUNNER;
		std::vector<Slot> old(11), now(11), alt;
		old[0].name = "Alice", old[0].rst_taken = old[0].rst_count = 1;
		old[1].name = "Bob", old[1].trn_count = 3;
		old[2].name = "Carol", old[2].trn_count = 2, old[2].lost_turns = 2;
		old[2].rst_taken = old[2].rst_count = 1;
		now = std::vector<Slot>(11);
		for (int k = 3; k < 11; k++)
			now[k].trn_count = 1;
		now[1].name = "Bob", now[1].trn_count = 4;
		alt = now;
		alt[1].trn_count = 3, alt[1].lost_turns = 1;
		s.game_old = th::game_bytes(2, 0, 2);
		s.game_new = th::game_bytes(2, 1, 2);
		s.player_old = th::slots_bytes(old);
		s.player_new = th::slots_bytes(now);
		s.quit_old = th::quit_bytes("Zed", 5);
		s.quit_added = {th::quit_bytes("Alice", 1), th::quit_bytes("Carol", 3)};
		s.setup = [](const ft::Layout &l) {
			th::write_file(l.g("lastturn.hst"),
			               ft::stamp()); // the package's first turn
			th::write_file(l.g("player2.trn"), ft::turn_bytes());
		};
		// A turn file that cannot be opened counts as absent.
		s.alt_target = "player2.trn";
		s.alt_player = th::slots_bytes(alt);
		list.push_back(s);
	}
	{
		// Bob resigned from race C after a result file: the join gives it
		// back without a list. The key E would take race E instead.
		Scenario s;
		s.name = "JoinBound";
		s.kind = Kind::DOOR;
		s.user = "Bob", s.param = "j", s.input = "E\r";
		std::vector<Slot> now = base_slots();
		now[2] = bob_after_join();
		s.game_old = s.game_new = th::game_bytes(2, 1, 3);
		s.player_old = th::slots_bytes(base_slots());
		s.player_new = th::slots_bytes(now);
		s.quit_old = th::quit_bytes("Zed", 5) + th::quit_bytes("Bob", 3);
		s.success = "\n\r\x07You are now playing as '\x05The Birdmen\x07'.";
		list.push_back(s);
	}
	{
		Scenario s;
		s.name = "ResignWithRecord";
		s.kind = Kind::DOOR;
		s.user = "Dana", s.param = "r", s.input = "y\r";
		std::vector<Slot> old = base_slots();
		old[3].name = "Dana", old[3].trn_count = 2;
		old[3].rst_taken = old[3].rst_count = 1;
		s.game_old = s.game_new = th::game_bytes(2, 1, 3);
		s.player_old = th::slots_bytes(old);
		s.player_new = th::slots_bytes(base_slots());
		s.quit_old = th::quit_bytes("Zed", 5);
		s.quit_added = {th::quit_bytes("Dana", 4)};
		s.success = "\x07\n\rYou where erased from game.\n\r";
		list.push_back(s);
	}
	{
		Scenario s;
		s.name = "Download";
		s.kind = Kind::DOOR;
		s.user = "Erin", s.param = "d", s.input = "y";
		std::vector<Slot> old = base_slots(), now;
		old[1].name = "Erin", old[1].trn_count = 1;
		now = old;
		now[1].rst_taken = now[1].rst_count = 1;
		s.game_old = s.game_new = th::game_bytes(2, 1, 3);
		s.player_old = th::slots_bytes(old);
		s.player_new = th::slots_bytes(now);
		s.carried_name = "player2.rst";
		s.carried_bytes = ft::result_bytes(2);
		s.setup = [](const ft::Layout &l) {
			th::write_file(l.g("player2.rst"), ft::result_bytes(2));
		};
		list.push_back(s);
	}
	{
		Scenario s;
		s.name = "FreshUpload";
		s.kind = Kind::DOOR;
		s.user = "Finn", s.param = "u", s.input = "y\r";
		std::vector<Slot> old = base_slots(), now;
		old[5].name = "Finn", old[5].trn_count = 1;
		now = old;
		now[5].trn_this_turn = 1, now[5].trn_count = 2;
		s.game_old = s.game_new = th::game_bytes(2, 1, 3);
		s.player_old = th::slots_bytes(old);
		s.player_new = th::slots_bytes(now);
		s.success = "\x07\n\n\rYour TRN file was received OK.\n\r";
		s.carried_name = "player6.trn";
		s.carried_bytes = ft::turn_bytes();
		s.carried_in_game = true;
		s.setup = [](const ft::Layout &l) {
			th::write_file(l.g("lastturn.hst"), ft::stamp());
			th::write_file(l.xfer + "/player6.trn", ft::turn_bytes());
		};
		list.push_back(s);
	}
	return list;
}

void lay_out(const ft::Layout &l, const Scenario &s)
{
	th::write_file(l.g("game.dat"), s.game_old);
	th::write_file(l.g("player.dat"), s.player_old);
	if (!s.quit_old.empty())
		th::write_file(l.g("quit.dat"), s.quit_old);
	if (s.setup)
		s.setup(l);
}

std::vector<std::string> command(const ft::Layout &l, const Scenario &s)
{
	return s.kind == Kind::RUNNER ? l.runner() : l.door(s.user, s.param);
}

// strace in front of the command. The runner is traced alone: the
// stand-in game package it starts is not under test.
std::vector<std::string> traced(const Scenario &s, std::vector<std::string> cmd,
                                const std::vector<std::string> &options)
{
	std::vector<std::string> a = {"/usr/bin/strace", "-qq"};
	if (s.kind == Kind::DOOR)
		a.push_back("-f");
	a.insert(a.end(), options.begin(), options.end());
	a.push_back("--");
	a.insert(a.end(), cmd.begin(), cmd.end());
	return a;
}

// What each call of each system call touched, in order: a path, or
// "fd:N:path" for calls on a descriptor.
std::map<std::string, std::vector<std::string>> trace_calls(const Scenario &s)
{
	ft::Layout l;
	lay_out(l, s);
	std::string out = l.root.path + "/trace.txt";
	std::string set;
	for (const auto &c : SYSCALLS)
		set += (set.empty() ? "" : ",") + c;
	th::Run r = th::run(traced(s, command(l, s), {"-y", "-o", out, "-e", "trace=" + set}),
	                    l.root.path, s.input);
	std::map<std::string, std::vector<std::string>> calls;
	std::istringstream in(th::read_file(out));
	std::string line;
	while (std::getline(in, line)) {
		size_t p = line.find_first_not_of("0123456789 ");
		if (p == std::string::npos)
			continue;
		line = line.substr(p);
		size_t paren = line.find('(');
		if (paren == std::string::npos)
			continue;
		std::string name = line.substr(0, paren);
		if (std::find(SYSCALLS.begin(), SYSCALLS.end(), name) == SYSCALLS.end())
			continue;
		std::string target;
		if (name == "openat" || name == "rename" || name == "unlink") {
			size_t q = line.find('"', paren);
			size_t e = q == std::string::npos ? q : line.find('"', q + 1);
			if (e != std::string::npos)
				target = line.substr(q + 1, e - q - 1);
		} else {
			size_t lt = line.find('<', paren), gt = line.find('>', paren);
			target = "fd:" + line.substr(paren + 1, lt - paren - 1) + ":" +
			         (lt < gt ? line.substr(lt + 1, gt - lt - 1) : "");
		}
		calls[name].push_back(target);
	}
	return calls;
}

bool is_loader(const std::string &t)
{
	std::string p = t.rfind("fd:", 0) == 0 ? t.substr(t.find(':', 3) + 1) : t;
	return p.rfind("/etc/ld.so", 0) == 0 || p.rfind("/lib", 0) == 0 ||
	       p.rfind("/usr/lib", 0) == 0;
}

bool is_terminal_output(const std::string &t)
{
	return t.rfind("fd:1:", 0) == 0 || t.rfind("fd:2:", 0) == 0;
}

bool is_terminal_input(const std::string &t)
{
	return t.rfind("fd:0:", 0) == 0;
}

bool shows_error(const Scenario &s, const th::Run &r)
{
	if (s.kind == Kind::RUNNER)
		return r.out.find("ERROR") != std::string::npos ||
		       r.out.find("not found") != std::string::npos;
	return r.out.find("ERROR") != std::string::npos ||
	       r.out.find("Cannot find uploaded TRN... aborted?") != std::string::npos;
}

// How many of the expected records quit.dat has gained, or -1 when what
// it gained is not whole expected records in their order. The runner may
// skip a record whose append failed (it says so and goes on).
int quit_records_added(const Scenario &s, const std::optional<std::string> &quit)
{
	std::string q = quit.value_or("");
	if (!quit && !s.quit_old.empty())
		return -1;
	if (q.size() < s.quit_old.size() || q.compare(0, s.quit_old.size(), s.quit_old) != 0)
		return -1;
	size_t at = s.quit_old.size();
	int count = 0;
	for (const auto &rec : s.quit_added)
		if (q.compare(at, rec.size(), rec) == 0) {
			at += rec.size();
			count++;
		}
	return at == q.size() ? count : -1;
}

struct State {
	std::optional<std::string> game, player, quit;
	std::optional<std::string> carried_game, carried_up, carried_xfer;
};

State snapshot(const ft::Layout &l, const Scenario &s)
{
	State st;
	st.game = ft::maybe_read(l.g("game.dat"));
	st.player = ft::maybe_read(l.g("player.dat"));
	st.quit = ft::maybe_read(l.g("quit.dat"));
	if (!s.carried_name.empty()) {
		st.carried_game = ft::maybe_read(l.g(s.carried_name));
		st.carried_up = ft::maybe_read(l.up + "/" + s.carried_name);
		st.carried_xfer = ft::maybe_read(l.xfer + "/" + s.carried_name);
	}
	return st;
}

// Files that a run with an empty game path would leave in the root.
const std::vector<std::string> ROOT_FILES = {"/game.dat", "/player.dat"};

// Removes the root files that appeared while it lived.
struct RootFiles {
	std::vector<std::string> strays;
	RootFiles()
	{
		for (const auto &f : ROOT_FILES)
			if (!th::exists(f))
				strays.push_back(f);
	}
	~RootFiles()
	{
		for (const auto &f : strays)
			remove(f.c_str());
	}
};

struct Tally {
	int points = 0, done = 0, failed_and_said = 0, said_failed_but_done = 0;
	int temps_after_kill = 0, duplicate_records = 0;
	int turn_file_missed = 0;
};

// The checks after one faulted run. Returns the problems found.
std::vector<std::string> check_run(const ft::Layout &l, const Scenario &s, const th::Run &r,
                                   const std::string &target, bool kill, Tally &tally)
{
	std::vector<std::string> bad;
	State st = snapshot(l, s);
	bool game_new = st.game == s.game_new, player_new = st.player == s.player_new;
	bool alt = !s.alt_target.empty() && target.find(s.alt_target) != std::string::npos &&
	           st.player == s.alt_player;
	if (!(st.game == s.game_old || game_new))
		bad.push_back("game.dat holds neither its old nor its new bytes (" +
		              std::to_string(st.game ? st.game->size() : 0) +
		              " bytes): " + th::show(st.game.value_or("<missing>")).substr(0, 120));
	if (!(st.player == s.player_old || player_new || alt))
		bad.push_back("player.dat holds neither its old nor its new bytes (" +
		              std::to_string(st.player ? st.player->size() : 0) + " bytes): " +
		              th::show(st.player.value_or("<missing>")).substr(0, 200));
	int added = quit_records_added(s, st.quit);
	if (added < 0)
		bad.push_back("quit.dat is not its old bytes plus whole expected records (" +
		              std::to_string(st.quit ? st.quit->size() : 0) + " bytes)");
	bool quit_full = added == (int)s.quit_added.size();

	bool carried_ok = true;
	if (!s.carried_name.empty()) {
		for (const auto *c : {&st.carried_game, &st.carried_up, &st.carried_xfer})
			if (*c && **c != s.carried_bytes)
				bad.push_back(s.carried_name + " lies somewhere with wrong bytes");
		if (s.carried_in_game) {
			carried_ok = st.carried_game.has_value() && !st.carried_up;
			// Once the host has received it, the file must stay somewhere.
			if (!st.carried_game && !st.carried_up &&
			    l.log_text().find("Receive done") != std::string::npos)
				bad.push_back("the received turn file is in neither the upload nor "
				              "the game directory");
		} else {
			carried_ok = st.carried_xfer.has_value();
		}
	}
	// Every record file exists before the run: creating one means the run
	// lost its way (a wrong game directory, or an existing file taken for
	// a missing one).
	for (const char *m : {"Creating config file.", "Creating new game..."})
		if (r.out.find(m) != std::string::npos)
			bad.push_back(std::string("the run said \"") + m + "\"");

	// A turn file that cannot be opened counts as absent: the pass is then
	// done, for a race without its turn.
	bool done = game_new && (player_new || alt) && quit_full && carried_ok;
	if (alt)
		tally.turn_file_missed++;
	bool claimed = s.kind == Kind::RUNNER
	                   ? r.status == 0 && !shows_error(s, r)
	                   : !s.success.empty() && r.out.find(s.success) != std::string::npos;
	if (claimed && !done)
		bad.push_back("the run claimed success but the work is not done");
	if (done)
		tally.done++;

	if (kill) {
		if (r.status != 128 + 9)
			bad.push_back("expected a kill, got status " + std::to_string(r.status));
		for (const auto &d : {l.game, l.up, l.xfer})
			tally.temps_after_kill += (int)ft::temp_files(d).size();
		return bad;
	}

	for (const auto &d : {l.game, l.up, l.xfer})
		for (const auto &t : ft::temp_files(d))
			bad.push_back("temporary file left behind: " + d + "/" + t);
	if (is_loader(target)) {
		if (r.status != 127 && r.status != 0 && !(s.kind == Kind::RUNNER && r.status == 1))
			bad.push_back("status " + std::to_string(r.status) + " at a loader fault");
		return bad;
	}
	if (r.status != 0 && !(s.kind == Kind::RUNNER && r.status == 1))
		bad.push_back("exit status " + std::to_string(r.status));
	if (done) {
		if (!claimed && shows_error(s, r))
			tally.said_failed_but_done++;
		return bad;
	}
	// Not done: the run must have said why, unless the failed call was
	// the one that carried its words to the caller or its keys from him.
	if (is_terminal_output(target))
		return bad;
	if (is_terminal_input(target)) {
		if (l.log_text().find("Caller lost: ") == std::string::npos)
			bad.push_back("a failed key read did not end as a lost caller");
		return bad;
	}
	// A download whose send failed counts nothing and says so.
	if (shows_error(s, r))
		tally.failed_and_said++;
	else
		bad.push_back(
		    "the work is not done and the output shows no error; output: " +
		    th::show(r.out).substr(r.out.size() > 300 ? th::show(r.out).size() - 300 : 0));
	return bad;
}

// The next program after a faulted run: the door started with no action,
// which completes a change that the faulted run left half made. Then the
// change is all there or not at all: player.dat new exactly when quit.dat
// has every record of the change once, and game.dat new with it.
std::vector<std::string> check_settled(const ft::Layout &l, const Scenario &s,
                                       const std::string &target)
{
	std::vector<std::string> bad;
	th::Run r = th::run(l.door("Settler", ""), l.root.path, "");
	if (r.status != 0)
		bad.push_back("the next program ended with status " + std::to_string(r.status) +
		              ": " + th::show(r.out));
	if (th::exists(l.g("zentara.jnl")))
		bad.push_back("the journal is still there after the next program");
	State st = snapshot(l, s);
	int added = quit_records_added(s, st.quit);
	// A turn file that could not be opened counted as absent: the pass
	// was made without it.
	bool player_new =
	    st.player == s.player_new ||
	    (!s.alt_target.empty() && target.find(s.alt_target) != std::string::npos &&
	     st.player == s.alt_player);
	if (!(st.player == s.player_old || player_new))
		bad.push_back("after the next program player.dat is neither old nor new");
	if (added != (player_new ? (int)s.quit_added.size() : 0))
		bad.push_back("after the next program quit.dat has " + std::to_string(added) +
		              " of the change's records while player.dat is " +
		              (player_new ? "new" : "old") + " (" +
		              std::to_string(st.quit ? st.quit->size() : 0) + " bytes)");
	if (player_new && s.game_new != s.game_old && st.game != s.game_new)
		bad.push_back("after the next program player.dat is new but game.dat is not");
	return bad;
}

// After a kill, the same command once more without faults: the door
// ends in the new state; the runner's rerun is a clean pass.
std::vector<std::string> check_clean_rerun(const ft::Layout &l, const Scenario &s, Tally &tally)
{
	std::vector<std::string> bad;
	State before = snapshot(l, s);
	th::Run r = th::run(command(l, s), l.root.path, s.input);
	State st = snapshot(l, s);
	if (r.status != 0)
		bad.push_back("clean rerun: exit status " + std::to_string(r.status));
	if (shows_error(s, r))
		bad.push_back("clean rerun shows an error: " + th::show(r.out));
	bool second_pass = s.kind == Kind::RUNNER && before.player == s.player_new;
	if (second_pass) {
		// Already settled: the rerun settles one more turn; its files
		// must still be whole.
		if (!st.game || st.game->size() != ft::GAME_SIZE || !st.player ||
		    st.player->size() != ft::SLOTS_SIZE || !st.quit ||
		    st.quit->size() % ft::QUIT_SIZE != 0)
			bad.push_back("clean rerun left files of wrong sizes");
		return bad;
	}
	if (st.game != s.game_new)
		bad.push_back("clean rerun: game.dat is not in its new state");
	if (st.player != s.player_new)
		bad.push_back("clean rerun: player.dat is not in its new state");
	// Records the killed run appended stay; the rerun appends its own only
	// when the killed run did not finish the action.
	std::string quit_want = before.quit.value_or("");
	if (before.player == s.player_old)
		for (const auto &q : s.quit_added)
			quit_want += q;
	if (st.quit.value_or("") != quit_want)
		bad.push_back("clean rerun: quit.dat is not the killed run's records plus this "
		              "run's");
	if (quit_want.size() > s.quit_old.size() + s.quit_added.size() * ft::QUIT_SIZE) {
		tally.duplicate_records++;
		bad.push_back("clean rerun: a record of the change is in quit.dat twice");
	}
	if (s.carried_in_game && (st.carried_game != s.carried_bytes || st.carried_up))
		bad.push_back("clean rerun: the turn file is not in the game directory alone");
	if (!s.carried_in_game && !s.carried_name.empty() && st.carried_xfer != s.carried_bytes)
		bad.push_back("clean rerun: the result file did not reach the caller");
	return bad;
}

void PrintTo(const Scenario &s, std::ostream *os)
{
	*os << s.name;
}

class IoFaults : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(IoFaults, EveryFileCallFailsOrKillsInTurn)
{
	const Scenario &s = GetParam();
	if (access("/usr/bin/strace", X_OK) != 0)
		GTEST_SKIP() << "strace is not installed";
	if (th::sanitized())
		GTEST_SKIP()
		    << "counts the programs' own file calls; a sanitizer runtime makes its own";
	RootFiles cleanup;

	// The clean run reaches exactly the new state.
	{
		ft::Layout l;
		lay_out(l, s);
		th::Run r = th::run(command(l, s), l.root.path, s.input);
		State st = snapshot(l, s);
		ASSERT_EQ(r.status, 0) << th::show(r.out);
		EXPECT_EQ(th::show(st.game.value_or("")), th::show(s.game_new));
		EXPECT_EQ(th::show(st.player.value_or("")), th::show(s.player_new));
		EXPECT_EQ(quit_records_added(s, st.quit), (int)s.quit_added.size());
		if (!s.success.empty()) {
			EXPECT_NE(r.out.find(s.success), std::string::npos) << th::show(r.out);
		}
		if (!s.carried_name.empty()) {
			EXPECT_EQ(s.carried_in_game ? st.carried_game : st.carried_xfer,
			          s.carried_bytes);
		}
		ASSERT_FALSE(HasFailure());
	}

	auto calls = trace_calls(s);
	Tally eio, kill;
	std::ostringstream counts;
	for (const auto &sys : SYSCALLS) {
		const auto &targets = calls[sys];
		int n_max = std::min<int>((int)targets.size(), MAX_POINTS);
		counts << sys << "=" << targets.size() << " ";
		for (int n = 1; n <= n_max; n++) {
			const std::string &target = targets[(size_t)n - 1];
			for (bool k : {false, true}) {
				ft::Layout l;
				lay_out(l, s);
				std::string when = sys + (k ? ":signal=KILL" : ":error=EIO") +
				                   ":when=" + std::to_string(n);
				th::Run r = th::run(traced(s, command(l, s),
				                           {"-o", "/dev/null", "-e", "trace=" + sys,
				                            "-e", "inject=" + when}),
				                    l.root.path, s.input);
				Tally &t = k ? kill : eio;
				t.points++;
				auto bad = check_run(l, s, r, target, k, t);
				if (bad.empty()) {
					auto more = check_settled(l, s, target);
					bad.insert(bad.end(), more.begin(), more.end());
				}
				if (k && bad.empty()) {
					auto more = check_clean_rerun(l, s, t);
					bad.insert(bad.end(), more.begin(), more.end());
				}
				for (const auto &b : bad)
					ADD_FAILURE() << s.name << ", " << when << " (call on "
					              << target << "): " << b;
			}
		}
	}
	std::cout << "[ faults ] " << s.name << ": calls " << counts.str() << "\n"
	          << "[ faults ] " << s.name << ": EIO points " << eio.points << " (done "
	          << eio.done << ", failed with a message " << eio.failed_and_said
	          << ", said failed although done " << eio.said_failed_but_done
	          << ", unopenable turn file taken as absent " << eio.turn_file_missed
	          << "); KILL points " << kill.points << " (done before the kill " << kill.done
	          << ", temporary files left by kills " << kill.temps_after_kill
	          << ", reruns that appended a second record " << kill.duplicate_records << ")\n";
	RecordProperty("eio_points", eio.points);
	RecordProperty("kill_points", kill.points);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IoFaults, ::testing::ValuesIn(scenarios()),
                         [](const auto &info) { return info.param.name; });

} // namespace
