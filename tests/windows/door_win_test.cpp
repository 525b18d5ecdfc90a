// zentara.exe under wine against the Linux door: every action on standard
// streams (pipes, as a Windows BBS's redirection gives them) and on a
// socket, handed over by a BBS of the tests' own (win_bbs.exe) or reached
// by connect-back, must give the caller the same bytes for the same keys
// and leave the same files; telnet commands are never keys; a caller who
// hangs up at any key wait ends both alike. Transfers by a protocol
// program that takes the socket's handle (%h) and by one on standard
// streams (the relay), each way, with a cancel and a stall.
#include "support/bbs.h"
#include "support/harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

const std::string WIN_BIN = WINDOWS_BIN;
const std::string ZENTARA_WIN = WIN_BIN + "/zentara.exe";
const std::string WIN_BBS = WIN_BIN + "/tests/windows/win_bbs.exe";
const std::string HANDLE_PROTO = WIN_BIN + "/tests/windows/handle_proto.exe";
const std::string WINE = "/usr/bin/wine";
const std::string TS = "12-01-202613:45:07"; // the last run's timestamp

bool has(const std::string &hay, const std::string &needle)
{
	return hay.find(needle) != std::string::npos;
}

long long now_ms()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// A BBS system below one directory, copied whole to start each side's run
// from the same files (the paths stay the same, so the bytes can too).
struct Place {
	bbs::System s;
	std::string snap = s.root / "snapshot";
	Place()
	{
		th::write_file(s.game + "/lastturn.hst", TS);
		th::write_file(s.game + "/player1.rst",
		               std::string("RESULT\x00\xff\r\n\x1a", 11) + TS);
		th::write_file(s.xfer + "/player1.trn",
		               "ORDERS" + TS + std::string("\xff\r\n\x00", 4));
		keep();
	}
	std::vector<std::string> parts() const
	{
		return {s.sys, s.game, s.up, s.xfer};
	}
	// The present files become the start of every run.
	void keep()
	{
		th::run({"/bin/rm", "-rf", snap});
		th::make_dir(snap);
		for (const auto &p : parts())
			EXPECT_EQ(th::run({"/bin/cp", "-a", p, snap + "/"}).status, 0);
	}
	void restore()
	{
		for (const auto &p : parts()) {
			th::run({"/bin/rm", "-rf", p});
			std::string name = p.substr(p.rfind('/') + 1);
			EXPECT_EQ(
			    th::run({"/bin/cp", "-a", snap + "/" + name, s.root.path + "/"}).status,
			    0);
		}
		std::remove(s.log_path().c_str());
	}
	// Everything the run left, the log's stamps left out.
	std::string state() const
	{
		std::string all;
		for (const auto &p : parts())
			for (const auto &[name, bytes] : th::tree(p))
				if (name.size() < 11 ||
				    name.compare(name.size() - 11, 11, "zentara.log") != 0)
					all += p + "/" + name + "=" + th::show(bytes) + "\n";
		return all + "log:\n" + bbs::log_text(s.log_path(), false);
	}
};

struct Seen {
	int status = -1;
	std::string out, err, state;
};

// The Linux door's state as the Windows door leaves it: the same, except
// that the log's paths that the door joins (a directory of the system and
// a file's name) have the Windows separator between the two.
std::string as_on_windows(const Place &p, std::string state)
{
	size_t log = state.find("log:\n");
	for (const auto &dir : p.parts()) {
		std::string from = dir + "/", to = dir + "\\";
		for (size_t at = log; (at = state.find(from, at)) != std::string::npos;
		     at += to.size())
			state.replace(at, from.size(), to);
	}
	return state;
}

void same(const Place &p, const Seen &linux_side, const Seen &windows_side)
{
	EXPECT_EQ(windows_side.status, linux_side.status) << windows_side.err;
	EXPECT_TRUE(bbs::same_bytes(windows_side.out, linux_side.out));
	EXPECT_TRUE(bbs::same_bytes(windows_side.err, linux_side.err));
	EXPECT_EQ(windows_side.state, as_on_windows(p, linux_side.state));
}

// One step of a game: who, the action, the keys.
struct Step {
	std::string user, action, keys;
};

