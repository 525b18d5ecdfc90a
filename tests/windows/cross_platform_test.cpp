// The Linux programs and the Windows ones, under wine, on one game
// directory: turns settled alternately by turnwarden and turnwarden.exe
// leave the same bytes as turns settled by turnwarden alone, and a lock
// held on either side keeps out the other.
#include "support/harness.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const std::string WIN_BIN = WINDOWS_BIN;

std::string wine()
{
	return "/usr/bin/wine";
}

// The same directory as wine's drive Z: names it.
std::string win_path(const std::string &p)
{
	std::string s = "Z:" + p;
	for (char &c : s)
		if (c == '/')
			c = '\\';
	return s;
}

// A game directory with the stand-in package beside it, for one platform.
struct Game {
	th::TempDir d;
	std::string dir = d / "game", linux_package = d / "linux", windows_package = d / "windows";
	Game()
	{
		th::make_dir(dir);
		th::make_dir(linux_package);
		th::make_dir(windows_package);
		th::install_standin(linux_package);
		for (const char *p : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"}) {
			std::string to = windows_package + "/" + p;
			th::write_file(to, th::read_file(WIN_BIN + "/tests/standin.exe"));
		}
	}
	th::Run pass(bool windows)
	{
		std::vector<std::string> env = {"STANDIN_TIMESTAMP=03-04-200509:30:00"};
		if (!windows)
			return th::run({th::turnwarden_exe(), dir}, linux_package, "", env);
		return th::run({wine(), WIN_BIN + "/turnwarden.exe", win_path(dir)},
		               windows_package, "", env);
	}
};

// The files that a pass leaves in the game directory.
const char *const GAME_FILES[] = {"game.dat",     "player.dat",  "quit.dat",
                                  "lastturn.hst", "player1.rst", "player11.rst"};

// One turn's input: the turn files that lie in the game directory.
void lay_turns(const std::string &dir, const std::vector<int> &races)
{
	for (int k : races)
		th::write_file(dir + "/player" + std::to_string(k) + ".trn", "ORDERS");
}

} // namespace

TEST(CrossPlatform, TurnsSettledOnBothPlatformsLeaveTheSameFiles)
{
	// Alternating platforms against Linux alone, over passes that create
	// player.dat, erase players (with and without a quit.dat record) and
	// keep bytes behind a name and in a reserved tail.
	Game mixed, linux_only;
	th::Slot a, b, c;
	a.name = "Alice";
	a.trn_count = 1;
	a.reserved = "kept\x01\xff";
	b.name = "Bob";
	b.trn_count = 2;
	b.rst_taken = b.rst_count = 1;
	b.name_tail = "xyz";
	c.name = "Carol";
	c.trn_count = 0;
	for (Game *g : {&mixed, &linux_only}) {
		th::write_file(g->dir + "/lastturn.hst", "01-01-200300:00:00"); // the first turn
		th::write_file(g->dir + "/game.dat", th::game_bytes(2, 0, 1));
		th::write_file(g->dir + "/player.dat", th::slots_bytes({a, b, c}));
	}
	std::vector<std::vector<int>> turns = {{1, 2}, {1}, {1}, {}};
	for (size_t t = 0; t < turns.size(); t++) {
		lay_turns(mixed.dir, turns[t]);
		lay_turns(linux_only.dir, turns[t]);
		th::Run m = mixed.pass(t % 2 == 1);
		th::Run l = linux_only.pass(false);
		EXPECT_EQ(m.status, l.status) << "pass " << t;
		EXPECT_EQ(m.out, l.out) << "pass " << t;
		for (const char *f : GAME_FILES) {
			ASSERT_EQ(th::exists(mixed.dir + "/" + f),
			          th::exists(linux_only.dir + "/" + f))
			    << f;
			if (!th::exists(linux_only.dir + "/" + f))
				continue;
			EXPECT_EQ(th::show(th::read_file(mixed.dir + "/" + f)),
			          th::show(th::read_file(linux_only.dir + "/" + f)))
			    << f << " after pass " << t;
		}
	}
	// Bob was erased with a record, Carol without.
	EXPECT_EQ(th::read_file(mixed.dir + "/quit.dat").size(), 537u);
}

