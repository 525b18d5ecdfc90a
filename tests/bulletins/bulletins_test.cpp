// The bulletins and the game's history from the real programs: turnwarden
// --bulletins on a bulletin directory that is missing, read-only or full
// (the pass as without the option), the history after erasures, a
// resignation and a rejoin at the door, a kill at every write of a pass, a
// cut or foreign history file, and zentara-setup's --bulletin-dir and
// --bulletins.
#include "runner/runner_fixture.h"
#include "support/bbs.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const char *const STRACE = "/usr/bin/strace";
const std::string MAGIC = "zentara-history 1\n";
const std::string FREE = "No%20player%20yet";
const std::vector<std::string> BULLETINS = {"standings.ans", "standings.asc", "standings.html",
                                            "standings.json"};
// HOST.EXE of the stand-in writes this, so that two runs leave equal bytes.
const std::string TIMESTAMP_ENV = "STANDIN_TIMESTAMP=12-25-202603:00:00";

// A game of two races in dir/g with the stand-in package in dir: Ann sent a
// turn, Bo (who took a result file) did not and is erased with a record.
void lay_out_game(const std::string &dir)
{
	th::make_dir(dir + "/g");
	rt::first_turn_made(dir + "/g");
	th::install_standin(dir);
	th::write_file(dir + "/g/game.dat", th::game_bytes(1, 1, 0));
	th::Slot ann, bo;
	ann.name = "Ann";
	ann.trn_count = 2;
	bo.name = "Bo";
	bo.trn_count = 1;
	bo.rst_taken = 1;
	bo.rst_count = 1;
	th::write_file(dir + "/g/player.dat", th::slots_bytes({ann, bo}));
	th::write_file(dir + "/g/player1.trn", "ORDERS12-25-202603:00:00");
}

// The lines on what the pass ran go to cwd/turnwarden.log, so that standard
// error holds the failures alone.
th::Run pass(const std::string &cwd, const std::vector<std::string> &options = {},
             const std::string &game = "g")
{
	std::vector<std::string> argv = {th::turnwarden_exe(), "--log", cwd + "/turnwarden.log"};
	argv.insert(argv.end(), options.begin(), options.end());
	argv.push_back(game);
	return th::run(argv, cwd, "", {TIMESTAMP_ENV});
}

// The lines of a history file with each record's time replaced by "T"
// (after checking its shape).
std::vector<std::string> history_lines(const std::string &path)
{
	std::vector<std::string> lines;
	std::istringstream in(th::read_file(path));
	std::string line;
	static const std::regex stamp("^(pass|door) [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
	                              "[0-9]{2}Z( .*)$");
	while (std::getline(in, line)) {
		std::smatch m;
		if (std::regex_match(line, m, stamp))
			line = m[1].str() + " T" + m[2].str();
		lines.push_back(line);
	}
	return lines;
}

std::string repeat(const std::string &token, int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += " " + token;
	return s;
}

enum Fault { MISSING, READ_ONLY, FULL };

// Makes dir into a bulletin directory with the fault; false with why when
// this host cannot have it (a mount needs root).
bool make_fault(const std::string &dir, Fault f, std::string *why)
{
	if (f == MISSING)
		return true; // dir is never made
	th::make_dir(dir);
	if (geteuid() != 0) {
		if (f == READ_ONLY)
			return chmod(dir.c_str(), 0555) == 0;
		*why = "a full file system needs a tmpfs mount, which needs root";
		return false;
	}
	// Root writes into a read-only mode directory: it takes a mount.
	const char *options = f == READ_ONLY ? "size=64k" : "size=16k";
	unsigned long flags = f == READ_ONLY ? MS_RDONLY : 0;
	if (mount("tmpfs", dir.c_str(), "tmpfs", flags, options) != 0) {
		*why = std::string("cannot mount a tmpfs: ") + strerror(errno);
		return false;
	}
	if (f == FULL) {
		// Fill it to the last block.
		FILE *filler = fopen((dir + "/filler").c_str(), "w");
		static const char block[4096] = {0};
		while (filler && fwrite(block, 1, sizeof block, filler) == sizeof block &&
		       fflush(filler) == 0)
			;
		if (filler)
			fclose(filler);
	}
	return true;
}

void undo_fault(const std::string &dir, Fault f)
{
	if (f != MISSING && geteuid() == 0)
		umount(dir.c_str());
}

} // namespace