const Step STEPS[] = {
    {"Bob", "", ""},                           // the start alone
    {"Bob", "j", "xA\r"},                      // a key that is no race first
    {"Carol", "j", "B\n"},                     // LF as Enter
    {"Dave", "l", "\r"},                       // the standings
    {"Bob", "d", "y"},                         // his result file
    {"Bob", "u", "\r"},                        // his turn
    {"Bob", "u", "y\r"},                       // and again, overwriting it
    {"Carol", "r", "y\r"},                     // a resignation
    {"Carol", "j", std::string("\r\0C\r", 4)}, // back; CR NUL is one Enter
    {"Eve", "q", "\r"},                        // no such action
};

Seen run_pipes(Place &p, bool windows, const Step &st, const std::string &keys)
{
	p.restore();
	std::vector<std::string> argv = p.s.door_argv({}, st.user);
	if (windows) {
		argv[0] = ZENTARA_WIN;
		argv.insert(argv.begin(), WINE);
	}
	if (!st.action.empty())
		argv.push_back(st.action);
	th::Run r = th::run(argv, p.s.root.path, keys, {}, 60);
	return {r.status, r.out, r.err, p.state()};
}

} // namespace

// Every action, with its keys cut short at every byte (the caller hangs up
// at each key wait: end of input), on standard streams that are pipes.
TEST(WineDoor, EveryActionOnPipesGivesTheLinuxBytes)
{
	Place p;
	for (const Step &st : STEPS) {
		const std::string &keys = st.keys;
		for (size_t cut = 0; cut <= keys.size(); cut++) {
			SCOPED_TRACE(st.user + " " + st.action + " keys " +
			             th::show(keys.substr(0, cut)));
			Seen l = run_pipes(p, false, st, keys.substr(0, cut));
			Seen w = run_pipes(p, true, st, keys.substr(0, cut));
			same(p, l, w);
			// Cut short, the caller is lost at a key wait; whole, the step ends.
			if (!st.action.empty() && st.action != "q") {
				EXPECT_EQ(has(l.state, "Caller lost: end of input."),
				          cut < keys.size())
				    << l.state;
			}
			if (cut == keys.size()) {
				// The whole step's files are the next step's start.
				run_pipes(p, false, st, keys);
				p.keep();
			}
		}
	}
}

namespace
{

// A listening socket on the loopback for the door's side of a rig.
struct Listener {
	int fd = -1;
	int port = 0;
	Listener()
	{
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in a;
		memset(&a, 0, sizeof a);
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof a;
		if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 1) != 0 ||
		    getsockname(fd, (struct sockaddr *)&a, &len) != 0)
			throw std::runtime_error("no listening socket");
		port = ntohs(a.sin_port);
	}
	~Listener()
	{
		close(fd);
	}
	int take(int ms)
	{
		struct pollfd q = {fd, POLLIN, 0};
		if (poll(&q, 1, ms) != 1)
			return -1;
		return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
	}
};

// The caller's side of a connection: what came, and ways to wait for it.
struct Caller {
	int fd;
	std::string got;
	bool closed = false;
	// Reads until text has come (after from) or the connection closed, at
	// most ms; true when it came.
	bool wait_for(const std::string &text, int ms = 20000, size_t from = 0)
	{
		long long end = now_ms() + ms;
		while (got.find(text, from) == std::string::npos) {
			if (closed || !read_some((int)(end - now_ms())))
				return false;
		}
		return true;
	}
	bool read_some(int ms)
	{
		if (ms <= 0)
			return false;
		struct pollfd q = {fd, POLLIN, 0};
		if (poll(&q, 1, ms) != 1)
			return false;
		char buf[65536];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0) {
			closed = true;
			return false;
		}
		got.append(buf, (size_t)n);
		return true;
	}
	void to_end(int ms = 60000)
	{
		long long end = now_ms() + ms;
		while (!closed && read_some((int)(end - now_ms()))) {
		}
	}
	void send_bytes(const std::string &b)
	{
		size_t at = 0;
		while (at < b.size()) {
			ssize_t w = write(fd, b.data() + at, b.size() - at);
			if (w <= 0)
				return;
			at += (size_t)w;
		}
	}
};

