// turnwarden.exe and its start of the game package on Windows, run under
// wine: the stand-in game package built for Windows, started as .\NAME,
// receives exactly the arguments it was given; each way a program ends;
// the check before the pass, a launcher, and the dry run.
#include "common/files.h"
#include "runner/runner.h"
#include "support/harness.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <windows.h>

#include <tlhelp32.h>

namespace
{

// The lines of the stand-in's log in dir, without their line ends.
std::vector<std::string> log_lines(const std::string &dir)
{
	std::vector<std::string> lines;
	if (!th::exists(dir + "/standin.log"))
		return lines;
	std::string log = th::read_file(dir + "/standin.log"), line;
	for (char c : log) {
		if (c == '\n') {
			lines.push_back(line);
			line.clear();
		} else {
			line += c;
		}
	}
	return lines;
}

// A Windows spelling of a test directory.
std::string win(const std::string &p)
{
	std::string s = p;
	for (char &c : s)
		if (c == '/')
			c = '\\';
	return s;
}

const char *const NO_LAUNCHER[] = {nullptr};

const char TITLE[] =
    "\n\rTURNWARDEN ver. " ZENTARA_VERSION "\nTurn runner of the ZENTARA door game.\n";

// Runs run_outside_program in dir, where the stand-in is installed.
struct InDirectory {
	char old[MAX_PATH];
	explicit InDirectory(const std::string &dir)
	{
		GetCurrentDirectoryA(sizeof old, old);
		SetCurrentDirectoryA(dir.c_str());
	}
	~InDirectory()
	{
		SetCurrentDirectoryA(old);
	}
};

} // namespace

TEST(WindowsRunner, ArgumentsArriveExactlyAsGiven)
{
	// Each case is one argument list; the stand-in logs what its C runtime
	// split the command line into.
	std::vector<std::vector<std::string>> cases = {
	    {"C:\\games\\zentara", "/2ab"},
	    {"C:\\Program Files\\game dir", "/1"},
	    {"trailing\\", "trailing space\\"},
	    {"two\\\\", "two space\\\\ "},
	    {"say \"hi\"", "back\\\"quote", "\\\\\"", "\""},
	    {"", "after empty"},
	    {"a\\b c\\\\d", "x\\\\\\\"y"},
	};
	th::TempDir d;
	th::install_standin(d.path);
	for (const auto &args : cases) {
		DeleteFileA((d / "standin.log").c_str());
		std::vector<const char *> list;
		std::string want = "CPLAYER.EXE";
		for (const auto &a : args) {
			list.push_back(a.c_str());
			want += "\t" + a;
		}
		list.push_back(nullptr);
		RunResult r;
		{
			InDirectory in(d.path);
			run_outside_program(NO_LAUNCHER, "CPLAYER.EXE", list.data(), &r);
		}
		EXPECT_EQ(r.outcome, RUN_EXITED);
		EXPECT_EQ(r.number, 0);
		EXPECT_EQ(log_lines(d.path), std::vector<std::string>{want});
	}
}

