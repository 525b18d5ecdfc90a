// turnwarden and a real game package: the check before the pass, the
// launcher for DOS and Windows programs, stop signals passed on to the
// running program, and the command line's options.
#include "package_fixture.h"

#include "common/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using rt::bytes;
using th::Slot;

using namespace pk;

namespace
{

// Each way a program can be unfit, for each of the three, and a run from a
// directory without the package: nothing changes, in a real pass and in a
// dry run, and every fault is named with its reason.
TEST(TurnwardenCheck, UnfitProgramChangesNothing)
{
	enum Fault { MISSING, NOT_EXECUTABLE, DIRECTORY, DOS };
	const struct {
		Fault fault;
		const char *reason;
	} faults[] = {
	    {MISSING, "not found"},
	    {NOT_EXECUTABLE, "not executable"},
	    {DIRECTORY, "not a regular file"},
	    {DOS, DOS_REASON.c_str()},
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
					ASSERT_EQ(unlink(p.c_str()), 0);
					break;
				case NOT_EXECUTABLE:
					g.replace(program, "#!/bin/sh\nexit 0\n", 0644);
					break;
				case DIRECTORY:
					ASSERT_EQ(unlink(p.c_str()), 0);
					th::make_dir(p);
					break;
				case DOS:
					g.replace(program, MZ_BYTES, 0755);
					break;
				}
				const rt::Tree before = rt::tree(g.d.path);
				th::Run r = th::run(pass_argv(dry), g.d.path);
				EXPECT_EQ(r.status, 1);
				EXPECT_EQ(th::show(r.out),
				          th::show(rt::title() +
				                   refused(program, g.cwd(), f.reason) +
				                   REFUSED_END));
				EXPECT_EQ(r.err, "turnwarden: " + g.cwd() + "/" + program + ": " +
				                     f.reason + "\n");
				rt::expect_same_tree(rt::tree(g.d.path), before);
			}
}

// The launcher's words as given, then ./NAME, then the arguments: its
// program found on PATH or named by a path, and a DOS program that only
// the launcher can run (and needs no execute permission for it).
TEST(TurnwardenLauncher, GetsTheExactArgumentList)
{
	for (bool on_path : {true, false}) {
		SCOPED_TRACE(on_path ? "found on PATH" : "named by a path");
		Game g;
		th::make_dir(g.d / "tools");
		ASSERT_EQ(symlink(th::standin_exe().c_str(), (g.d / "tools/launch").c_str()), 0);
		g.replace("CPLAYER.EXE", MZ_BYTES, 0644);
		std::string dir = "my game";
		ASSERT_EQ(rename(g.gdir.c_str(), (g.d / dir).c_str()), 0);
		std::string word = on_path ? "launch" : "./tools/launch";
		std::vector<std::string> env;
		if (on_path)
			env.push_back("PATH=/nonexistent::" + g.cwd() + "/tools:/usr/bin:/bin");
		th::Run r = th::run(
		    {th::turnwarden_exe(), "--launcher", " " + word + "  --flag\ttwo  words ", dir},
		    g.d.path, "", env);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(th::show(r.out), th::show(rt::title() + game_pass_out()));
		// Standard error shows each start as the launcher made it.
		const std::string started =
		    (on_path ? g.cwd() + "/tools/launch" : word) + " --flag two words ./";
		rt::expect_report(
		    r.err, rt::ran(started + "CPLAYER.EXE my game /12456789ab", "CPLAYER.EXE") +
		               rt::ran(started + "REF.EXE my game", "REF.EXE") +
		               rt::ran(started + "HOST.EXE my game", "HOST.EXE"));
		const std::string launch =
		    (on_path ? g.cwd() + "/tools/launch" : word) + "\t--flag\ttwo\twords\t";
		EXPECT_EQ(
		    rt::log_lines(g.d.path),
		    (std::vector<std::string>{launch + "./CPLAYER.EXE\t" + dir + "\t/12456789ab",
		                              launch + "./REF.EXE\t" + dir, "REF.EXE\t" + dir,
		                              launch + "./HOST.EXE\t" + dir, "HOST.EXE\t" + dir}));
		rt::expect_file(g.d / dir + "/player.dat", bytes(game_player_after()),
		                "player.dat");
	}
}