// Runs argv (PORT in a word becomes the listener's port) with its output
// in files, lets play act as the caller on the connection it makes, and
// waits for it to end.
Seen on_socket(Place &p, std::vector<std::string> argv, const std::function<void(Caller &)> &play)
{
	p.restore();
	Listener l;
	for (auto &a : argv)
		for (size_t at; (at = a.find("PORT")) != std::string::npos;)
			a.replace(at, 4, std::to_string(l.port));
	std::string out = p.s.root / "run.out", err = p.s.root / "run.err";
	pid_t pid = fork();
	if (pid == 0) {
		int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int n = open("/dev/null", O_RDONLY);
		dup2(n, 0);
		dup2(o, 1);
		dup2(e, 2);
		th::exec_child(argv, p.s.root.path, {});
	}
	Seen seen;
	int fd = l.take(60000);
	if (fd >= 0) {
		Caller c{fd, "", false};
		play(c);
		c.to_end();
		close(fd);
		seen.out = c.got;
	} else {
		ADD_FAILURE() << "the door did not connect";
	}
	int status = 0;
	for (long long end = now_ms() + 60000; now_ms() < end;) {
		if (waitpid(pid, &status, WNOHANG) == pid)
			break;
		usleep(20000);
	}
	if (waitpid(pid, &status, WNOHANG) == 0) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	seen.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	seen.err = th::read_file(err);
	seen.state = p.state();
	return seen;
}

std::vector<std::string> door_options(const Place &p, const std::string &user)
{
	std::vector<std::string> a = p.s.door_argv({}, user);
	a.erase(a.begin());
	return a;
}

// The Linux door by connect-back, zentara.exe on a socket its BBS hands it
// (DOOR32.SYS's way, --io socket:HANDLE), and zentara.exe by connect-back.
enum class Way { LINUX_CONNECT, WINDOWS_SOCKET, WINDOWS_CONNECT };

std::vector<std::string> socket_argv(const Place &p, Way way, const std::string &user,
                                     const std::vector<std::string> &extra)
{
	std::vector<std::string> argv;
	if (way == Way::LINUX_CONNECT)
		argv = {th::zentara_exe(), "--io", "connect:127.0.0.1:PORT", "--telnet", "on"};
	else if (way == Way::WINDOWS_CONNECT)
		argv = {WINE, ZENTARA_WIN, "--io", "connect:127.0.0.1:PORT", "--telnet", "on"};
	else
		argv = {WINE, WIN_BBS, "PORT", ZENTARA_WIN, "--io", "socket:{handle}"};
	for (const auto &a : door_options(p, user))
		argv.push_back(a);
	for (const auto &a : extra)
		argv.push_back(a);
	return argv;
}

// The log names the line: the socket's handle and the port differ from run
// to run, and what line it is differs by way.
std::string without_line_names(std::string state)
{
	size_t at = 0;
	while ((at = state.find("Caller's line: ", at)) != std::string::npos) {
		size_t end = state.find('\n', at);
		state.replace(at, end - at, "Caller's line: ...");
		at++;
	}
	return state;
}

} // namespace

// On a socket with telnet: the keys come with telnet commands between them,
// some of whose bytes are letters the door offers as keys; the caller hangs
// up at each key wait. The bytes the caller gets, and the files, are the
// Linux door's.
TEST(WineDoor, SocketLinesGiveTheLinuxBytes)
{
	// IAC WILL ECHO, IAC DO SGA, a terminal type of "B" (a race's letter),
	// IAC IAC (a data byte 255, no key), IAC NOP.
	const std::string noise = std::string("\xff\xfb\x01\xff\xfd\x03", 6) +
	                          std::string("\xff\xfa\x18\x00"
	                                      "B\xff\xf0",
	                                      7) +
	                          std::string("\xff\xff\xff\xf1", 4);
	// Each step's keys, and where the caller hangs up: at each key wait.
	struct SocketStep {
		Step step;
		std::vector<size_t> cuts;
	};
	const SocketStep steps[] = {
	    {{"Bob", "j", noise + "A" + noise + "\r"}, {0, noise.size(), 2 * noise.size() + 1}},
	    {{"Carol", "j", noise + "C\r"}, {noise.size(), noise.size() + 1}},
	    {{"Carol", "d", "y\r"}, {0, 1}},
	    {{"Bob", "l", noise + "\r"}, {noise.size()}},
	};
	Place p;
	for (const SocketStep &ss : steps) {
		const Step &st = ss.step;
		std::vector<size_t> cuts = ss.cuts;
		// A step that waits for more keys than it has ends soon.
		std::vector<std::string> options = {"--idle", "10", "--transfer", "local",
		                                    st.action};
		cuts.push_back(st.keys.size());
		for (size_t cut : cuts) {
			bool hang_up = cut < st.keys.size();
			SCOPED_TRACE(st.user + " " + st.action + " keys " +
			             th::show(st.keys.substr(0, cut)));
			std::vector<Seen> seen;
			for (Way way :
			     {Way::LINUX_CONNECT, Way::WINDOWS_SOCKET, Way::WINDOWS_CONNECT}) {
				Seen s = on_socket(p, socket_argv(p, way, st.user, options),
				                   [&](Caller &c) {
					                   c.send_bytes(st.keys.substr(0, cut));
					                   if (hang_up)
						                   shutdown(c.fd, SHUT_WR);
				                   });
				s.state = without_line_names(s.state);
				seen.push_back(s);
			}
			same(p, seen[0], seen[1]);
			same(p, seen[0], seen[2]);
			EXPECT_EQ(has(seen[0].state, "Caller lost"), hang_up) << seen[0].state;
		}
		on_socket(p, socket_argv(p, Way::LINUX_CONNECT, st.user, options),
		          [&](Caller &c) { c.send_bytes(st.keys); });
		p.keep();
	}
}