// A bulletin directory that cannot take the bulletins: each file is told on
// standard error with its path and reason, and the pass's output, status and
// files are exactly those of the same pass without --bulletins (the history
// in the game directory aside, which the option keeps).
TEST(RunnerBulletins, AFaultyDirectoryLeavesThePassAsWithout)
{
	const struct {
		const char *what;
		Fault fault;
		const char *reason;
	} cases[] = {
	    {"missing", MISSING, "No such file or directory"},
	    {"read-only", READ_ONLY, "Read-only file system"},
	    {"full", FULL, "No space left on device"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		th::TempDir plain, with;
		lay_out_game(plain.path);
		lay_out_game(with.path);
		const std::string dir = with / "bulletins";
		std::string why;
		if (!make_fault(dir, c.fault, &why)) {
			std::cout << "[ skipped ] " << c.what << ": " << why << "\n";
			continue;
		}
		th::Run without = pass(plain.path);
		th::Run r = pass(with.path, {"--bulletins", dir});
		rt::Tree seen = rt::tree(with.path + "/g");
		undo_fault(dir, c.fault);

		EXPECT_EQ(r.status, without.status);
		EXPECT_EQ(r.out, without.out);
		EXPECT_EQ(without.err, "");
		std::string told;
		std::string reason =
		    geteuid() != 0 && c.fault == READ_ONLY ? "Permission denied" : c.reason;
		// Each bulletin twice: after the save and after the package.
		for (int round = 0; round < 2; round++)
			for (const auto &b : BULLETINS)
				told += "turnwarden: " + dir + "/" + b + ": " + reason +
				        " (the bulletin was not written)\n";
		EXPECT_EQ(r.err, told);

		ASSERT_EQ(seen.count("/history.txt"), 1u) << "the history was not kept";
		EXPECT_EQ(th::read_file(with / "g/history.txt").rfind(MAGIC + "pass ", 0), 0u);
		seen.erase("/history.txt");
		rt::expect_same_tree(seen, rt::tree(plain.path + "/g"));
		EXPECT_EQ(th::read_file(with / "standin.log"),
		          th::read_file(plain / "standin.log"));
	}
}

// The history through a game: joins at the door, a pass that erases a new
// player without a turn, a bound player who resigns and joins again, and a
// pass that erases a player for a missed turn. Every record is one whole
// line; the pass records hold the roster that player.dat holds after them.
TEST(History, ErasuresResignationAndRejoin)
{
	bbs::System s;
	s.defaults(2, 0);
	th::TempDir package;
	th::install_standin(package.path);
	th::write_file(s.game + "/game.dat", th::game_bytes(2, 1, 0));
	th::Slot ann;
	ann.name = "Ann";
	ann.trn_count = 1;
	ann.rst_count = 1;
	ann.rst_taken = 1;
	th::write_file(s.game + "/player.dat", th::slots_bytes({ann}));
	th::write_file(s.game + "/history.txt", MAGIC);
	rt::first_turn_made(s.game);
	const std::string dir = s.root / "bulletins";
	th::make_dir(dir);

	EXPECT_EQ(s.door({"j"}, "B\r", "Bo").status, 0);
	EXPECT_EQ(s.door({"j"}, "C\r", "Cy").status, 0);
	th::write_file(s.game + "/player1.trn", "ORDERS12-25-202603:00:00");
	th::write_file(s.game + "/player2.trn", "ORDERS12-25-202603:00:00");
	th::Run first = pass(package.path, {"--bulletins", dir}, s.game);
	EXPECT_EQ(first.status, 0) << first.out;
	EXPECT_EQ(first.err, "");

	EXPECT_EQ(s.door({"r"}, "y\r", "Ann").status, 0);
	EXPECT_EQ(s.door({"j"}, "", "Ann").status, 0);
	th::write_file(s.game + "/player1.trn", "ORDERS12-25-202603:00:00");
	th::Run second = pass(package.path, {"--bulletins", dir}, s.game);
	EXPECT_EQ(second.status, 0) << second.out;
	EXPECT_EQ(second.err, "");

	const std::vector<std::string> want = {
	    "zentara-history 1",
	    "door T joined/2/Bo/0",
	    "door T joined/3/Cy/0",
	    "pass T 2 Ann/1/2/0 Bo/0/1/0 " + FREE + "/0/0/0" + repeat(FREE + "/0/1/0", 8) +
	        " joined/2/Bo/0 joined/3/Cy/0 missed/3/Cy/1 erased-new/3/Cy/0",
	    "door T resigned/1/Ann/0",
	    "door T joined/1/Ann/0",
	    "pass T 1 Ann/0/1/0 " + FREE + "/0/0/0 " + FREE + "/0/1/0" +
	        repeat(FREE + "/0/2/0", 8) + " missed/2/Bo/1 erased-lost/2/Bo/0",
	};
	EXPECT_EQ(history_lines(s.game + "/history.txt"), want);
	// The resignation was bound: quit.dat has Ann's record for race 1.
	EXPECT_EQ(th::read_file(s.game + "/quit.dat"), th::quit_bytes("Ann", 1));
	const std::string json = th::read_file(dir + "/standings.json");
	EXPECT_NE(json.find("{\"event\": \"erased-lost\", \"slot\": 2, \"race\": \"The Lizards\", "
	                    "\"player\": \"Bo\", \"number\": 0}"),
	          std::string::npos)
	    << json;
}

// Killed at each write, sync or rename of a pass with --bulletins: the
// history holds only whole lines, and the next pass adds its record on a
// line of its own, which a reader takes without a damaged line.
TEST(History, AKillAtAnyCallLeavesWholeRecords)
{
	if (access(STRACE, X_OK) != 0)
		GTEST_SKIP() << STRACE << " is missing";
	if (th::sanitized())
		GTEST_SKIP()
		    << "counts the programs' own file calls; a sanitizer runtime makes its own";
	for (const std::string calls :
	     {"write,writev,pwrite64", "fsync,fdatasync", "rename,renameat,renameat2"}) {
		bool through = false;
		for (int n = 1; n <= 80 && !through; n++) {
			SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + calls);
			th::TempDir d;
			lay_out_game(d.path);
			th::write_file(d / "g/history.txt", MAGIC);
			th::make_dir(d / "b");
			th::Run r = th::run(
			    {STRACE, "-qq", "-f", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
			     "inject=" + calls + ":signal=KILL:when=" + std::to_string(n),
			     th::turnwarden_exe(), "--bulletins", d / "b", "g"},
			    d.path, "", {TIMESTAMP_ENV});
			through = r.status == 0;
			const std::string h = th::read_file(d / "g/history.txt");
			ASSERT_EQ(h.rfind(MAGIC, 0), 0u);
			ASSERT_EQ(h.back(), '\n') << "a cut record";
			for (const auto &line : history_lines(d / "g/history.txt")) {
				if (line != "zentara-history 1") {
					EXPECT_EQ(line.rfind("pass T 1 Ann/", 0), 0u) << line;
				}
			}
			// The next pass, not killed, and a reader of the whole file.
			th::Run again = pass(d.path, {"--bulletins", d / "b"});
			// A pass killed after its journal was written is completed
			// first, which the next pass says; nothing else is said.
			const std::string completed =
			    "turnwarden: g: completed the change of the records that a killed "
			    "program left half made (from zentara.jnl)\n";
			if (again.err != completed) {
				EXPECT_EQ(again.err, "");
			}
			th::Run read = th::run({th::setup_exe(), "--bulletins", "--game-path",
			                        d / "g", "--bulletin-dir", d / "b"});
			EXPECT_EQ(read.status, 0) << read.err;
			EXPECT_EQ(read.err, "");
		}
		EXPECT_TRUE(through) << "no run of " << calls << " got through";
	}
}