// Each way a program can end, as the seam tells it: its own exit code in
// full (Windows keeps 32 bits), and the codes with which the system ends a
// program (Ctrl-C, an exception) as a program ended from outside.
TEST(WindowsRunner, EachWayAProgramEnds)
{
	const struct {
		const char *exit; // STANDIN_EXIT_REF
		RunOutcome outcome;
		int number;
		const char *reason;
	} cases[] = {
	    {"0", RUN_EXITED, 0, ""},
	    {"1", RUN_EXITED, 1, ""},
	    {"3", RUN_EXITED, 3, ""},
	    {"255", RUN_EXITED, 255, ""},
	    {"256", RUN_EXITED, 256, ""},
	    {"0x7FFFFFFF", RUN_EXITED, 0x7FFFFFFF, ""},
	    {"signal", RUN_KILLED, SIGINT, "ended by Ctrl-C or Ctrl-Break (exit code 0xC000013A)"},
	    {"0xC0000005", RUN_KILLED, SIGSEGV,
	     "ended by an access violation (exit code 0xC0000005)"},
	    {"0xC0000135", RUN_KILLED, 0,
	     "ended at its start: a DLL it needs was not found (exit code 0xC0000135)"},
	    {"0xC0001234", RUN_KILLED, 0, "ended by an exception (exit code 0xC0001234)"},
	};
	th::TempDir d;
	th::install_standin(d.path);
	const char *args[] = {"game", nullptr};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.exit);
		SetEnvironmentVariableA("STANDIN_EXIT_REF", c.exit);
		RunResult r;
		{
			InDirectory in(d.path);
			run_outside_program(NO_LAUNCHER, "REF.EXE", args, &r);
		}
		EXPECT_EQ(r.outcome, c.outcome);
		EXPECT_EQ(r.number, c.number);
		EXPECT_STREQ(r.reason, c.reason);
	}
	SetEnvironmentVariableA("STANDIN_EXIT_REF", nullptr);
	InDirectory in(d.path);
	RunResult r;
	run_outside_program(NO_LAUNCHER, "MISSING.EXE", args, &r);
	EXPECT_EQ(r.outcome, RUN_NOT_FOUND);
	EXPECT_STREQ(r.reason, "not found");
	const char *missing_launcher[] = {"C:\\nonexistent\\launch.exe", nullptr};
	run_outside_program(missing_launcher, "REF.EXE", args, &r);
	EXPECT_EQ(r.outcome, RUN_NOT_FOUND);
	EXPECT_STREQ(r.reason, "its launcher is not found");
	run_outside_program(NO_LAUNCHER, "REF.EXE", args, &r);
	EXPECT_EQ(r.outcome, RUN_EXITED);
	EXPECT_EQ(r.number, 0);
}

TEST(WindowsRunner, UsageTouchesNoFile)
{
	th::TempDir d;
	th::Run r = th::run({th::turnwarden_exe()}, d.path);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(th::show(r.out), th::show(std::string(TITLE) + "Usage: TURNWARDEN <GamePath>\n"));
}