// A socket handle that is no socket, and one that is not connected, are
// refused as on Linux, before anything is shown.
TEST(WineDoor, RefusesAHandleThatIsNoConnectedSocket)
{
	Place p;
	std::vector<std::string> argv = {WINE, ZENTARA_WIN, "--io", "socket:12"};
	for (const auto &a : door_options(p, "Bob"))
		argv.push_back(a);
	argv.push_back("l");
	th::Run r = th::run(argv, p.s.root.path, "");
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "zentara: --io socket:12: handle 12 is not a socket\n");
	EXPECT_TRUE(
	    has(bbs::log_text(p.s.log_path()),
	        "Cannot open the caller's line: --io socket:12: handle 12 is not a socket"));
}

namespace
{

// A transfer by handle_proto.exe: with %h (the handle) or on standard
// streams (the relay), on a socket its BBS hands the door, telnet off.
std::vector<std::string> transfer_argv(const Place &p, bool by_handle, const std::string &send,
                                       const std::string &receive,
                                       const std::vector<std::string> &extra = {})
{
	std::string h = by_handle ? " %h " : " - ";
	std::vector<std::string> o = {
	    "--telnet",          "off",
	    "--transfer",        "protocol",
	    "--send-command",    "Z:" + HANDLE_PROTO + " " + send + h + "%f",
	    "--receive-command", "Z:" + HANDLE_PROTO + " " + receive + h + "%f"};
	for (const auto &a : extra)
		o.push_back(a);
	o.push_back("--idle");
	o.push_back("10");
	o.push_back("x"); // the action, set by the caller of this
	return socket_argv(p, Way::WINDOWS_SOCKET, "Bob", o);
}

std::vector<std::string> with_action(std::vector<std::string> argv, const std::string &action)
{
	argv.back() = action;
	return argv;
}

// The caller's side of a download: takes the file's bytes, then says ok
// or cancels.
std::string take_file(Caller &c, bool cancel)
{
	if (!c.wait_for("FILE "))
		return "no file came";
	size_t at = c.got.find("FILE ");
	if (!c.wait_for("\n", 20000, at))
		return "no size came";
	size_t nl = c.got.find('\n', at);
	size_t size = std::stoul(c.got.substr(at + 5, nl - at - 5));
	while (c.got.size() < nl + 1 + size && c.read_some(20000)) {
	}
	std::string bytes = c.got.substr(nl + 1, size);
	c.send_bytes(cancel ? "CANCEL\n" : "OK\n");
	return bytes;
}

} // namespace

