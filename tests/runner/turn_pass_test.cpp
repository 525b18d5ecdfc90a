// turnwarden end to end: the real program in a temporary directory with the
// stand-in game package, compared by exact stdout, exit status, the bytes of
// game.dat, player.dat and quit.dat, and the programs it started.
#include "runner_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using rt::absent;
using rt::bytes;
using th::Slot;

namespace
{

struct Case {
	std::string name;
	// The game directory before the run (nullopt: the file is missing).
	std::optional<std::string> game, player, quit;
	bool player_is_dir = false, quit_is_dir = false;
	// lastturn.hst is there: the game package has made its first turn, as
	// in every game that has been played. Only the games that stop before
	// the pass (at the gate, at their records) are laid out without it.
	bool first_turn = true;
	std::vector<int> trn;      // slots with a turn file
	std::vector<int> trn_dirs; // slots whose player<N>.trn is a directory
	// The working directory: the stand-in package, less what is listed here.
	std::vector<std::string> missing;
	std::vector<std::string> not_executable;
	bool cplayer_in_game_dir = false; // a CPLAYER.EXE that must not be found
	std::vector<std::pair<std::string, std::string>> scripts; // program, shell text
	std::vector<std::pair<std::string, std::string>> raw;     // program, its bytes (0755)
	std::vector<std::string> env; // "$GDIR" stands for the game directory
	bool absolute = false;
	std::string dir = "g"; // the game directory, inside the working directory
	std::vector<std::string> extra_args;
	// After the run. "$G" in log lines stands for the game path handed
	// over, "$CWD" in out and err for the working directory, "$/" for the
	// separator that the runner puts between a directory and a name.
	std::string out;         // after the title and credit line, up to the programs
	std::string package_out; // while the programs run
	std::string err;         // standard error
	int status = 0;
	std::string list; // computer_list when the log does not show it
	// What a dry run prints in place of out, where it cannot know as much.
	std::optional<std::string> dry_out;
	rt::FileWant game_after, player_after, quit_after;
	std::vector<std::string> log;
};

std::ostream &operator<<(std::ostream &os, const Case &c)
{
	return os << c.name;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
	for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
		s.replace(at, from.size(), to);
	return s;
}

// game.dat with bytes in its reserved tail, optionally longer than a record.
std::string game_with_tail(int min_players, int started, int max_lost)
{
	std::string g = th::game_bytes(min_players, started, max_lost);
	g.replace(3, 7, "GAMERES");
	g[502] = '\x7e';
	return g;
}

std::vector<Case> cases()
{
	std::vector<Case> v;
	const std::string everyone = rt::computer_list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
	const std::string free11 = th::slots_bytes({});

	{
		Case c;
		c.name = "MissingGameDatStopsBeforePlayerDat";
		c.first_turn = false;
		c.out = "GAME.DAT file not found\n";
		c.err = "turnwarden: g$/game.dat: No such file or directory\n";
		c.status = 1;
		v.push_back(c);
	}
	{
		Case c;
		c.name = "NewPlayerDatThenGateStops";
		c.first_turn = false;
		c.game = th::game_bytes(5, 0, 2);
		c.out = "Creating new game...\n\r" + rt::count_line(0) + rt::NOT_ENOUGH;
		c.status = 1;
		c.game_after = bytes(*c.game);
		c.player_after = bytes(free11);
		v.push_back(c);
	}
	{
		// The new slots stay in memory; the pass goes on with them.
		Case c;
		c.name = "NewPlayerDatThenPassGoesOn";
		c.game = th::game_bytes(0, 0, 2);
		c.out = "Creating new game...\n\r" + rt::count_line(0) + rt::count_line(0);
		c.game_after = bytes(th::game_bytes(0, 1, 2));
		c.player_after = bytes(th::slots_bytes(rt::all_free(1)));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		// Rewritten with the 503 bytes read: the reserved tail kept, the
		// bytes past the record dropped.
		Case c;
		c.name = "MinPlayersAboveElevenStopsEvenWithElevenPlayers";
		c.first_turn = false;
		c.game = game_with_tail(12, 0, 2) + "beyond the record";
		std::vector<Slot> s;
		for (int k = 1; k <= 11; k++) {
			s.push_back(rt::occupied("P" + std::to_string(k), 1));
			c.trn.push_back(k);
		}
		c.player = th::slots_bytes(s);
		c.out = rt::count_line(11) + rt::NOT_ENOUGH;
		c.status = 1;
		c.game_after = bytes(game_with_tail(12, 0, 2));
		c.player_after = bytes(*c.player);
		v.push_back(c);
	}
	for (int min : {0, -1}) {
		Case c;
		c.name =
		    min == 0 ? "MinPlayersZeroStartsAnEmptyGame" : "MinPlayersFFStartsAnEmptyGame";
		c.game = th::game_bytes(min, 0, 2);
		c.player = free11;
		c.out = rt::count_line(0) + rt::count_line(0);
		c.game_after = bytes(th::game_bytes(min, 1, 2));
		c.player_after = bytes(th::slots_bytes(rt::all_free(1)));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		Case c;
		c.name = "StartedGamePassesTheGateWithNoPlayers";
		c.game = game_with_tail(11, 1, 2);
		c.player = free11;
		c.out = rt::count_line(0) + rt::count_line(0);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(rt::all_free(1)));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	for (int min : {3, 4}) {
		// Three players with turn files: the gate opens at min_players 3.
		Case c;
		c.name = min == 3 ? "GateOpensAtExactlyMinPlayers" : "GateStaysShutOneBelow";
		c.first_turn = min == 3;
		c.game = th::game_bytes(min, 0, 5);
		c.player = th::slots_bytes(
		    {rt::occupied("Ann", 2), rt::occupied("Bob", 2), rt::occupied("Cy", 2)});
		c.trn = {1, 2, 3};
		if (min == 3) {
			c.out = rt::count_line(3) + rt::count_line(3);
			c.game_after = bytes(th::game_bytes(3, 1, 5));
			std::vector<Slot> s = rt::all_free(1);
			s[0] = rt::occupied("Ann", 3);
			s[1] = rt::occupied("Bob", 3);
			s[2] = rt::occupied("Cy", 3);
			c.player_after = bytes(th::slots_bytes(s));
			c.log =
			    rt::package_log("$G", rt::computer_list({4, 5, 6, 7, 8, 9, 10, 11}));
		} else {
			c.out = rt::count_line(3) + rt::NOT_ENOUGH;
			c.status = 1;
			c.game_after = bytes(*c.game);
			c.player_after = bytes(*c.player);
		}
		v.push_back(c);
	}
	{
		Case c;
		c.name = "PerSlotAccounting";
		c.game = th::game_bytes(1, 1, 2);
		std::vector<Slot> in(11), out(11);
		in[0] = rt::occupied("Alice", 4, 1); // turn file: lost back to 0
		out[0] = rt::occupied("Alice", 5, 0);
		in[1] = rt::occupied("Bob", 3, 0); // no turn file: one more lost
		out[1] = rt::occupied("Bob", 3, 1);
		in[2] = rt::occupied("Carol", 2, 2, 1); // third lost turn > 2
		out[2] = rt::free_slot(0);
		in[3] = rt::free_slot(7); // free: trn_count still counts up
		out[3] = rt::free_slot(8);
		in[4] = rt::free_slot(0); // free with a turn file: not listed
		out[4] = rt::free_slot(1);
		in[5] = rt::occupied("Dave", 0); // never uploaded; autoplay 0
		in[5].autoplay = 0;
		out[5] = rt::free_slot(0); // reset gives autoplay 1: listed
		in[6] = rt::occupied("Eve", 1);
		in[6].autoplay = 0;
		out[6] = in[6];
		out[6].lost_turns = 1;
		in[7] = rt::occupied("Finn", 1);
		in[7].autoplay = 2; // set, but only 1 hands the race over
		out[7] = in[7];
		out[7].lost_turns = 1;
		in[8] = rt::occupied("Gus", 5);
		in[8].trn_this_turn = 1; // flag without a file: the file decides
		out[8] = rt::occupied("Gus", 5, 1);
		in[9] = rt::occupied("Hal", 1);
		out[9] = rt::occupied("Hal", 2);
		in[10] = rt::occupied("Ivy", 1, 1); // two lost, not more than 2
		out[10] = rt::occupied("Ivy", 1, 2);
		c.player = th::slots_bytes(in);
		c.trn = {1, 5, 10};
		c.out = rt::count_line(9) + rt::lost_too_many(3, "Carol", 2) +
		        rt::no_upload(6, "Dave") + rt::count_line(7);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(out));
		c.quit_after = bytes(th::quit_bytes("Carol", 3));
		c.log = rt::package_log("$G", rt::computer_list({2, 3, 4, 6, 9, 11}));
		v.push_back(c);
	}
	{
		Case c;
		c.name = "MaxLostTurnsZero";
		c.game = th::game_bytes(1, 1, 0);
		Slot minus_one = rt::occupied("Cy", 1, -1); // FF FF: -1 + 1 = 0, kept
		c.player = th::slots_bytes(
		    {rt::occupied("Ann", 1, 0, 1), rt::occupied("Ben", 1), minus_one});
		c.quit = th::quit_bytes("Old", 5);
		c.trn = {2};
		c.out = rt::count_line(3) + rt::lost_too_many(1, "Ann", 0) + rt::count_line(2);
		std::vector<Slot> s = rt::all_free(1);
		s[0] = rt::free_slot(0);
		s[1] = rt::occupied("Ben", 2);
		s[2] = rt::occupied("Cy", 1, 0);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(s));
		c.quit_after = bytes(*c.quit + th::quit_bytes("Ann", 1));
		c.log = rt::package_log("$G", rt::computer_list({1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
		v.push_back(c);
	}
	{
		// Every slot, free or with a turn file, is erased; a slot erased
		// for never uploading is erased again, now by its free name.
		Case c;
		c.name = "MaxLostTurnsNegativeErasesAllEleven";
		c.game = th::game_bytes(1, 1, -1);
		c.player = th::slots_bytes(
		    {rt::occupied("Zed", 0, 0, 1), rt::occupied("Yolanda", 3, 0, 1)});
		c.trn = {2};
		c.out = rt::count_line(2) + rt::no_upload(1, "Zed") +
		        rt::lost_too_many(1, "No player yet", -1) +
		        rt::lost_too_many(2, "Yolanda", -1);
		for (int k = 3; k <= 11; k++)
			c.out += rt::lost_too_many(k, "No player yet", -1);
		c.out += rt::count_line(0);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(free11);
		c.quit_after = bytes(th::quit_bytes("Zed", 1) + th::quit_bytes("Yolanda", 2));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		// Each resignation record is zero-filled behind its name: a shorter
		// name erased after a longer one carries none of the longer one's
		// bytes, and bytes behind the slot's own NUL are not copied;
		// rst_taken 0 writes no record.
		Case c;
		c.name = "ResignationRecordsOnlyWithRstTaken";
		c.game = th::game_bytes(1, 1, 5);
		Slot abe = rt::occupied("Abe", 0, 0, 1);
		abe.name_tail = "QQQQQQQQ";
		c.player = th::slots_bytes({rt::occupied("Ninelettr", 0, 0, 1), abe,
		                            rt::occupied("Cid", 0), rt::occupied("Dee", 1)});
		c.quit = th::quit_bytes("Old", 7);
		c.trn = {4};
		c.out = rt::count_line(4) + rt::no_upload(1, "Ninelettr") +
		        rt::no_upload(2, "Abe") + rt::no_upload(3, "Cid") + rt::count_line(1);
		std::vector<Slot> s = rt::all_free(1);
		s[0] = s[1] = s[2] = rt::free_slot(0);
		s[3] = rt::occupied("Dee", 2);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(s));
		c.quit_after =
		    bytes(*c.quit + th::quit_bytes("Ninelettr", 1) + th::quit_bytes("Abe", 2));
		c.log = rt::package_log("$G", rt::computer_list({1, 2, 3, 5, 6, 7, 8, 9, 10, 11}));
		v.push_back(c);
	}
	{
		Case c;
		c.name = "ComputerListOfSlotsTwoTenEleven";
		c.game = th::game_bytes(1, 1, 5);
		std::vector<Slot> in, out;
		for (int k = 1; k <= 11; k++) {
			std::string n = "Racer" + std::to_string(k);
			in.push_back(rt::occupied(n, 1));
			bool without = k == 2 || k == 10 || k == 11;
			out.push_back(without ? rt::occupied(n, 1, 1) : rt::occupied(n, 2));
			if (!without)
				c.trn.push_back(k);
		}
		c.player = th::slots_bytes(in);
		c.out = rt::count_line(11) + rt::count_line(11);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(out));
		c.log = rt::package_log("$G", "/2ab");
		v.push_back(c);
	}
	// Every slot with a turn file, then the package's failures.
	Case all_in;
	{
		all_in.game = th::game_bytes(1, 1, 5);
		std::vector<Slot> in, out;
		for (int k = 1; k <= 11; k++) {
			std::string n = "Racer" + std::to_string(k);
			in.push_back(rt::occupied(n, 3));
			out.push_back(rt::occupied(n, 4));
			all_in.trn.push_back(k);
		}
		all_in.player = th::slots_bytes(in);
		all_in.out = rt::count_line(11) + rt::count_line(11);
		all_in.game_after = bytes(*all_in.game);
		all_in.player_after = bytes(th::slots_bytes(out));
		all_in.log = rt::package_log("$G", "/");
		Case c = all_in;
		c.name = "EverySlotHasATurnFileSoNoCplayer";
		v.push_back(c);
	}
	Case one_missing = all_in; // slot 4 without its turn file: CPLAYER runs
	{
		one_missing.trn.erase(one_missing.trn.begin() + 3);
		std::vector<Slot> out;
		for (int k = 1; k <= 11; k++)
			out.push_back(rt::occupied("Racer" + std::to_string(k), 4));
		out[3] = rt::occupied("Racer4", 3, 1);
		one_missing.player_after = bytes(th::slots_bytes(out));
	}
	const std::string cp = "CPLAYER.EXE\t$G\t/4", ref = "REF.EXE\t$G", host = "HOST.EXE\t$G";
	const std::string cp_err = "ERROR detected running CPLAYER.EXE\n";
	const std::string ref_err = "ERROR detectet while running REF.EXE\n";
	const std::string host_err = "ERROR detectet while running HOST.EXE\n";
	// The reason lines on standard error.
	auto why = [](const char *program, const std::string &reason) {
		return "turnwarden: $CWD$/" + std::string(program) + ": " + reason + "\n";
	};
	// A program that the check refuses: nothing is changed, nothing runs.
	auto refused = [](const char *program, const std::string &reason) {
		return "ERROR: cannot run " + std::string(program) + " from $CWD: " + reason +
		       ".\nNothing was changed; the turn was not run.\n";
	};
	struct Package {
		const char *name;
		std::vector<std::string> env, missing, not_executable;
		bool cplayer_in_game_dir;
		std::vector<std::pair<std::string, std::string>> raw;
		std::string errors, why;
		int status;
		std::vector<std::string> log;
	};
	const std::string garbage = "neither a script nor a program\n";
	const std::vector<Package> package = {
	    {"AllThreeSucceed", {}, {}, {}, false, {}, "", "", 0, {cp, ref, host}},
	    // The game directory and PATH play no part in finding a program.
	    {"CplayerOnlyInTheGameDirectoryAndPath",
	     {"PATH=$GDIR:/usr/bin:/bin"},
	     {"CPLAYER.EXE"},
	     {},
	     true,
	     {},
	     refused("CPLAYER.EXE", "not found"),
	     why("CPLAYER.EXE", "not found"),
	     1,
	     {}},
	    {"CplayerFails",
	     {"STANDIN_EXIT_CPLAYER=3"},
	     {},
	     {},
	     false,
	     {},
	     cp_err,
	     why("CPLAYER.EXE", "exit status 3"),
	     3,
	     {cp, ref, host}},
	    {"CplayerKilledBySignal",
	     {"STANDIN_EXIT_CPLAYER=signal"},
	     {},
	     {},
	     false,
	     {},
	     cp_err,
	     why("CPLAYER.EXE", "killed by signal 15"),
	     3,
	     {cp, ref, host}},
	    {"CplayerNotExecutable",
	     {},
	     {},
	     {"CPLAYER.EXE"},
	     false,
	     {},
	     refused("CPLAYER.EXE", "not executable"),
	     why("CPLAYER.EXE", "not executable"),
	     1,
	     {}},
	    // Executable, but the system cannot start it.
	    {"CplayerCannotStart",
	     {},
	     {},
	     {},
	     false,
	     {{"CPLAYER.EXE", garbage}},
	     cp_err,
	     why("CPLAYER.EXE", "cannot be started: Exec format error"),
	     3,
	     {ref, host}},
	    {"RefFails",
	     {"STANDIN_EXIT_REF=1"},
	     {},
	     {},
	     false,
	     {},
	     ref_err,
	     why("REF.EXE", "exit status 1"),
	     3,
	     {cp, ref, host}},
	    {"RefKilledBySignal",
	     {"STANDIN_EXIT_REF=signal"},
	     {},
	     {},
	     false,
	     {},
	     ref_err,
	     why("REF.EXE", "killed by signal 15"),
	     3,
	     {cp, ref, host}},
	    {"RefMissing",
	     {},
	     {"REF.EXE"},
	     {},
	     false,
	     {},
	     refused("REF.EXE", "not found"),
	     why("REF.EXE", "not found"),
	     1,
	     {}},
	    {"RefInterpreterMissing",
	     {},
	     {},
	     {},
	     false,
	     {{"REF.EXE", "#!/nonexistent/interpreter\n"}},
	     ref_err,
	     why("REF.EXE", "cannot be started: No such file or directory"),
	     3,
	     {cp, host}},
	    {"HostFails",
	     {"STANDIN_EXIT_HOST=2"},
	     {},
	     {},
	     false,
	     {},
	     host_err,
	     why("HOST.EXE", "exit status 2"),
	     3,
	     {cp, ref, host}},
	    {"HostKilledBySignal",
	     {"STANDIN_EXIT_HOST=signal"},
	     {},
	     {},
	     false,
	     {},
	     host_err,
	     why("HOST.EXE", "killed by signal 15"),
	     3,
	     {cp, ref, host}},
	    {"AllThreeFail",
	     {"STANDIN_EXIT_CPLAYER=1", "STANDIN_EXIT_REF=1", "STANDIN_EXIT_HOST=1"},
	     {},
	     {},
	     false,
	     {},
	     cp_err + ref_err + host_err,
	     why("CPLAYER.EXE", "exit status 1") + why("REF.EXE", "exit status 1") +
	         why("HOST.EXE", "exit status 1"),
	     3,
	     {cp, ref, host}},
	};
	for (const auto &p : package) {
		Case c = one_missing;
		c.name = std::string("Package") + p.name;
		c.env = p.env;
		c.missing = p.missing;
		c.not_executable = p.not_executable;
		c.cplayer_in_game_dir = p.cplayer_in_game_dir;
		c.raw = p.raw;
		c.err = p.why;
		c.status = p.status;
		c.log = p.log;
		c.list = "/4";
		if (p.status == 1) {
			c.out = p.errors;
			c.game_after = bytes(*c.game);
			c.player_after = bytes(*c.player);
		} else {
			c.package_out = p.errors;
		}
		v.push_back(c);
	}
	{
		// The programs share stdout: what the runner printed comes first.
		Case c = one_missing;
		c.name = "OutputIsFlushedBeforeEachProgram";
		c.scripts = {{"CPLAYER.EXE", "echo \"cplayer: $1 $2\"\nexit 1\n"},
		             {"REF.EXE", "echo \"ref: $#\"\n"}};
		c.package_out = "cplayer: g /4\n" + cp_err + "ref: 1\n";
		c.err = why("CPLAYER.EXE", "exit status 1");
		c.status = 3;
		c.list = "/4";
		c.log = {host};
		v.push_back(c);
	}
	{
		// A short game.dat: the missing bytes read as zero, and the
		// rewrite is a whole record.
		Case c;
		c.name = "ShortGameDat";
		c.game = std::string("\0\0\x03", 3);
		c.player = free11;
		c.out = rt::count_line(0) + rt::count_line(0);
		c.game_after = bytes(th::game_bytes(0, 1, 3));
		c.player_after = bytes(th::slots_bytes(rt::all_free(1)));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		// Eleven empty names, all occupied, none with a turn file.
		Case c;
		c.name = "EmptyPlayerDat";
		c.game = th::game_bytes(11, 0, 2);
		c.player = "";
		c.out = rt::count_line(11);
		for (int k = 1; k <= 11; k++)
			c.out += rt::no_upload(k, "");
		c.out += rt::count_line(0);
		c.game_after = bytes(th::game_bytes(11, 1, 2));
		c.player_after = bytes(free11);
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		// Two slots in the file; the other nine read as empty names.
		Case c;
		c.name = "ShortPlayerDat";
		c.game = th::game_bytes(1, 1, 2);
		c.player = th::free_slot_bytes() + th::free_slot_bytes();
		c.out = rt::count_line(9);
		for (int k = 3; k <= 11; k++)
			c.out += rt::no_upload(k, "");
		c.out += rt::count_line(0);
		std::vector<Slot> s = rt::all_free(0);
		s[0] = s[1] = rt::free_slot(1);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(s));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		Case c;
		c.name = "LongPlayerDatLosesItsTail";
		c.game = th::game_bytes(1, 1, 2);
		c.player = free11 + "TAIL BYTES";
		c.out = rt::count_line(0) + rt::count_line(0);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(rt::all_free(1)));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		Case c;
		c.name = "UninterpretedBytesSurviveTheRewrite";
		c.game = game_with_tail(1, 1, 2);
		std::vector<Slot> in = rt::all_free(0), out = rt::all_free(1);
		in[0] = rt::occupied("Kim", 1);
		in[0].name_tail = "tail bytes";
		in[0].reserved = "slot one reserved";
		out[0] = in[0];
		out[0].trn_count = 2;
		in[1].name_tail = "old name"; // "No player yet" with a tail: free
		in[1].reserved = "R2";
		out[1] = in[1];
		out[1].trn_count = 1;
		const std::string longname = "A very long player name here!";
		in[2] = rt::occupied(longname, 0);
		in[2].reserved = "R3";
		in[3] = rt::occupied("", 2); // the empty name is a player
		in[3].name_tail = "hidden";
		out[3] = in[3];
		out[3].trn_count = 3;
		c.player = th::slots_bytes(in);
		c.trn = {1, 4};
		// The erased slot: the free name over the first 14 bytes, the rest
		// of the old name and the reserved tail as they were.
		std::string erased = th::slot_bytes(in[2]);
		erased.replace(0, 14, std::string("No player yet\0", 14));
		erased.replace(36, 9, th::slot_bytes(rt::free_slot(0)).substr(36, 9));
		std::string want = th::slots_bytes(out);
		want.replace(2 * 545, 545, erased);
		c.out = rt::count_line(3) + rt::no_upload(3, longname) + rt::count_line(2);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(want);
		c.log = rt::package_log("$G", rt::computer_list({2, 3, 5, 6, 7, 8, 9, 10, 11}));
		v.push_back(c);
	}
	{
		// A damaged name field with no NUL: 36 bytes and not one more, in
		// the message and in the record. The bytes after it are printable
		// so that reading on would show.
		Case c;
		c.name = "NameWithoutNulIsThirtySixBytes";
		c.game = th::game_bytes(1, 1, 2);
		const std::string x36(36, 'X');
		Slot s = rt::occupied(x36, 0);
		s.autoplay = 'Z';
		s.rst_taken = 'Y';
		s.rst_count = 0x5757;
		c.player = th::slots_bytes({s});
		c.out = rt::count_line(1) + rt::no_upload(1, x36) + rt::count_line(0);
		std::string slot = th::free_slot_bytes();
		slot.replace(14, 22, std::string(22, 'X'));
		std::string want = th::slots_bytes(rt::all_free(1));
		want.replace(0, 545, slot);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(want);
		c.quit_after = bytes(x36 + '\x01' + std::string(500, '\0'));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		Case c;
		c.name = "NameIsPrintedNotUsedAsFormat";
		c.game = th::game_bytes(1, 1, 2);
		c.player = th::slots_bytes({rt::occupied("%s%n%x%d%%", 0)});
		c.out = rt::count_line(1) + rt::no_upload(1, "%s%n%x%d%%") + rt::count_line(0);
		c.game_after = bytes(*c.game);
		std::vector<Slot> s = rt::all_free(1);
		s[0] = rt::free_slot(0);
		c.player_after = bytes(th::slots_bytes(s));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		// player1.trn exists but is a directory: no turn file to read.
		Case c;
		c.name = "TurnFileThatIsADirectoryCountsAsAbsent";
		c.game = th::game_bytes(1, 1, 2);
		c.player = th::slots_bytes({rt::occupied("Una", 1), rt::occupied("Vi", 1)});
		c.trn_dirs = {1};
		c.trn = {2};
		c.out = rt::count_line(2) + rt::count_line(2);
		std::vector<Slot> s = rt::all_free(1);
		s[0] = rt::occupied("Una", 1, 1);
		s[1] = rt::occupied("Vi", 2);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(s));
		c.log = rt::package_log("$G", rt::computer_list({1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
		v.push_back(c);
	}
	{
		Case c;
		// Vic's record cannot be written: the pass is not saved at all, so
		// that his slot is never freed without the record that binds him.
		c.name = "QuitDatThatCannotBeOpenedStopsThePass";
		c.game = th::game_bytes(1, 1, 2);
		c.player = th::slots_bytes({rt::occupied("Vic", 0, 0, 1), rt::occupied("Wu", 1)});
		c.quit_is_dir = true;
		c.trn = {2};
		c.out = rt::count_line(2) + rt::no_upload(1, "Vic") + rt::count_line(1) +
		        rt::QUIT_ERROR + "Nothing was changed; the turn was not run.\n";
		c.err = "turnwarden: g$/quit.dat: Is a directory\n";
		c.status = 1; // a dry run sees quit.dat is no file and says the same
		c.game_after = bytes(*c.game);
		c.player_after = bytes(*c.player);
		c.quit_after = rt::directory();
		v.push_back(c);
	}
	{
		// player.dat opens but cannot be read: stop, and do not recreate it.
		Case c;
		c.name = "PlayerDatThatCannotBeRead";
		c.first_turn = false;
		c.game = th::game_bytes(0, 0, 2);
		c.player_is_dir = true;
		c.out = "ERROR: cannot read data file.\n";
		c.err = "turnwarden: g$/player.dat: Is a directory\n";
		c.status = 1;
		c.game_after = bytes(*c.game);
		c.player_after = rt::directory();
		v.push_back(c);
	}
	{
		// lost_turns is 16 bits against an 8-bit setting: 128 > 127,
		// 255 > 127 and 32767 + 1 wraps to -32768. Case matters in the
		// free name.
		Case c;
		c.name = "SixteenBitLostTurnsAgainstEightBitSetting";
		c.game = th::game_bytes(1, 1, 127);
		c.player =
		    th::slots_bytes({rt::occupied("Ann", 1, 127), rt::occupied("Bob", 1, 32767),
		                     rt::occupied("Cy", 1, 254), rt::occupied("no player yet", 1)});
		c.trn = {4};
		c.out = rt::count_line(4) + rt::lost_too_many(1, "Ann", 127) +
		        rt::lost_too_many(3, "Cy", 127) + rt::count_line(2);
		std::vector<Slot> s = rt::all_free(1);
		s[0] = s[2] = rt::free_slot(0);
		s[1] = rt::occupied("Bob", 1, -32768);
		s[3] = rt::occupied("no player yet", 2);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(s));
		c.log = rt::package_log("$G", rt::computer_list({1, 2, 3, 5, 6, 7, 8, 9, 10, 11}));
		v.push_back(c);
	}
	{
		// Each argument is one argv entry, never a shell's words.
		Case c;
		c.name = "GamePathWithSpacesAndShellCharacters";
		c.dir = "my game; touch pwned $HOME";
		c.game = th::game_bytes(0, 0, 2);
		c.player = free11;
		c.out = rt::count_line(0) + rt::count_line(0);
		c.game_after = bytes(th::game_bytes(0, 1, 2));
		c.player_after = bytes(th::slots_bytes(rt::all_free(1)));
		c.log = rt::package_log("$G", everyone);
		v.push_back(c);
	}
	{
		Case c;
		c.name = "AbsoluteGamePathAndExtraArgumentsIgnored";
		c.game = th::game_bytes(1, 1, 2);
		c.player = th::slots_bytes({rt::occupied("Abs", 1)});
		c.trn = {1};
		c.absolute = true;
		c.extra_args = {"second", "third"};
		c.out = rt::count_line(1) + rt::count_line(1);
		std::vector<Slot> s = rt::all_free(1);
		s[0] = rt::occupied("Abs", 2);
		c.game_after = bytes(*c.game);
		c.player_after = bytes(th::slots_bytes(s));
		c.log = rt::package_log("$G", rt::computer_list({2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
		v.push_back(c);
	}
	{
		// No lastturn.hst: the game package has made no first turn, so no
		// caller could send a turn file. Where the gate opens, the pass is
		// refused before anything is written; the dry run says the same.
		const std::string refusal =
		    "ERROR: the game package has not made its first turn yet: there is no "
		    "g$/lastturn.hst.\nNo caller can have sent a turn file, so this pass would "
		    "erase every player.\nCreate the first universe with the game package as its "
		    "manual says (its host run writes lastturn.hst), then run turnwarden again.\n"
		    "Nothing was changed; the turn was not run.\n";
		const std::string why = "turnwarden: g$/lastturn.hst: not found: the game package "
		                        "has not made its first turn\n";
		const std::string two =
		    th::slots_bytes({rt::occupied("Ann Stellar", 0, 0, 1), rt::occupied("Bob", 0)});
		struct Row {
			const char *name;
			std::string game;
			std::optional<std::string> player;
			std::string before; // the lines before the count line
			int count;
		};
		const std::vector<Row> rows = {
		    {"NoFirstTurnGateOpensAtMinPlayers", th::game_bytes(2, 0, 3), two, "", 2},
		    {"NoFirstTurnStartedGame", th::game_bytes(5, 1, 3), two, "", 2},
		    {"NoFirstTurnNewPlayerDatIsNotMade", th::game_bytes(0, 0, 3), std::nullopt,
		     "Creating new game...\n\r", 0},
		};
		for (const Row &row : rows) {
			Case c;
			c.name = row.name;
			c.first_turn = false;
			c.game = row.game;
			c.player = row.player;
			c.out = row.before + rt::count_line(row.count) + refusal;
			c.err = why;
			c.status = 1;
			c.game_after = bytes(row.game);
			c.player_after = row.player ? bytes(*row.player) : absent();
			v.push_back(c);
		}
		// The gate shut: the pass stops there as it always has.
		Case c;
		c.name = "NoFirstTurnGateShut";
		c.first_turn = false;
		c.game = th::game_bytes(3, 0, 3);
		c.player = two;
		c.out = rt::count_line(2) + rt::NOT_ENOUGH;
		c.status = 1;
		c.game_after = bytes(*c.game);
		c.player_after = bytes(two);
		v.push_back(c);
	}
	return v;
}

class TurnwardenPass : public ::testing::TestWithParam<Case>
{
};

void lay_out(const std::string &gdir, const Case &c)
{
	th::make_dir(gdir);
	if (c.first_turn)
		rt::first_turn_made(gdir);
	if (c.game)
		th::write_file(gdir + "/game.dat", *c.game);
	if (c.player)
		th::write_file(gdir + "/player.dat", *c.player);
	if (c.player_is_dir)
		th::make_dir(gdir + "/player.dat");
	if (c.quit)
		th::write_file(gdir + "/quit.dat", *c.quit);
	if (c.quit_is_dir)
		th::make_dir(gdir + "/quit.dat");
	for (int k : c.trn)
		th::write_file(gdir + "/player" + std::to_string(k) + ".trn",
		               "ORDERS01-01-202012:00:00 turn of race " + std::to_string(k) + "\n");
	for (int k : c.trn_dirs)
		th::make_dir(gdir + "/player" + std::to_string(k) + ".trn");
}

// Lays out the case in d and gives the command line and the environment.
struct Prepared {
	std::string gdir, g;
	std::vector<std::string> argv, env;
};

Prepared set_up(const th::TempDir &d, const th::TempDir &log, const Case &c, bool dry)
{
	Prepared u;
	u.gdir = d / c.dir;
	lay_out(u.gdir, c);
	th::install_standin(d.path);
	for (const auto &p : c.missing)
		EXPECT_TRUE(th::remove_file(d / p)) << p;
	for (const auto &p : c.not_executable) {
		EXPECT_TRUE(th::remove_file(d / p)) << p;
		th::write_file(d / p, "#!/bin/sh\nexit 0\n");
		EXPECT_EQ(chmod((d / p).c_str(), 0644), 0);
	}
	for (const auto &p : c.scripts) {
		EXPECT_TRUE(th::remove_file(d / p.first)) << p.first;
		th::write_file(d / p.first, "#!/bin/sh\n" + p.second);
		EXPECT_EQ(chmod((d / p.first).c_str(), 0755), 0);
	}
	for (const auto &p : c.raw) {
		EXPECT_TRUE(th::remove_file(d / p.first)) << p.first;
		th::write_file(d / p.first, p.second);
		EXPECT_EQ(chmod((d / p.first).c_str(), 0755), 0);
	}
	if (c.cplayer_in_game_dir)
		th::place_standin(u.gdir + "/CPLAYER.EXE");
	u.g = c.absolute ? rt::real_path(u.gdir) : c.dir;
	u.argv = {th::turnwarden_exe()};
	if (dry)
		u.argv.push_back("--dry-run");
	// The lines on what the pass ran go to a log outside the tree, so that
	// standard error holds the reasons alone (TurnwardenReport checks them).
	u.argv.insert(u.argv.end(), {"--log", log.path + "/turnwarden.log"});
	u.argv.push_back(u.g);
	u.argv.insert(u.argv.end(), c.extra_args.begin(), c.extra_args.end());
	for (const auto &e : c.env)
		u.env.push_back(replace_all(e, "$GDIR", rt::real_path(u.gdir)));
	return u;
}

std::string expand(const std::string &s, const th::TempDir &d, const std::string &g)
{
	std::string t = replace_all(replace_all(s, "$CWD", rt::real_path(d.path)), "$G", g);
	return replace_all(t, "$/", std::string(1, th::separator()));
}

// Shell scripts, execute bits and signals are POSIX's: what the Windows
// runner does with its programs is tested in tests/windows.
bool posix_only(const Case &c)
{
	bool signal = false;
	for (const auto &e : c.env)
		signal = signal || e.find("=signal") != std::string::npos;
	return !c.scripts.empty() || !c.raw.empty() || !c.not_executable.empty() || signal;
}

TEST_P(TurnwardenPass, Run)
{
	const Case &c = GetParam();
	if (posix_only(c) && !th::posix())
		GTEST_SKIP() << "POSIX only";
	th::TempDir d, log;
	Prepared u = set_up(d, log, c, false);
	th::Run r = th::run(u.argv, d.path, "", u.env);

	EXPECT_EQ(th::show(r.out), th::show(rt::title() + expand(c.out + c.package_out, d, u.g)));
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.err, expand(c.err, d, u.g));
	rt::expect_file(u.gdir + "/game.dat", c.game_after, "game.dat");
	rt::expect_file(u.gdir + "/player.dat", c.player_after, "player.dat");
	rt::expect_file(u.gdir + "/quit.dat", c.quit_after, "quit.dat");
	std::vector<std::string> want_log;
	for (const auto &l : c.log)
		want_log.push_back(replace_all(l, "$G", u.g));
	EXPECT_EQ(rt::log_lines(d.path), want_log);
}

// The dry run of the same case: the pass's lines, then what it would start
// in place of starting it; no file of the tree changes, none is added.
TEST_P(TurnwardenPass, DryRun)
{
	const Case &c = GetParam();
	if (posix_only(c) && !th::posix())
		GTEST_SKIP() << "POSIX only";
	th::TempDir d, log;
	Prepared u = set_up(d, log, c, true);
	const rt::Tree before = rt::tree(d.path);
	th::Run r = th::run(u.argv, d.path, "", u.env);

	std::string want = c.dry_out.value_or(c.out);
	std::string err = c.err;
	if (c.status != 1) {
		std::string list = c.list;
		if (list.empty())
			list = !c.log.empty() && c.log[0].rfind("CPLAYER.EXE\t", 0) == 0
			           ? c.log[0].substr(c.log[0].rfind('\t') + 1)
			           : "/";
		want += "computer_list: " + list + "\n";
		if (list.size() > 1)
			want += "Would start: .$/CPLAYER.EXE $G " + list + "\n";
		want += "Would start: .$/REF.EXE $G\nWould start: .$/HOST.EXE $G\n"
		        "Dry run: no file was written and no program started.\n";
		err = "";
	}
	EXPECT_EQ(th::show(r.out), th::show(rt::title() + expand(want, d, u.g)));
	EXPECT_EQ(r.status, c.status == 1 ? 1 : 0);
	EXPECT_EQ(r.err, c.dry_out ? "" : expand(err, d, u.g));
	rt::expect_same_tree(rt::tree(d.path), before);
}

INSTANTIATE_TEST_SUITE_P(Table, TurnwardenPass, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// Without a game path nothing is opened and nothing is written.
TEST(TurnwardenRun, UsageTouchesNoFile)
{
	th::TempDir d;
	th::write_file(d / "game.dat", th::game_bytes(0, 0, 2));
	th::install_standin(d.path);
	th::Run r = th::run({th::turnwarden_exe()}, d.path);
	EXPECT_EQ(th::show(r.out), th::show(rt::title() + "Usage: TURNWARDEN <GamePath>\n"));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(th::show(th::read_file(d / "game.dat")), th::show(th::game_bytes(0, 0, 2)));
	EXPECT_FALSE(th::exists(d / "player.dat"));
	EXPECT_FALSE(th::exists(d / "quit.dat"));
	EXPECT_FALSE(th::exists(d / "standin.log"));
}

// With max_lost_turns 2 a player who stops sending turn files is erased at
// the third pass in a row, and each pass counts one more lost turn.
TEST(TurnwardenRun, ThirdLostTurnInARowErases)
{
	th::TempDir d;
	const std::string gdir = rt::game_in(d);
	th::write_file(gdir + "/game.dat", th::game_bytes(2, 1, 2));
	th::write_file(gdir + "/player.dat",
	               th::slots_bytes({rt::occupied("Eve", 1, 0, 1), rt::occupied("Fay", 1)}));
	for (int pass = 1; pass <= 3; pass++) {
		SCOPED_TRACE("pass " + std::to_string(pass));
		th::write_file(gdir + "/player2.trn", "ORDERS01-01-202012:00:00");
		th::Run r = th::run({th::turnwarden_exe(), "g"}, d.path);
		std::vector<Slot> s = rt::all_free(pass);
		s[1] = rt::occupied("Fay", 1 + pass);
		std::string out = rt::title() + rt::count_line(2);
		if (pass < 3) {
			s[0] = rt::occupied("Eve", 1, pass, 1);
			out += rt::count_line(2);
		} else {
			s[0] = rt::free_slot(0);
			out += rt::lost_too_many(1, "Eve", 2) + rt::count_line(1);
		}
		EXPECT_EQ(th::show(r.out), th::show(out));
		EXPECT_EQ(r.status, 0);
		rt::expect_file(gdir + "/player.dat", bytes(th::slots_bytes(s)), "player.dat");
		rt::expect_file(gdir + "/quit.dat",
		                pass < 3 ? absent() : bytes(th::quit_bytes("Eve", 1)), "quit.dat");
	}
	EXPECT_EQ(rt::log_lines(d.path).size(), 9u);
}

// "./" repeated n times, then "g": a relative path to the same directory
// of any length.
std::string long_path(size_t length)
{
	std::string p;
	while (p.size() + 1 < length)
		p += "./";
	p.resize(length - 1);
	if (p.back() != '/')
		p.back() = '/';
	return p + "g";
}

// Paths up to the platform's limit work in full; a longer one is refused
// before any file is touched; never cut short.
TEST(TurnwardenRun, GamePathLengths)
{
	// Long, but every name built from it fits: a whole pass.
	{
		th::TempDir d;
		const std::string gdir = rt::game_in(d);
		th::write_file(gdir + "/game.dat", th::game_bytes(1, 0, 2));
		const std::string g = long_path(4000);
		ASSERT_EQ(g.size(), 4000u);
		th::Run r = th::run({th::turnwarden_exe(), g}, d.path);
		EXPECT_EQ(th::show(r.out), th::show(rt::title() + "Creating new game...\n\r" +
		                                    rt::count_line(0) + rt::NOT_ENOUGH));
		EXPECT_EQ(r.status, 1);
		rt::expect_file(gdir + "/player.dat", bytes(th::slots_bytes({})), "player.dat");
		th::write_file(gdir + "/game.dat", th::game_bytes(0, 0, 2));
		r = th::run({th::turnwarden_exe(), g}, d.path);
		EXPECT_EQ(th::show(r.out),
		          th::show(rt::title() + rt::count_line(0) + rt::count_line(0)));
		EXPECT_EQ(r.status, 0);
		rt::expect_file(gdir + "/game.dat", bytes(th::game_bytes(0, 1, 2)), "game.dat");
		EXPECT_EQ(
		    rt::log_lines(d.path),
		    rt::package_log(g, rt::computer_list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})));
	}
	// Longer than 4096 bytes: refused at once.
	{
		th::TempDir d;
		th::install_standin(d.path);
		th::Run r = th::run({th::turnwarden_exe(), std::string(5000, 'a')}, d.path);
		EXPECT_EQ(th::show(r.out), th::show(rt::title() + "ERROR: game path too long.\n"));
		EXPECT_EQ(r.status, 1);
		EXPECT_FALSE(th::exists(d / "standin.log"));
	}
	// An empty path would name files in the root directory.
	{
		th::TempDir d;
		th::install_standin(d.path);
		th::Run r = th::run({th::turnwarden_exe(), ""}, d.path);
		EXPECT_EQ(th::show(r.out),
		          th::show(rt::title() + "ERROR: the game path is empty.\n"));
		EXPECT_EQ(r.status, 1);
		EXPECT_FALSE(th::exists(d / "standin.log"));
	}
	// The path fits, game.dat's name fits, but not every name the run
	// needs (temporary names included): refused before any file is touched.
	for (size_t length : {4075u, 4084u, 4086u, 4090u}) {
		SCOPED_TRACE("path length " + std::to_string(length));
		th::TempDir d;
		const std::string gdir = rt::game_in(d);
		const std::string game = th::game_bytes(1, 0, 2);
		const std::string player = th::slots_bytes({rt::occupied("Ann", 1)});
		th::write_file(gdir + "/game.dat", game);
		th::write_file(gdir + "/player.dat", player);
		th::Run r = th::run({th::turnwarden_exe(), long_path(length)}, d.path);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(th::show(r.out), th::show(rt::title() + "ERROR: game path too long.\n"));
		EXPECT_FALSE(th::exists(gdir + "/quit.dat"));
		rt::expect_file(gdir + "/game.dat", bytes(game), "game.dat");
		rt::expect_file(gdir + "/player.dat", bytes(player), "player.dat");
		EXPECT_FALSE(th::exists(d / "standin.log"));
	}
}

} // namespace