TEST(WindowsRunner, APassOnTheStandInPackage)
{
	th::TempDir d;
	std::string g = win(d / "game dir");
	th::make_dir(d / "game dir");
	th::make_dir(d / "package");
	th::install_standin(d / "package");
	th::Slot alice, bob;
	alice.name = "Alice";
	alice.trn_count = 1;
	bob.name = "Bob";
	bob.trn_count = 1;
	bob.lost_turns = 3;
	bob.rst_taken = bob.rst_count = 1;
	th::write_file(d / "game dir/lastturn.hst", "01-01-200300:00:00"); // the first turn
	th::write_file(d / "game dir/game.dat", th::game_bytes(2, 0, 3));
	th::write_file(d / "game dir/player.dat", th::slots_bytes({alice, bob}));
	th::write_file(d / "game dir/player1.trn", "ORDERS");

	th::Run r = th::run({th::turnwarden_exe(), g}, d / "package", "",
	                    {"STANDIN_TIMESTAMP=01-02-200312:00:00"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(th::show(r.out),
	          th::show(std::string(TITLE) + "2 active races.\n" +
	                   "Player 2 (Bob) has loose more than 3 turns. ERASED.\n" +
	                   "1 active races.\n"));

	th::Slot alice_after = alice;
	alice_after.trn_count = 2;
	th::Slot bob_after; // erased: free, the longer name's tail stays
	bob_after.name_tail = "";
	std::vector<th::Slot> want = {alice_after, bob_after};
	for (int k = 3; k <= 11; k++) {
		th::Slot free_slot;
		free_slot.trn_count = 1;
		want.push_back(free_slot);
	}
	EXPECT_EQ(th::show(th::read_file(d / "game dir/player.dat")),
	          th::show(th::slots_bytes(want)));
	EXPECT_EQ(th::show(th::read_file(d / "game dir/game.dat")),
	          th::show(th::game_bytes(2, 1, 3)));
	EXPECT_EQ(th::show(th::read_file(d / "game dir/quit.dat")),
	          th::show(th::quit_bytes("Bob", 2)));
	EXPECT_EQ(log_lines(d / "package"),
	          (std::vector<std::string>{"CPLAYER.EXE\t" + g + "\t/23456789ab", "REF.EXE\t" + g,
	                                    "HOST.EXE\t" + g}));
	EXPECT_EQ(th::read_file(d / "game dir/lastturn.hst"), "01-02-200312:00:00");
	EXPECT_FALSE(th::exists(d / "game dir/player1.trn"));
}

// Every program runs although one before it failed; the failures are
// named on standard error, and the run ends with status 3.
TEST(WindowsRunner, AFailingProgramIsReportedAndThePassGoesOn)
{
	th::TempDir d;
	std::string g = win(d / "game");
	th::make_dir(d / "game");
	th::install_standin(d.path);
	th::write_file(d / "game/lastturn.hst", "01-01-200300:00:00"); // the first turn
	th::write_file(d / "game/game.dat", th::game_bytes(0, 0, 3));
	// The lines on what ran go to a log: standard error keeps the reasons.
	th::TempDir logs;
	th::Run r = th::run(
	    {th::turnwarden_exe(), "--log", win(logs / "turnwarden.log"), g}, d.path, "",
	    {"STANDIN_EXIT_CPLAYER=4", "STANDIN_EXIT_REF=signal", "STANDIN_EXIT_HOST=0xC0000005"});
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(th::show(r.out),
	          th::show(std::string(TITLE) + "Creating new game...\n\r0 active races.\n" +
	                   "0 active races.\nERROR detected running CPLAYER.EXE\n" +
	                   "ERROR detectet while running REF.EXE\n" +
	                   "ERROR detectet while running HOST.EXE\n"));
	const std::string dir = win(d.path) + "\\";
	EXPECT_EQ(r.err, "turnwarden: " + dir + "CPLAYER.EXE: exit status 4\n" +
	                     "turnwarden: " + dir +
	                     "REF.EXE: ended by Ctrl-C or Ctrl-Break (exit code 0xC000013A)\n" +
	                     "turnwarden: " + dir +
	                     "HOST.EXE: ended by an access violation (exit code 0xC0000005)\n");
	EXPECT_EQ(log_lines(d.path),
	          (std::vector<std::string>{"CPLAYER.EXE\t" + g + "\t/123456789ab", "REF.EXE\t" + g,
	                                    "HOST.EXE\t" + g}));
}

namespace
{

using th::tree; // every file and directory with its bytes, for "nothing was changed"

// A game that every real pass changes: the gate opens, Ann is erased.
struct Game {
	th::TempDir d;
	std::string g = win(d / "g");
	Game()
	{
		th::make_dir(d / "g");
		th::write_file(d / "g/lastturn.hst", "01-01-200300:00:00"); // the first turn
		th::write_file(d / "g/game.dat", th::game_bytes(1, 0, 3));
		th::Slot ann;
		ann.name = "Ann";
		th::write_file(d / "g/player.dat", th::slots_bytes({ann}));
		th::install_standin(d.path);
	}
	// The directory the runner names in its messages.
	std::string dir() const
	{
		return win(d.path);
	}
	void replace(const std::string &program, const std::string &bytes)
	{
		ASSERT_TRUE(DeleteFileA((d / program).c_str()));
		th::write_file(d / program, bytes);
	}
};

const std::string REFUSED_END = "Nothing was changed; the turn was not run.\n";
const std::string DOS_REASON = "a DOS or 16-bit program, which 64-bit Windows cannot start: "
                               "start turnwarden with --launcher (a DOS emulator)";
const std::string NOT_PROGRAM_REASON =
    "not a Windows program (a batch file or script needs a command interpreter, which "
    "turnwarden does not start)";
// A DOS program: "MZ", and no "PE\0\0" where the offset at 0x3C points.
const std::string DOS_BYTES = std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + std::string(52, '\0') +
                              std::string("\x40\x00\x00\x00", 4) + "a DOS program's code";

const char *const PROGRAMS[] = {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"};

// player.dat after a real pass of Game: Ann erased, the free slots counted.
std::string pass_player_after()
{
	std::vector<th::Slot> want = {th::Slot()};
	for (int k = 2; k <= 11; k++) {
		th::Slot free_slot;
		free_slot.trn_count = 1;
		want.push_back(free_slot);
	}
	return th::slots_bytes(want);
}

} // namespace

// Each way a program can be unfit, for each of the three, in a real pass
// and a dry run: exit 1, the fault named on both outputs, nothing changed.
TEST(WindowsRunnerCheck, UnfitProgramChangesNothing)
{
	enum Fault { MISSING, DIRECTORY, SCRIPT, DOS, EMPTY };
	const struct {
		Fault fault;
		const char *reason;
	} faults[] = {
	    {MISSING, "not found"},
	    {DIRECTORY, "not a regular file"},
	    {SCRIPT, NOT_PROGRAM_REASON.c_str()},
	    {DOS, DOS_REASON.c_str()},
	    {EMPTY, NOT_PROGRAM_REASON.c_str()},
	};
	for (bool dry : {false, true})
		for (const char *program : PROGRAMS)
			for (const auto &f : faults) {
				SCOPED_TRACE(std::string(program) + ": " + f.reason +
				             (dry ? " (dry run)" : ""));
				Game g;
				const std::string p = g.d / program;
				switch (f.fault) {
				case MISSING:
					ASSERT_TRUE(DeleteFileA(p.c_str()));
					break;
				case DIRECTORY:
					ASSERT_TRUE(DeleteFileA(p.c_str()));
					th::make_dir(p);
					break;
				case SCRIPT:
					g.replace(program, "@echo off\r\nexit /b 0\r\n");
					break;
				case DOS:
					g.replace(program, DOS_BYTES);
					break;
				case EMPTY:
					g.replace(program, "");
					break;
				}
				const auto before = tree(g.d.path);
				std::vector<std::string> argv = {th::turnwarden_exe(), g.g};
				if (dry)
					argv.insert(argv.begin() + 1, "--dry-run");
				th::Run r = th::run(argv, g.d.path);
				EXPECT_EQ(r.status, 1);
				EXPECT_EQ(th::show(r.out),
				          th::show(std::string(TITLE) + "ERROR: cannot run " +
				                   program + " from " + g.dir() + ": " + f.reason +
				                   ".\n" + REFUSED_END));
				EXPECT_EQ(r.err, "turnwarden: " + g.dir() + "\\" + program + ": " +
				                     f.reason + "\n");
				EXPECT_TRUE(tree(g.d.path) == before) << "a file changed";
			}
}

// A program image that passes the check but that CreateProcessW refuses:
// the system's reason, exit 3, the next program still run.
TEST(WindowsRunnerCheck, AProgramThatCannotStart)
{
	Game g;
	// "MZ" and "PE\0\0", and nothing of an image after it.
	g.replace("REF.EXE", std::string("MZ", 2) + std::string(58, '\0') +
	                         std::string("\x40\x00\x00\x00", 4) + std::string("PE\0\0", 4) +
	                         std::string(16, '\xff'));
	th::TempDir logs;
	th::Run r =
	    th::run({th::turnwarden_exe(), "--log", win(logs / "turnwarden.log"), g.g}, g.d.path);
	EXPECT_EQ(r.status, 3);
	const std::string head = "turnwarden: " + g.dir() + "\\REF.EXE: cannot be started: ";
	EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
	EXPECT_NE(r.err.find("(error "), std::string::npos) << r.err;
	EXPECT_EQ(r.err.substr(r.err.size() - 2), ")\n") << r.err;
	EXPECT_NE(r.out.find("ERROR detectet while running REF.EXE\n"), std::string::npos) << r.out;
	EXPECT_EQ(log_lines(g.d.path),
	          (std::vector<std::string>{"CPLAYER.EXE\t" + g.g + "\t/123456789ab",
	                                    "HOST.EXE\t" + g.g}));
}

namespace
{

// Sets an environment variable for the test's lifetime; the runner
// inherits it.
struct Variable {
	std::string name;
	std::string old;
	bool had;
	Variable(const std::string &n, const std::string &value) : name(n)
	{
		char buf[32768];
		DWORD len = GetEnvironmentVariableA(n.c_str(), buf, sizeof buf);
		had = len > 0 && len < sizeof buf;
		if (had)
			old.assign(buf, len);
		SetEnvironmentVariableA(n.c_str(), value.c_str());
	}
	~Variable()
	{
		SetEnvironmentVariableA(name.c_str(), had ? old.c_str() : nullptr);
	}
};

} // namespace

// The stand-in launcher, named by a path or found on PATH with PATHEXT
// (past a batch file of the same name in an earlier directory), gets the
// exact argument list, and runs the program with it.
TEST(WindowsRunnerLauncher, GetsTheExactArgumentList)
{
	for (bool on_path : {true, false}) {
		SCOPED_TRACE(on_path ? "found on PATH" : "named by a path");
		Game g;
		th::make_dir(g.d / "tools");
		th::make_dir(g.d / "scripts");
		ASSERT_TRUE(CopyFileA(th::standin_exe().c_str(), (g.d / "tools/launch.exe").c_str(),
		                      FALSE));
		th::write_file(g.d / "scripts/launch.bat", "@echo off\r\n");
		// A program the launcher reads needs no Windows image of its own.
		g.replace("CPLAYER.EXE", DOS_BYTES);
		Variable path("PATH", "C:\\nonexistent;;\"" + win(g.d / "scripts") + "\";" +
		                          win(g.d / "tools") + ";C:\\windows\\system32");
		Variable ext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
		std::string word = on_path ? "launch" : "tools\\launch.exe";
		th::TempDir logs;
		th::Run r = th::run({th::turnwarden_exe(), "--log", win(logs / "turnwarden.log"),
		                     "--launcher", " " + word + "  --flag\ttwo  words ", g.g},
		                    g.d.path);
		EXPECT_EQ(r.status, 3) << r.err; // the launcher cannot run the DOS CPLAYER.EXE
		const std::string launch = (on_path ? win(g.d / "tools") + "\\launch.EXE" : word) +
		                           "\t--flag\ttwo\twords\t";
		EXPECT_EQ(
		    log_lines(g.d.path),
		    (std::vector<std::string>{launch + ".\\CPLAYER.EXE\t" + g.g + "\t/123456789ab",
		                              launch + ".\\REF.EXE\t" + g.g, "REF.EXE\t" + g.g,
		                              launch + ".\\HOST.EXE\t" + g.g, "HOST.EXE\t" + g.g}));
		// The stand-in launcher's own line (its error number is the system's),
		// then the runner's.
		const std::string own = "launch: cannot start .\\CPLAYER.EXE: error ";
		const std::string runner =
		    "turnwarden: " + g.dir() + "\\CPLAYER.EXE: exit status 126\n";
		EXPECT_EQ(r.err.compare(0, own.size(), own), 0) << r.err;
		ASSERT_GE(r.err.size(), runner.size());
		EXPECT_EQ(r.err.substr(r.err.size() - runner.size()), runner);
		EXPECT_EQ(th::show(th::read_file(g.d / "g/player.dat")),
		          th::show(pass_player_after()));
	}
}

// A launcher that cannot be started is refused by the check: nothing
// changes, and the reason is named.
TEST(WindowsRunnerLauncher, CheckRefusesWhatCannotStart)
{
	const std::string ON_PATH = "not found on the search path (PATH)";
	const std::string ONLY_SCRIPT =
	    "not found on the search path (PATH) as a Windows program; what is there needs a "
	    "command interpreter, which turnwarden does not start";
	const struct {
		const char *word;
		std::string reason;
	} rows[] = {
	    {"nosuch", ON_PATH},
	    {"launch", ONLY_SCRIPT}, // only scripts\launch.bat
	    {"launch.bat", ONLY_SCRIPT},
	    {"scripts\\launch.bat", NOT_PROGRAM_REASON},
	    {"tools\\nosuch.exe", "not found"},
	    {".\\tools", "not a regular file"},
	    {"tools\\dos.exe", DOS_REASON},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.word);
		Game g;
		th::make_dir(g.d / "tools");
		th::make_dir(g.d / "scripts");
		th::write_file(g.d / "tools/dos.exe", DOS_BYTES);
		th::write_file(g.d / "scripts/launch.bat", "@echo off\r\n");
		Variable path("PATH", win(g.d / "scripts") + ";C:\\nonexistent");
		Variable ext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
		const auto before = tree(g.d.path);
		th::Run r = th::run(
		    {th::turnwarden_exe(), "--launcher", std::string(row.word) + " --arg", g.g},
		    g.d.path);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(th::show(r.out),
		          th::show(std::string(TITLE) + "ERROR: cannot start the launcher " +
		                   row.word + ": " + row.reason + ".\n" + REFUSED_END));
		EXPECT_EQ(r.err, "turnwarden: " + std::string(row.word) + ": " + row.reason + "\n");
		EXPECT_TRUE(tree(g.d.path) == before) << "a file changed";
	}
}

// A dry run prints the pass and the starts it would make, writes no file
// and starts no program; with a launcher too.
TEST(WindowsRunner, DryRunWritesNothing)
{
	for (bool launched : {false, true}) {
		SCOPED_TRACE(launched ? "with a launcher" : "without a launcher");
		Game g;
		th::make_dir(g.d / "tools");
		ASSERT_TRUE(CopyFileA(th::standin_exe().c_str(), (g.d / "tools/launch.exe").c_str(),
		                      FALSE));
		const auto before = tree(g.d.path);
		std::vector<std::string> argv = {th::turnwarden_exe(), "--dry-run", g.g};
		std::string by;
		if (launched) {
			argv.insert(argv.begin() + 1, {"--launcher", "tools\\launch.exe -x"});
			by = " tools\\launch.exe -x";
		}
		th::Run r = th::run(argv, g.d.path);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(th::show(r.out),
		          th::show(std::string(TITLE) + "1 active races.\n" +
		                   "Player 1 (Ann) didn't upload a TRN file. ERASED.\n" +
		                   "0 active races.\ncomputer_list: /123456789ab\n" +
		                   "Would start:" + by + " .\\CPLAYER.EXE " + g.g +
		                   " /123456789ab\nWould start:" + by + " .\\REF.EXE " + g.g +
		                   "\nWould start:" + by + " .\\HOST.EXE " + g.g +
		                   "\nDry run: no file was written and no program started.\n"));
		EXPECT_TRUE(tree(g.d.path) == before) << "a file changed";
	}
}

namespace
{

// The process that parent started under the name exe, opened to wait for,
// or nullptr.
HANDLE child_named(DWORD parent, const char *exe)
{
	HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	if (snap == INVALID_HANDLE_VALUE)
		return nullptr;
	PROCESSENTRY32 e;
	e.dwSize = sizeof e;
	HANDLE found = nullptr;
	for (BOOL more = Process32First(snap, &e); more && !found; more = Process32Next(snap, &e))
		if (e.th32ParentProcessID == parent && _stricmp(e.szExeFile, exe) == 0)
			found =
			    OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, e.th32ProcessID);
	CloseHandle(snap);
	return found;
}

} // namespace

// turnwarden.exe ended by TerminateProcess (the task manager, taskkill /F)
// while HOST.EXE runs: HOST.EXE ends with it, so that no game program writes
// on once the game lock, which was turnwarden.exe's, is gone.
TEST(WindowsRunner, ARunnerEndedByForceTakesItsProgramAlong)
{
	th::TempDir d;
	th::make_dir(d / "package");
	th::install_standin(d / "package");
	th::Slot alice;
	alice.name = "Alice";
	alice.trn_count = 1;
	for (const char *game : {"game", "whole"}) {
		th::make_dir(d / game);
		th::write_file(d / game + "/lastturn.hst", "01-01-200300:00:00"); // the first turn
		th::write_file(d / game + "/game.dat", th::game_bytes(1, 1, 3));
		th::write_file(d / game + "/player.dat", th::slots_bytes({alice}));
	}

	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	HANDLE out_r, out_w;
	ASSERT_TRUE(CreatePipe(&out_r, &out_w, &inherit, 0));
	SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
	SetEnvironmentVariableA("STANDIN_AWAIT", "HOST.EXE");
	std::string line = "\"" + win(th::turnwarden_exe()) + "\" \"" + win(d / "game") + "\"";
	std::vector<char> text(line.begin(), line.end());
	text.push_back('\0');
	STARTUPINFOA start;
	memset(&start, 0, sizeof start);
	start.cb = sizeof start;
	start.dwFlags = STARTF_USESTDHANDLES;
	start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	start.hStdOutput = out_w;
	start.hStdError = out_w;
	PROCESS_INFORMATION runner;
	std::string package = win(d / "package");
	BOOL started = CreateProcessA(nullptr, text.data(), nullptr, nullptr, TRUE, 0, nullptr,
	                              package.c_str(), &start, &runner);
	SetEnvironmentVariableA("STANDIN_AWAIT", nullptr);
	CloseHandle(out_w);
	ASSERT_TRUE(started);
	CloseHandle(runner.hThread);

	std::string said;
	char c;
	DWORD n;
	while (said.find("HOST.EXE waits") == std::string::npos &&
	       ReadFile(out_r, &c, 1, &n, nullptr) && n == 1)
		said += c;
	ASSERT_NE(said.find("HOST.EXE waits"), std::string::npos) << said;
	HANDLE host = child_named(runner.dwProcessId, "HOST.EXE");
	ASSERT_NE(host, nullptr);

	FileLock lock;
	std::string lock_file = win(d / "game/zentara.lck");
	EXPECT_EQ(take_lock(lock_file.c_str(), 0, &lock), LOCK_BUSY) << "while HOST.EXE runs";

	ASSERT_TRUE(TerminateProcess(runner.hProcess, 9));
	WaitForSingleObject(runner.hProcess, INFINITE);
	CloseHandle(runner.hProcess);
	// A guard against a hang only: HOST.EXE waits for an event that never
	// comes, so it ends only if it is ended with its runner.
	EXPECT_EQ(WaitForSingleObject(host, 60000), WAIT_OBJECT_0)
	    << "HOST.EXE runs on after its runner was ended";
	TerminateProcess(host, 1); // a leftover of a failed run
	CloseHandle(host);
	CloseHandle(out_r);

	EXPECT_EQ(take_lock(lock_file.c_str(), 0, &lock), LOCK_TAKEN);
	release_lock(&lock);
	// The pass saved its records before HOST.EXE: as a whole pass leaves them.
	th::Run whole = th::run({th::turnwarden_exe(), win(d / "whole")}, d / "package");
	EXPECT_EQ(whole.status, 0) << whole.err;
	for (const char *f : {"/game.dat", "/player.dat"})
		EXPECT_EQ(th::show(th::read_file(d / "game" + f)),
		          th::show(th::read_file(d / "whole" + f)))
		    << f;
	EXPECT_NE(th::read_file(d / "whole/lastturn.hst"), "01-01-200300:00:00");
	// HOST.EXE did not get to it.
	EXPECT_EQ(th::read_file(d / "game/lastturn.hst"), "01-01-200300:00:00");
}