TEST(CrossPlatform, WindowsCreatesPlayerDatThatLinuxReads)
{
	Game g;
	th::write_file(g.dir + "/game.dat", th::game_bytes(12, 0, 3));
	th::Run w = g.pass(true);
	EXPECT_EQ(w.status, 1);
	std::string fresh;
	for (int k = 0; k < 11; k++)
		fresh += th::free_slot_bytes();
	EXPECT_EQ(th::show(th::read_file(g.dir + "/player.dat")), th::show(fresh));
	th::Run l = g.pass(false);
	EXPECT_EQ(l.status, 1);
	EXPECT_NE(w.out.find("Creating new game...\n\r0 active races."), std::string::npos);
	EXPECT_EQ(l.out.find("Creating new game"), std::string::npos); // Linux read Windows' file
	EXPECT_NE(l.out.find("0 active races."), std::string::npos);
}

namespace
{

// A lock_probe that holds the lock: started with a pipe on its standard
// input, it has the lock once it has said "taken"; closing the pipe ends it.
struct Holder {
	pid_t pid = -1;
	int to = -1;
	std::string said;
	explicit Holder(const std::vector<std::string> &argv)
	{
		int in[2], out[2];
		if (pipe(in) || pipe(out))
			return;
		pid = fork();
		if (pid == 0) {
			dup2(in[0], 0);
			dup2(out[1], 1);
			for (int fd : {in[0], in[1], out[0], out[1]})
				close(fd);
			std::vector<char *> args;
			for (const auto &a : argv)
				args.push_back(const_cast<char *>(a.c_str()));
			args.push_back(nullptr);
			execv(args[0], args.data());
			_exit(127);
		}
		close(in[0]);
		close(out[1]);
		to = in[1];
		char c;
		while (read(out[0], &c, 1) == 1 && c != '\n')
			said += c;
		close(out[0]);
	}
	int finish()
	{
		close(to);
		int status;
		waitpid(pid, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
};

} // namespace

TEST(CrossPlatform, OneLockAcrossLinuxAndWine)
{
	th::TempDir d;
	std::string lock = d / "zentara.lck";
	std::vector<std::string> linux_probe = {LOCK_PROBE_EXE, lock};
	std::vector<std::string> windows_probe = {wine(), WIN_BIN + "/tests/lock_probe.exe",
	                                          win_path(lock)};
	struct {
		const char *holder;
		std::vector<std::string> hold, other;
	} cases[] = {{"Linux", linux_probe, windows_probe},
	             {"Windows", windows_probe, linux_probe}};
	for (const auto &c : cases) {
		Holder h(c.hold);
		ASSERT_EQ(h.said, "taken") << c.holder;
		th::Run other = th::run(c.other);
		EXPECT_EQ(other.status, 3) << c.holder << " holds";
		EXPECT_EQ(other.out, "busy\n") << c.holder << " holds";
		EXPECT_EQ(h.finish(), 0);
		other = th::run(c.other, "", "");
		EXPECT_EQ(other.status, 0) << "after " << c.holder << " let go";
		EXPECT_EQ(other.out, "taken\n");
	}
}

namespace
{

// turnwarden.exe under wine, started in dir with its standard output and
// error on a pipe, read up to the text want. A program it leaves running
// holds only that pipe, not the test's own output (which CTest reads to its
// end); scripts/windows.sh ends such a leftover with the wine server.
struct WindowsRunner {
	pid_t pid = -1;
	int from = -1;
	std::string said;
	WindowsRunner(const std::string &dir, const std::string &game,
	              const std::vector<std::string> &env, const std::string &want)
	{
		int out[2];
		if (pipe(out))
			return;
		pid = fork();
		if (pid == 0) {
			if (chdir(dir.c_str()) != 0)
				_exit(126);
			int null = open("/dev/null", O_RDONLY);
			dup2(null, 0);
			dup2(out[1], 1);
			dup2(out[1], 2);
			close(null);
			close(out[0]);
			close(out[1]);
			for (const auto &e : env)
				putenv(const_cast<char *>(e.c_str()));
			std::string exe = WIN_BIN + "/turnwarden.exe", path = win_path(game);
			execl(wine().c_str(), wine().c_str(), exe.c_str(), path.c_str(),
			      (char *)nullptr);
			_exit(127);
		}
		close(out[1]);
		from = out[0];
		char c;
		while (said.find(want) == std::string::npos && read(from, &c, 1) == 1)
			said += c;
	}
	// The rest of its output up to the end of the pipe: true when every
	// writer is gone within guard_s seconds (a guard against a hang, not a
	// measure: the end comes as soon as the last writer is gone).
	bool drain(int guard_s)
	{
		for (;;) {
			struct pollfd p = {from, POLLIN, 0};
			if (poll(&p, 1, guard_s * 1000) != 1)
				return false;
			char buf[4096];
			ssize_t n = read(from, buf, sizeof buf);
			if (n <= 0)
				return n == 0;
			said.append(buf, (size_t)n);
		}
	}
	~WindowsRunner()
	{
		if (from >= 0)
			close(from);
	}
};

} // namespace

// The Windows runner holds the game lock while HOST.EXE runs; killed there
// (as by the task manager), it takes HOST.EXE with it, the lock ends with
// both, and the records saved before the program are kept.
TEST(CrossPlatform, AWindowsRunnerKilledDuringHostTakesItAlongAndFreesTheLock)
{
	Game windows, linux_only;
	th::Slot a;
	a.name = "Alice";
	a.trn_count = 1;
	for (Game *g : {&windows, &linux_only}) {
		th::write_file(g->dir + "/lastturn.hst", "01-01-200300:00:00"); // the first turn
		th::write_file(g->dir + "/game.dat", th::game_bytes(1, 1, 3));
		th::write_file(g->dir + "/player.dat", th::slots_bytes({a}));
		lay_turns(g->dir, {1});
	}
	std::string lock = windows.dir + "/zentara.lck";
	WindowsRunner r(windows.windows_package, windows.dir,
	                {"STANDIN_TIMESTAMP=03-04-200509:30:00", "STANDIN_AWAIT=HOST.EXE"},
	                "HOST.EXE waits");
	ASSERT_GT(r.pid, 0);
	ASSERT_NE(r.said.find("HOST.EXE waits"), std::string::npos) << r.said;

	th::Run probe = th::run({LOCK_PROBE_EXE, lock});
	EXPECT_EQ(probe.status, 3) << "while HOST.EXE runs";
	EXPECT_EQ(probe.out, "busy\n");

	ASSERT_EQ(kill(r.pid, SIGKILL), 0);
	int status;
	ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
	EXPECT_TRUE(WIFSIGNALED(status));
	// HOST.EXE writes to the same pipe: its end shows as the pipe's end.
	EXPECT_TRUE(r.drain(60)) << "HOST.EXE still runs after its runner was killed";

	probe = th::run({LOCK_PROBE_EXE, lock}, "", "");
	EXPECT_EQ(probe.status, 0) << "after the runner and HOST.EXE ended";
	EXPECT_EQ(probe.out, "taken\n");

	// The pass saved its records before it started the programs.
	th::Run l = linux_only.pass(false);
	EXPECT_EQ(l.status, 0) << l.err;
	for (const char *f : {"game.dat", "player.dat"})
		EXPECT_EQ(th::show(th::read_file(windows.dir + "/" + f)),
		          th::show(th::read_file(linux_only.dir + "/" + f)))
		    << f;
	// HOST.EXE did not get to it.
	EXPECT_EQ(th::read_file(windows.dir + "/lastturn.hst"), "01-01-200300:00:00");
}