// A history that a crash cut inside a record, or that is not ours: told on
// standard error, never trusted, and the pass goes on as without it.
TEST(History, ACutOrForeignFileIsToldAndSkipped)
{
	th::TempDir d;
	lay_out_game(d.path);
	th::make_dir(d / "b");
	const std::string cut = MAGIC + "door 2026-01-01T00:00:00Z joined/1/Ann/0\npass 2026-01";
	th::write_file(d / "g/history.txt", cut);
	th::Run r = pass(d.path, {"--bulletins", d / "b"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "turnwarden: g/history.txt: line 3 is damaged and was left out\n");
	std::vector<std::string> lines = history_lines(d / "g/history.txt");
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_EQ(lines[2], "pass 2026-01");
	// The door's join in the file counts, as no pass came before it.
	EXPECT_EQ(lines[3], "pass T 1 Ann/0/3/0 " + FREE + "/0/0/0" + repeat(FREE + "/0/1/0", 9) +
	                        " joined/1/Ann/0 missed/2/Bo/1 erased-lost/2/Bo/0");

	const std::string foreign = "GAME LOG\nsomething else entirely\n";
	th::write_file(d / "g/history.txt", foreign);
	r = pass(d.path, {"--bulletins", d / "b"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err,
	          "turnwarden: g/history.txt: not a history file of this system (its first line is "
	          "not \"zentara-history 1\"): left out, and nothing is added to it\n"
	          "turnwarden: g/history.txt: not a history file of this system (its first line is "
	          "not \"zentara-history 1\"); left as it is (the pass's record was not added)\n");
	EXPECT_EQ(th::read_file(d / "g/history.txt"), foreign);
	// The bulletins show this pass alone, nothing of the foreign file.
	const std::string json = th::read_file(d / "b/standings.json");
	size_t history = json.find("\"history\": [\n    {\"kind\": \"pass\"");
	EXPECT_NE(history, std::string::npos) << json;
	EXPECT_EQ(json.find("\"kind\"", history + 20), std::string::npos) << json;
}

// An append that the file system refuses part way (a file-size limit a
// little above the history's size: the record's first bytes fit) adds nothing: the file keeps its
// bytes, the pass and its bulletins go on, and the failure is told with the path and the reason.
TEST(History, AFailedAppendLeavesTheFileAsItWas)
{
	const std::string PRLIMIT = "/usr/bin/prlimit";
	if (access(PRLIMIT.c_str(), X_OK) != 0)
		GTEST_SKIP() << PRLIMIT << " is missing";
	th::TempDir d;
	lay_out_game(d.path);
	th::make_dir(d / "b");
	std::string before = MAGIC;
	while (before.size() < 8900)
		before += "door 2026-01-01T00:00:00Z joined/1/Ann/0\n";
	th::write_file(d / "g/history.txt", before);
	th::Run r = th::run({PRLIMIT, "--fsize=9000", th::turnwarden_exe(), "--log",
	                     d / "turnwarden.log", "--bulletins", d / "b", "g"},
	                    d.path, "", {TIMESTAMP_ENV});
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(r.err,
	          "turnwarden: g/history.txt: File too large (the pass's record was not added)\n");
	EXPECT_EQ(th::read_file(d / "g/history.txt"), before);
	EXPECT_NE(th::read_file(d / "b/standings.json").find("\"erased-lost\", \"slot\": 2"),
	          std::string::npos);
}

// The door adds to a history only where one is kept; a foreign one is
// logged and left, and the join itself goes through.
TEST(History, TheDoorAddsOnlyToItsOwnHistory)
{
	for (const std::string &before : {std::string(), std::string("not ours\n")}) {
		bbs::System s;
		th::write_file(s.game + "/game.dat", th::game_bytes(2, 0, 3));
		if (!before.empty())
			th::write_file(s.game + "/history.txt", before);
		th::Run r = s.door({"j"}, "A\r", "Ann");
		EXPECT_EQ(r.status, 0);
		EXPECT_NE(th::read_file(s.game + "/player.dat").find("Ann"), std::string::npos);
		if (before.empty()) {
			EXPECT_FALSE(th::exists(s.game + "/history.txt"));
			continue;
		}
		EXPECT_EQ(th::read_file(s.game + "/history.txt"), before);
		EXPECT_NE(bbs::log_text(s.log_path()).find("history.txt: not a history file"),
		          std::string::npos)
		    << bbs::log_text(s.log_path());
	}
}

// zentara-setup --bulletin-dir keeps the directory in planets.ini and
// starts the history (an existing one stays); --bulletins writes the four
// files from the records, or says which it could not write.
TEST(SetupBulletins, SetOnceAndWrittenOnDemand)
{
	th::TempDir d;
	const std::string sys = d / "sys", game = d / "game", dir = d / "bulletins";
	std::vector<std::string> set_up = {
	    th::setup_exe(), "--system-dir",   sys, "--game-path", game, "--upload-dir",
	    d / "up",        "--bulletin-dir", dir};
	th::Run r = th::run(set_up);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(th::read_file(sys + "/pex/planets.ini"),
	          "; settings of the ZENTARA door\nGamePath=" + game +
	              "\nDefaultMinPlayers=2\nDefaultMaxLostTurns=3\nBulletinDir=" + dir + "\n");
	EXPECT_EQ(th::read_file(game + "/history.txt"), MAGIC);
	th::write_file(game + "/history.txt", MAGIC + "door 2026-01-01T00:00:00Z joined/1/Ann/0\n");
	ASSERT_EQ(th::run(set_up).status, 0);
	EXPECT_EQ(th::read_file(game + "/history.txt"),
	          MAGIC + "door 2026-01-01T00:00:00Z joined/1/Ann/0\n");

	th::write_file(game + "/game.dat", th::game_bytes(2, 0, 3));
	th::Slot ann;
	ann.name = "Ann";
	th::write_file(game + "/player.dat", th::slots_bytes({ann}));
	r = th::run({th::setup_exe(), "--bulletins", "--system-dir", sys});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "The bulletins of " + game + " are written in " + dir + ".\n");
	for (const auto &b : BULLETINS)
		EXPECT_TRUE(th::exists(dir + "/" + b)) << b;
	EXPECT_NE(th::read_file(dir + "/standings.asc").find("The Solar Federation        - Ann"),
	          std::string::npos);
	EXPECT_NE(
	    th::read_file(dir + "/standings.html").find("Ann joined as The Solar Federation."),
	    std::string::npos);

	r = th::run(
	    {th::setup_exe(), "--bulletins", "--game-path", game, "--bulletin-dir", d / "nowhere"});
	EXPECT_EQ(r.status, 1);
	std::string told;
	for (const auto &b : BULLETINS)
		told += "zentara-setup: " + d / "nowhere/" + b +
		        ": No such file or directory (the bulletin was not written)\n";
	EXPECT_EQ(r.err, told);
}