// Downloads and uploads by a program given the socket's handle (%h) and
// by one relayed on standard streams: the bytes arrive whole each way; a
// cancel keeps nothing; a program that stops reading is ended at the
// transfer idle limit.
TEST(WineDoor, TransfersByHandleAndByRelay)
{
	for (bool by_handle : {true, false}) {
		SCOPED_TRACE(by_handle ? "%h" : "relay");
		std::string shown = "Z:" + HANDLE_PROTO;
		Place p;
		// Bob joins first, on the Linux door.
		ASSERT_EQ(p.s.door({"j"}, "A\r").status, 0);
		p.keep();
		std::string rst = th::read_file(p.s.game + "/player1.rst");
		std::vector<std::string> argv = transfer_argv(p, by_handle, "send", "receive");

		std::string came;
		on_socket(p, with_action(argv, "d"), [&](Caller &c) {
			c.send_bytes("y");
			came = take_file(c, false);
			c.send_bytes("\r");
		});
		EXPECT_EQ(came, rst);
		EXPECT_TRUE(has(p.state(), "Send done: " + p.s.game + "\\player1.rst"))
		    << p.state();

		on_socket(p, with_action(argv, "d"), [&](Caller &c) {
			c.send_bytes("y");
			came = take_file(c, true);
			c.send_bytes("\r");
		});
		EXPECT_EQ(came, rst);
		EXPECT_TRUE(has(p.state(), "ended with exit status 1; it said: handle_proto: "
		                           "cancelled by the caller"))
		    << p.state();
		EXPECT_FALSE(has(p.state(), "Send done"));

		std::string trn = th::read_file(p.s.xfer + "/player1.trn");
		Seen up = on_socket(p, with_action(argv, "u"), [&](Caller &c) {
			if (!c.wait_for("READY\n"))
				return;
			c.send_bytes("FILE " + std::to_string(trn.size()) + "\n" + trn);
			c.wait_for("OK\n");
			c.send_bytes("\r\r");
		});
		EXPECT_TRUE(has(up.out, "Your TRN file was received OK.")) << th::show(up.out);
		EXPECT_EQ(th::read_file(p.s.game + "/player1.trn"), trn);

		Seen cancelled = on_socket(p, with_action(argv, "u"), [&](Caller &c) {
			if (!c.wait_for("READY\n"))
				return;
			c.send_bytes("CANCEL\n\r\r");
		});
		EXPECT_TRUE(has(cancelled.out, "The transfer did not complete: nothing was kept."));
		EXPECT_FALSE(th::exists(p.s.game + "/player1.trn"));
		EXPECT_EQ(bbs::entries(p.s.up), std::vector<std::string>{});

		// The program stops reading while the caller sends: ended after the
		// idle limit, each way.
		std::vector<std::string> stalled =
		    transfer_argv(p, by_handle, "stall", "stall", {"--transfer-idle", "2"});
		for (std::string action : {"d", "u"}) {
			SCOPED_TRACE(action);
			long long start = now_ms();
			Seen s = on_socket(p, with_action(stalled, action), [&](Caller &c) {
				c.send_bytes("y");
				if (!c.wait_for("READY\n"))
					return;
				c.send_bytes(std::string(100, 'z'));
				c.wait_for("did not complete");
				c.send_bytes("\r\r");
			});
			EXPECT_TRUE(
			    has(s.state, ": no byte moved for 2 seconds, " + shown + " was ended"))
			    << s.state;
			EXPECT_LT(now_ms() - start, 30000);
			EXPECT_FALSE(th::exists(p.s.game + "/player1.trn"));
		}
	}
}

// %h on a line that has no socket: refused, nothing started.
TEST(WineDoor, HandleCommandOnStandardStreamsIsRefused)
{
	Place p;
	ASSERT_EQ(p.s.door({"j"}, "A\r").status, 0);
	std::vector<std::string> argv = {WINE, ZENTARA_WIN};
	for (const auto &a : door_options(p, "Bob"))
		argv.push_back(a);
	for (const char *a :
	     {"--transfer", "protocol", "--send-command", "handle_proto send %h %f", "d"})
		argv.push_back(a);
	th::Run r = th::run(argv, p.s.root.path, "y\r");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(has(r.out, "The file transfer is not set up right, please inform sysop."));
	EXPECT_TRUE(has(bbs::log_text(p.s.log_path()),
	                "Transfer refused: --send-command \"handle_proto send %h %f\" names %h, "
	                "but the caller's line has no socket handle to hand over"));
}