// A launcher that cannot be started, or a program missing although a
// launcher is set: refused by the check, nothing changed.
TEST(TurnwardenLauncher, CheckRefusesWhatCannotStart)
{
	const struct {
		const char *launcher;
		const char *missing; // a program taken away, or nullptr
		std::string out, err;
	} rows[] = {
	    {"nosuch --arg", nullptr,
	     "ERROR: cannot start the launcher nosuch: not found on the search path (PATH).\n",
	     "turnwarden: nosuch: not found on the search path (PATH)\n"},
	    {"./tools/plain", nullptr,
	     "ERROR: cannot start the launcher ./tools/plain: not executable.\n",
	     "turnwarden: ./tools/plain: not executable\n"},
	    {"./tools", nullptr, "ERROR: cannot start the launcher ./tools: not a regular file.\n",
	     "turnwarden: ./tools: not a regular file\n"},
	    {"./gone/launch", nullptr,
	     "ERROR: cannot start the launcher ./gone/launch: not found.\n",
	     "turnwarden: ./gone/launch: not found\n"},
	    {"./tools/launch", "REF.EXE", "ERROR: cannot run REF.EXE from $CWD: not found.\n",
	     "turnwarden: $CWD/REF.EXE: not found\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.launcher);
		Game g;
		th::make_dir(g.d / "tools");
		ASSERT_EQ(symlink(th::standin_exe().c_str(), (g.d / "tools/launch").c_str()), 0);
		th::write_file(g.d / "tools/plain", "#!/bin/sh\n");
		if (row.missing) {
			ASSERT_EQ(unlink((g.d / row.missing).c_str()), 0);
		}
		const rt::Tree before = rt::tree(g.d.path);
		th::Run r = th::run({th::turnwarden_exe(), "--launcher", row.launcher, "g"},
		                    g.d.path, "", {"PATH=/usr/bin:/bin"});
		auto here = [&](std::string s) {
			for (size_t at; (at = s.find("$CWD")) != std::string::npos;)
				s.replace(at, 4, g.cwd());
			return s;
		};
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(th::show(r.out), th::show(rt::title() + here(row.out) + REFUSED_END));
		EXPECT_EQ(r.err, here(row.err));
		rt::expect_same_tree(rt::tree(g.d.path), before);
	}
}

// turnwarden started in the background, its standard output read as it
// comes, its standard error into a file.
struct Started {
	pid_t pid = -1;
	int out = -1;
	std::string seen;
	Started(const std::vector<std::string> &argv, const std::string &cwd,
	        const std::vector<std::string> &env, const std::string &err_file, bool ignore_hup)
	{
		int p[2];
		if (pipe(p) != 0)
			return;
		pid = fork();
		if (pid == 0) {
			dup2(p[1], 1);
			close(p[0]);
			close(p[1]);
			int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(e, 2);
			int null = open("/dev/null", O_RDONLY);
			dup2(null, 0);
			// What the runner starts with is the test's choice, not
			// the test runner's.
			for (int sig : {SIGINT, SIGTERM, SIGHUP})
				signal(sig, SIG_DFL);
			if (ignore_hup)
				signal(SIGHUP, SIG_IGN);
			th::exec_child(argv, cwd, env);
		}
		close(p[1]);
		out = p[0];
	}
	// Reads until text has been seen (empty: until the output ends); the
	// deadline is only a guard against a hang, far beyond any slow machine.
	bool read_until(const std::string &text)
	{
		time_t deadline = time(nullptr) + 120;
		while (text.empty() || seen.find(text) == std::string::npos) {
			struct pollfd pf = {out, POLLIN, 0};
			if (poll(&pf, 1, 1000) < 0 && errno != EINTR)
				return false;
			if (time(nullptr) > deadline)
				return false;
			if (!(pf.revents & (POLLIN | POLLHUP)))
				continue;
			char buf[4096];
			ssize_t n = read(out, buf, sizeof buf);
			if (n <= 0)
				return text.empty();
			seen.append(buf, (size_t)n);
		}
		return true;
	}
	int wait()
	{
		int status = -1;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
		close(out);
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
	~Started()
	{
		if (out >= 0 && pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}
};

// A stop signal while a program runs reaches the program and its child
// (one process group); the runner waits for them, says so, exits 1, starts
// nothing more. The pass was saved before. A signal the runner was started
// to ignore stays ignored: only the later SIGTERM interrupts.
TEST(TurnwardenSignals, PassedOnToTheRunningProgram)
{
	const struct {
		const char *program;
		int sig;
		bool ignore_hup;
	} rows[] = {
	    {"HOST.EXE", SIGTERM, false},   {"HOST.EXE", SIGINT, false},
	    {"CPLAYER.EXE", SIGHUP, false}, {"REF.EXE", SIGTERM, false},
	    {"HOST.EXE", SIGHUP, true},
	};
	for (const auto &row : rows) {
		const std::string program = row.program;
		SCOPED_TRACE(program + " gets signal " + std::to_string(row.sig) +
		             (row.ignore_hup ? ", SIGHUP ignored" : ""));
		Game g;
		Started t({th::turnwarden_exe(), "g"}, g.d.path, {"STANDIN_AWAIT=" + program},
		          g.d / "err", row.ignore_hup);
		ASSERT_GT(t.pid, 0);
		const std::string waits = program + " waits\n";
		ASSERT_TRUE(t.read_until(waits)) << th::show(t.seen);
		ASSERT_EQ(kill(t.pid, row.sig), 0);
		int got = row.sig;
		if (row.ignore_hup) {
			ASSERT_EQ(kill(t.pid, SIGTERM), 0);
			got = SIGTERM;
		}
		// The end of the output: no process holds it any more.
		EXPECT_TRUE(t.read_until("")) << th::show(t.seen);
		EXPECT_EQ(t.wait(), 1);
		const std::string n = std::to_string(got);
		EXPECT_EQ(th::show(t.seen),
		          th::show(rt::title() + game_pass_out() + waits +
		                   "The turn was interrupted (signal " + n + ").\n"));
		// Standard error: each program's start and end up to the one that
		// got the signal, then which ran, and what to do before a new run.
		const std::vector<std::string> names = {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"};
		std::string err, ran_names, left, finish;
		for (const std::string &name : names) {
			const std::string command =
			    "./" + name + " g" + (name == "CPLAYER.EXE" ? " /12456789ab" : "");
			bool done = ran_names.find(program) == std::string::npos;
			if (done) {
				err += rt::ran(command, name);
				ran_names += (ran_names.empty() ? "" : ", ") + name;
			} else {
				left += (left.empty() ? "" : ", ") + name;
				finish += "turnwarden: to finish this turn, run from " + g.cwd() +
				          ": " + command + "\n";
			}
		}
		err +=
		    "turnwarden: " + g.cwd() + "/" + program + ": interrupted by signal " + n +
		    "\nturnwarden: the turn was interrupted (signal " + n +
		    "); programs that ran: " + ran_names +
		    "; not run: " + (left.empty() ? "none" : left) +
		    "\nturnwarden: the records of this turn (game.dat, player.dat, quit.dat) were "
		    "saved before the first of them started: running turnwarden again would "
		    "settle another turn and count the missed turns again\n"
		    "turnwarden: before running again, check the game package's files in g: " +
		    program +
		    " was interrupted and may have left them half made (the game package's "
		    "manual says how to mend or restore them)\n" +
		    finish;
		rt::expect_report(th::read_file(g.d / "err"), err);
		EXPECT_EQ(th::read_file(g.d / (program + ".signal")), n + "\n");
		EXPECT_EQ(th::read_file(g.d / (program + ".child.signal")), n + "\n");
		std::vector<std::string> log;
		for (const std::string &l : rt::package_log("g", "/12456789ab")) {
			log.push_back(l);
			if (l.rfind(program, 0) == 0)
				break;
		}
		EXPECT_EQ(rt::log_lines(g.d.path), log);
		rt::expect_file(g.gdir + "/player.dat", bytes(game_player_after()), "player.dat");
		rt::expect_file(g.gdir + "/quit.dat", bytes(th::quit_bytes("Ann", 1)), "quit.dat");
	}
}

std::string link_target(const std::string &link)
{
	char target[PATH_MAX];
	ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
	return n > 0 ? std::string(target, (size_t)n) : std::string();
}

// True once process pid runs exe and holds path open (it has reached its
// wait for the lock on it); before its exec it still holds the test's own
// descriptors. The deadline only guards against a hang.
bool holds_open(pid_t pid, const std::string &exe, const std::string &path)
{
	const std::string want = rt::real_path(path);
	const std::string program = rt::real_path(exe);
	const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
	for (time_t deadline = time(nullptr) + 120; time(nullptr) <= deadline;) {
		for (int fd = 0;
		     fd < 64 && link_target("/proc/" + std::to_string(pid) + "/exe") == program;
		     fd++) {
			if (link_target(dir + "/" + std::to_string(fd)) == want)
				return true;
		}
		struct timespec pause = {0, 10 * 1000000};
		nanosleep(&pause, nullptr);
	}
	return false;
}

// A stop signal that comes before the pass has changed anything (here
// while the runner waits for the game lock): the runner stops without
// settling the turn, so the roster never says that a turn ran that did
// not; and it stops waiting, rather than waiting out its time.
TEST(TurnwardenSignals, BeforeTheFirstChangeNothingChanges)
{
	const struct {
		int sig;
		bool lock_kept; // held until the runner has ended: the wait ends
	} rows[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
	for (const auto &row : rows) {
		const int sig = row.sig;
		SCOPED_TRACE("signal " + std::to_string(sig) +
		             (row.lock_kept ? ", lock kept" : ""));
		Game g;
		FileLock lock;
		ASSERT_EQ(take_lock((g.gdir + "/zentara.lck").c_str(), 0, &lock), LOCK_TAKEN);
		const rt::Tree before = rt::tree(g.d.path);
		th::TempDir e;
		Started t({th::turnwarden_exe(), "g"}, g.d.path, {}, e / "err", false);
		ASSERT_GT(t.pid, 0);
		ASSERT_TRUE(holds_open(t.pid, th::turnwarden_exe(), g.gdir + "/zentara.lck"));
		ASSERT_EQ(kill(t.pid, sig), 0);
		// The stop request alone ends the run, whether it is seen in the
		// wait or only once the lock is had.
		if (!row.lock_kept)
			release_lock(&lock);
		EXPECT_TRUE(t.read_until("")) << th::show(t.seen);
		EXPECT_EQ(t.wait(), 1);
		release_lock(&lock);
		const std::string n = std::to_string(sig);
		EXPECT_EQ(th::show(t.seen),
		          th::show(rt::title() + "The turn was interrupted (signal " + n + ").\n" +
		                   REFUSED_END));
		EXPECT_EQ(th::read_file(e / "err"),
		          "turnwarden: g: interrupted by signal " + n + " before any change\n");
		rt::expect_same_tree(rt::tree(g.d.path), before);
	}
}

// The options: --help and --version touch no file, a bad command line is a
// usage error (2), a game directory that starts with "-" comes after "--",
// and an option may follow the game directory.
TEST(TurnwardenOptions, CommandLine)
{
	const std::string exe = th::turnwarden_exe();
	const std::string try_help = "Try 'turnwarden --help'.\n";
	const std::string words17 = "a b c d e f g h i j k l m n o p q";
	th::TempDir logs;
	const struct {
		std::vector<std::string> args;
		int status;
		std::string out, err;
		bool pass; // a real pass on the game directory "-g" or "g"
	} rows[] = {
	    {{"--version"}, 0, "TURNWARDEN ver. " ZENTARA_VERSION "\n", "", false},
	    {{"--bogus", "g"}, 2, "", exe + ": unrecognized option '--bogus'\n" + try_help, false},
	    {{"-g"}, 2, "", exe + ": invalid option -- 'g'\n" + try_help, false},
	    {{"g", "--launcher"},
	     2,
	     "",
	     exe + ": option '--launcher' requires an argument\n" + try_help,
	     false},
	    {{"--launcher", " \t ", "g"},
	     2,
	     "",
	     "turnwarden: --launcher: no program given\n" + try_help,
	     false},
	    {{"--launcher", words17, "g"},
	     2,
	     "",
	     "turnwarden: --launcher: too many words\n" + try_help,
	     false},
	    // The text and its NUL do not fit the runner's room for it.
	    {{"--launcher", std::string(PATH_CAP, 'w'), "g"},
	     2,
	     "",
	     "turnwarden: --launcher: the text is too long\n" + try_help,
	     false},
	    {{"--bulletins", "", "g"},
	     2,
	     "",
	     "turnwarden: --bulletins: no directory given\n" + try_help,
	     false},
	    // The scan ends at the first option that ends the run.
	    {{"--version", "--bogus", "--launcher", ""},
	     0,
	     "TURNWARDEN ver. " ZENTARA_VERSION "\n",
	     "",
	     false},
	    {{"--log", "", "--version"},
	     2,
	     "",
	     "turnwarden: --log: no file given\n" + try_help,
	     false},
	    {{"--dry-run"}, 2, "", "turnwarden: no game directory given\n" + try_help, false},
	    {{"--"}, 2, "", "turnwarden: no game directory given\n" + try_help, false},
	    // The lines on what the pass ran go to the log: standard error is empty.
	    {{"--log", logs / "turnwarden.log", "--", "-g"},
	     0,
	     rt::title() + game_pass_out(),
	     "",
	     true},
	};
	for (const auto &row : rows) {
		std::string line;
		for (const auto &a : row.args)
			line += " [" + a + "]";
		SCOPED_TRACE(line);
		Game g;
		ASSERT_EQ(rename(g.gdir.c_str(), (g.d / "-g").c_str()), 0);
		if (!row.pass) {
			ASSERT_EQ(symlink("-g", g.gdir.c_str()), 0);
		}
		const rt::Tree before = rt::tree(g.d.path);
		std::vector<std::string> argv = {exe};
		argv.insert(argv.end(), row.args.begin(), row.args.end());
		th::Run r = th::run(argv, g.d.path);
		EXPECT_EQ(r.status, row.status);
		EXPECT_EQ(th::show(r.out), th::show(row.out));
		EXPECT_EQ(r.err, row.err);
		if (row.pass) {
			rt::expect_file(g.d / "-g/player.dat", bytes(game_player_after()),
			                "player.dat");
			EXPECT_EQ(rt::log_lines(g.d.path).size(), 3u);
		} else {
			rt::expect_same_tree(rt::tree(g.d.path), before);
		}
	}
}

// What a pass ran, for cron's mail or the journal: a line when each program
// starts, with its command, and one when it ends, with its status and the
// seconds; on standard error with the failure lines in their places, or
// appended to the --log file (each line with the local time in front),
// which leaves standard error to the failure lines. Standard output stays
// as it is without either.
TEST(TurnwardenReport, EachProgramsStartAndEnd)
{
	const std::string why_ref = "turnwarden: @CWD/REF.EXE: exit status 1\n";
	const std::string cplayer = "./CPLAYER.EXE g /12456789ab";
	const struct {
		const char *what;
		std::vector<std::string> env;
		bool log;
		int status;
		std::string out_after, err, log_text;
	} rows[] = {
	    {"all three on standard error",
	     {},
	     false,
	     0,
	     "",
	     rt::ran(cplayer, "CPLAYER.EXE") + rt::ran("./REF.EXE g", "REF.EXE") +
	         rt::ran("./HOST.EXE g", "HOST.EXE"),
	     ""},
	    {"a failure in its place",
	     {"STANDIN_EXIT_REF=1"},
	     false,
	     3,
	     "ERROR detectet while running REF.EXE\n",
	     rt::ran(cplayer, "CPLAYER.EXE") + rt::ran("./REF.EXE g", "REF.EXE", "exit status 1") +
	         why_ref + rt::ran("./HOST.EXE g", "HOST.EXE"),
	     ""},
	    {"a killed program",
	     {"STANDIN_EXIT_HOST=signal"},
	     false,
	     3,
	     "ERROR detectet while running HOST.EXE\n",
	     rt::ran(cplayer, "CPLAYER.EXE") + rt::ran("./REF.EXE g", "REF.EXE") +
	         rt::ran("./HOST.EXE g", "HOST.EXE", "killed by signal 15") +
	         "turnwarden: @CWD/HOST.EXE: killed by signal 15\n",
	     ""},
	    {"into the log",
	     {"STANDIN_EXIT_REF=1"},
	     true,
	     3,
	     "ERROR detectet while running REF.EXE\n",
	     why_ref,
	     "@T turnwarden: starting " + cplayer +
	         "\n@T turnwarden: CPLAYER.EXE ended: exit "
	         "status 0, after @S s\n@T turnwarden: starting ./REF.EXE g\n@T turnwarden: "
	         "REF.EXE "
	         "ended: exit status 1, after @S s\n@T turnwarden: starting ./HOST.EXE g\n@T "
	         "turnwarden: HOST.EXE ended: exit status 0, after @S s\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		Game g;
		th::TempDir logs;
		const std::string log = logs / "turnwarden.log";
		std::vector<std::string> argv = {th::turnwarden_exe(), "g"};
		if (row.log) {
			// Appended to: what was there stays.
			th::write_file(log, "an earlier line\n");
			argv.insert(argv.begin() + 1, {"--log", log});
		}
		th::Run r = th::run(argv, g.d.path, "", row.env);
		EXPECT_EQ(r.status, row.status);
		EXPECT_EQ(th::show(r.out), th::show(rt::title() + game_pass_out() + row.out_after));
		auto here = [&](std::string t) {
			for (size_t at = t.find("@CWD"); at != std::string::npos;
			     at = t.find("@CWD"))
				t.replace(at, 4, g.cwd());
			return t;
		};
		rt::expect_report(r.err, here(row.err));
		if (row.log)
			rt::expect_report(th::read_file(log), "an earlier line\n" + row.log_text);
		rt::expect_file(g.gdir + "/player.dat", bytes(game_player_after()), "player.dat");
	}
}

// A dry run shows on standard error each player's missed turns in a row as
// the pass would write them; standard output is as it was.
TEST(TurnwardenReport, DryRunShowsTheMissedTurns)
{
	for (bool log : {false, true}) {
		SCOPED_TRACE(log ? "into the log" : "on standard error");
		Game g;
		th::TempDir logs;
		const rt::Tree before = rt::tree(g.d.path);
		std::vector<std::string> argv = pass_argv(true);
		if (log)
			argv.insert(argv.begin() + 1, {"--log", logs / "turnwarden.log"});
		th::Run r = th::run(argv, g.d.path);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(th::show(r.out),
		          th::show(rt::title() + game_pass_out() +
		                   "computer_list: /12456789ab\n"
		                   "Would start: ./CPLAYER.EXE g /12456789ab\n"
		                   "Would start: ./REF.EXE g\nWould start: ./HOST.EXE g\n"
		                   "Dry run: no file was written and no program started.\n"));
		const std::string lines[] = {
		    "turnwarden: dry run: player 2 (Bo) would have 1 missed turn(s) in a row "
		    "(erased after more than 3)\n",
		    "turnwarden: dry run: player 3 (Cy) would have 0 missed turn(s) in a row "
		    "(erased after more than 3)\n"};
		if (log) {
			EXPECT_EQ(r.err, "");
			rt::expect_report(th::read_file(logs / "turnwarden.log"),
			                  "@T " + lines[0] + "@T " + lines[1]);
		} else {
			EXPECT_EQ(r.err, lines[0] + lines[1]);
		}
		rt::expect_same_tree(rt::tree(g.d.path), before);
	}
}

// A log that cannot be opened stops the run before anything is changed;
// an empty name is a usage error.
TEST(TurnwardenReport, LogThatCannotBeWritten)
{
	Game g;
	th::TempDir logs;
	th::make_dir(logs / "a directory");
	const rt::Tree before = rt::tree(g.d.path);
	for (bool dry : {false, true}) {
		SCOPED_TRACE(dry ? "dry run" : "real pass");
		for (const std::string &log :
		     {logs / "a directory", logs / "none/turnwarden.log"}) {
			std::vector<std::string> argv = pass_argv(dry);
			argv.insert(argv.begin() + 1, {"--log", log});
			th::Run r = th::run(argv, g.d.path);
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(th::show(r.out),
			          th::show(rt::title() + "ERROR: cannot write the log " + log +
			                   ".\nNothing was changed; the turn was not run.\n"));
			const std::string reason =
			    th::exists(log) ? "Is a directory" : "No such file or directory";
			EXPECT_EQ(r.err, "turnwarden: " + log +
			                     ": cannot be opened to append to: " + reason + "\n");
			rt::expect_same_tree(rt::tree(g.d.path), before);
		}
	}
	th::Run r = th::run({th::turnwarden_exe(), "--log", "", "g"}, g.d.path);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "turnwarden: --log: no file given\nTry 'turnwarden --help'.\n");
	rt::expect_same_tree(rt::tree(g.d.path), before);
}

// The --log file is the runner's: the programs it starts do not hold it.
TEST(TurnwardenReport, ProgramsDoNotInheritTheLog)
{
	Game g;
	th::TempDir logs;
	const std::string log = logs / "turnwarden.log";
	g.replace("HOST.EXE", "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done >fds\n",
	          0755);
	th::Run r = th::run({th::turnwarden_exe(), "--log", log, "g"}, g.d.path);
	EXPECT_EQ(r.status, 0) << r.err;
	const std::string fds = th::read_file(g.d / "fds");
	EXPECT_NE(fds.find("/fds"), std::string::npos) << fds; // the listing sees itself
	EXPECT_EQ(fds.find(rt::real_path(log)), std::string::npos) << fds;
	EXPECT_NE(th::read_file(log).find("turnwarden: starting ./HOST.EXE g"), std::string::npos);
}

} // namespace