namespace
{

// A BBS whose game directory has the stand-in game package beside it, for
// each platform's runner.
struct Played {
	bbs::System s;
	std::string linux_package = s.root / "linux", windows_package = s.root / "windows";
	Played()
	{
		th::make_dir(linux_package);
		th::make_dir(windows_package);
		th::install_standin(linux_package);
		for (const char *p : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"})
			th::write_file(windows_package + "/" + p,
			               th::read_file(WIN_BIN + "/tests/standin.exe"));
		s.defaults(2, 1);
		// The game package's first turn, as a sysop starts a game.
		EXPECT_EQ(th::run({linux_package + "/HOST.EXE", s.game}, linux_package, "",
		                  {"STANDIN_TIMESTAMP=01-01-200300:00:00"})
		              .status,
		          0);
	}
	th::Run door(bool windows, const std::string &who, const std::string &keys,
	             const std::string &action)
	{
		std::vector<std::string> argv = s.door_argv({action}, who);
		if (windows) {
			argv[0] = ZENTARA_WIN;
			argv.insert(argv.begin(), WINE);
		}
		return th::run(argv, s.root.path, keys, {}, 60);
	}
	th::Run pass(bool windows)
	{
		std::vector<std::string> env = {"STANDIN_TIMESTAMP=03-04-200509:30:00"};
		if (!windows)
			return th::run({th::turnwarden_exe(), s.game}, linux_package, "", env);
		return th::run({WINE, WIN_BIN + "/turnwarden.exe", s.game}, windows_package, "",
		               env);
	}
	// The caller's turn file for the present turn.
	void lay_turn(int race)
	{
		th::write_file(s.xfer + "/player" + std::to_string(race) + ".trn",
		               "ORDERS" + th::read_file(s.game + "/lastturn.hst") + "orders\n");
	}
};

const char *const RECORD_FILES[] = {"game.dat", "player.dat", "quit.dat", "lastturn.hst"};

} // namespace

// A game played across both: Linux doors and zentara.exe on one game
// directory, turnwarden and turnwarden.exe settling turns alternately; the
// callers see the same bytes and every record file is the all-Linux
// game's after each step.
TEST(WineDoor, AGameAcrossBothPlatformsLeavesTheLinuxGamesFiles)
{
	Played mixed, linux_only;
	struct Action {
		std::string who, keys, action; // empty who: a runner pass
		int turn_of;                   // a race whose turn file the caller has first, or 0
	};
	const Action game[] = {
	    {"Alice", "A\r", "j", 0}, {"Bob", "B\r", "j", 0}, {"Carol", "K\r", "j", 0},
	    {"Alice", "y", "d", 0},   {"Bob", "y", "d", 0},   {"Carol", "y", "d", 0},
	    {"Alice", "\r", "u", 1},  {"Bob", "\r", "u", 2},  {"", "", "", 0},
	    {"Alice", "y", "d", 0},   {"Bob", "y\r", "r", 0}, {"Alice", "\r", "u", 1},
	    {"", "", "", 0},          {"Bob", "", "j", 0},    {"Dave", "\r", "l", 0},
	    {"", "", "", 0},
	};
	int step = 0, passes = 0;
	for (const Action &a : game) {
		SCOPED_TRACE("step " + std::to_string(step) + " " + a.who + " " + a.action);
		bool windows = step++ % 2 == 1;
		if (a.who.empty()) {
			windows = passes++ % 2 == 1;
			th::Run m = mixed.pass(windows), l = linux_only.pass(false);
			EXPECT_EQ(m.status, l.status) << m.err;
			EXPECT_TRUE(bbs::same_bytes(m.out, l.out));
		} else {
			if (a.turn_of) {
				mixed.lay_turn(a.turn_of);
				linux_only.lay_turn(a.turn_of);
			}
			th::Run m = mixed.door(windows, a.who, a.keys, a.action);
			th::Run l = linux_only.door(false, a.who, a.keys, a.action);
			EXPECT_EQ(m.status, l.status) << m.err;
			// The paths differ between the two games: the same text with
			// the other's place.
			std::string want = l.out;
			for (size_t at;
			     (at = want.find(linux_only.s.root.path)) != std::string::npos;)
				want.replace(at, linux_only.s.root.path.size(), mixed.s.root.path);
			EXPECT_TRUE(bbs::same_bytes(m.out, want));
		}
		for (const char *f : RECORD_FILES) {
			std::string mp = mixed.s.game + "/" + f, lp = linux_only.s.game + "/" + f;
			ASSERT_EQ(th::exists(mp), th::exists(lp)) << f;
			if (th::exists(lp)) {
				EXPECT_EQ(th::show(th::read_file(mp)), th::show(th::read_file(lp)))
				    << f;
			}
		}
	}
	// The game went somewhere: turns were settled, Bob resigned after his
	// download (a quit.dat record) and came back bound to his race.
	EXPECT_EQ(th::read_file(linux_only.s.game + "/lastturn.hst"), "03-04-200509:30:00");
	std::string log = bbs::log_text(linux_only.s.log_path());
	for (const char *line : {"Send done: ", "player1.trn timestamp : 03-04-200509:30:00",
	                         "Bob has retired", "User is playing again as 'The Lizards'"})
		EXPECT_TRUE(has(log, line)) << line << "\n" << log;
	EXPECT_TRUE(th::exists(linux_only.s.game + "/quit.dat"));
}
