// File transfers over the caller's line with protocol programs: the real
// zentara program on one end of a line, lrzsz's rz and sz as the caller on
// the other. The line is a socket pair on the door's standard input and
// output, a loopback TCP socket handed over as --io socket:FD with telnet
// off, and the same with telnet on, where Python's telnet client plays the
// caller's terminal. Files must arrive byte for byte; cancels, hang-ups
// and stalls must end the transfer with nothing half kept.
#include "support/bbs.h"
#include "support/harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace
{

const std::string TS = "12-01-202613:45:07"; // the last run's timestamp
const std::string START = "in your terminal now";
const std::string PROMPT = "Press\x03 ENTER\x07 to continue";
const std::string NOT_FOUND = "\n\rCannot find uploaded TRN... aborted?";
const std::string RECEIVED_OK = "\n\n\rYour TRN file was received OK.";
// Long enough for a slow, sanitized build; a test that passes never waits it.
constexpr int LIMIT_MS = 120000;

// PTY: a pseudo-terminal on the door's standard input and output, the
// door run by a shell that holds the terminal as a BBS would.
enum class Line { STDIO, SOCKET, TELNET, PTY, CONNECT };
enum class Fault { NONE, CANCEL, HANG_UP, SILENT };

const char *fault_name(Fault f)
{
	return f == Fault::CANCEL ? "cancel" : f == Fault::HANG_UP ? "hangup" : "silent";
}

const char *line_name(Line l)
{
	return l == Line::STDIO     ? "stdio"
	       : l == Line::SOCKET  ? "socket"
	       : l == Line::CONNECT ? "connect"
	       : l == Line::TELNET  ? "telnet"
	                            : "pty";
}

long long now_ms()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int pidfd(pid_t pid)
{
	return (int)syscall(SYS_pidfd_open, pid, 0);
}

// Waits up to ms for pid to end; its status (128 + signal), or -1 after
// killing it when it did not end in time.
int wait_for(pid_t pid, int ms)
{
	int fd = pidfd(pid);
	struct pollfd p = {fd, POLLIN, 0};
	bool ended = fd >= 0 && poll(&p, 1, ms) == 1;
	if (fd >= 0)
		close(fd);
	if (!ended)
		kill(pid, SIGKILL);
	int status = 0;
	waitpid(pid, &status, 0);
	if (!ended)
		return -1;
	return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Spawns argv in cwd with the descriptor map (child fd, parent fd) and all
// else closed.
pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd,
            const std::vector<std::pair<int, int>> &fds)
{
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	for (auto [child, parent] : fds)
		posix_spawn_file_actions_adddup2(&fa, parent, child);
	int top = 0;
	for (auto f : fds)
		top = std::max(top, f.first);
	posix_spawn_file_actions_addclosefrom_np(&fa, top + 1);
	if (!cwd.empty())
		posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
	std::vector<char *> args;
	for (const auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	pid_t pid;
	int e = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	if (e != 0)
		throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(e));
	return pid;
}

// Spawns argv in cwd as the leader of a session of its own whose
// controlling terminal is tty, on its standard input and output; standard
// error goes to err.
pid_t spawn_on_terminal(const std::vector<std::string> &argv, const std::string &cwd,
                        const std::string &tty, int err)
{
	posix_spawn_file_actions_t fa;
	posix_spawnattr_t attr;
	posix_spawn_file_actions_init(&fa);
	posix_spawnattr_init(&attr);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
	// Opened after setsid: the first terminal a session leader opens
	// becomes its controlling one.
	posix_spawn_file_actions_addopen(&fa, 0, tty.c_str(), O_RDWR, 0);
	posix_spawn_file_actions_adddup2(&fa, 0, 1);
	posix_spawn_file_actions_adddup2(&fa, err, 2);
	posix_spawn_file_actions_addclosefrom_np(&fa, 3);
	posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
	std::vector<char *> args;
	for (const auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	pid_t pid;
	int e = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	posix_spawnattr_destroy(&attr);
	if (e != 0)
		throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(e));
	return pid;
}

int open_file(const std::string &path, int flags)
{
	int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
	if (fd < 0)
		throw std::runtime_error("cannot open " + path);
	return fd;
}

struct Outcome {
	std::string tty;        // PTY: the terminal's path
	int door = -1;          // the door's exit status
	int program = -1;       // the caller program's
	std::string transcript; // all the door sent, as the caller saw it
	bool binary = false;    // telnet: the door asked for BINARY
	std::string door_out, door_err;
};

// What the caller does: keys to type first, the protocol program to start
// once the door asks for it, and a fault after fault_after bytes of the
// file's direction went by. watch, when set, sees the transcript each time
// round (before Enter is pressed at a prompt) and may add keys.
struct Caller {
	std::vector<std::string> program;
	std::string keys;
	bool download = true;
	Fault fault = Fault::NONE;
	size_t fault_after = 64 * 1024;
	std::function<void(const Outcome &, std::string *to_door)> watch = nullptr;
};

// The caller's side of a stdio or socket line without telnet: relays
// between the line (t) and the caller program, and presses Enter at the
// door's prompt once the program is over.
void play_caller(int t, const Caller &c, const std::string &dir, Outcome *o)
{
	signal(SIGPIPE, SIG_IGN); // a door that is gone is seen at the read
	fcntl(t, F_SETFL, O_NONBLOCK);
	std::string to_program = "", to_door = c.keys;
	pid_t prog = -1;
	int in = -1, out = -1, prog_fd = -1;
	bool started = false, faulted = false, silent = false, pressed = false;
	size_t counted = 0, mark = std::string::npos;
	long long limit = now_ms() + LIMIT_MS;
	auto close_fd = [](int &fd) {
		if (fd >= 0)
			close(fd);
		fd = -1;
	};
	auto program_over = [&](int status) {
		o->program = status;
		prog = -1;
		close_fd(in);
		close_fd(out);
		close_fd(prog_fd);
	};
	while (t >= 0) {
		ASSERT_LT(now_ms(), limit) << "the door did not end; it sent:\n"
		                           << th::show(o->transcript);
		if (!started && o->transcript.find(START) != std::string::npos) {
			int p_in[2], p_out[2];
			ASSERT_EQ(pipe2(p_in, O_CLOEXEC), 0);
			ASSERT_EQ(pipe2(p_out, O_CLOEXEC), 0);
			int null = open_file("/dev/null", O_WRONLY);
			prog = spawn(c.program, dir, {{0, p_in[0]}, {1, p_out[1]}, {2, null}});
			close(null);
			close(p_in[0]);
			close(p_out[1]);
			in = p_in[1];
			out = p_out[0];
			fcntl(in, F_SETFL, O_NONBLOCK);
			prog_fd = pidfd(prog);
			mark = o->transcript.find(START) + START.size();
			to_program = o->transcript.substr(mark);
			started = true;
		}
		if (c.watch)
			c.watch(*o, &to_door);
		// Enter at the door's prompt after the transfer, once the program is
		// over (the prompt may come in before its end is seen), or at once
		// when the door started no transfer at all.
		size_t from = !started ? 0 : prog < 0 ? mark : std::string::npos;
		if (from != std::string::npos && !pressed &&
		    o->transcript.find(PROMPT, from) != std::string::npos) {
			to_door += "\r";
			pressed = true;
		}
		if (prog > 0 && !faulted && counted >= c.fault_after && c.fault != Fault::NONE) {
			faulted = true;
			if (c.fault == Fault::HANG_UP) {
				close_fd(t);
				kill(prog, SIGKILL);
				program_over(wait_for(prog, LIMIT_MS));
				break;
			}
			if (c.fault == Fault::CANCEL) {
				// The caller cancels as a terminal does: its protocol stops
				// and the terminal sends ZMODEM's abort sequence (ten CAN,
				// ten backspaces). lrzsz's own cancel on TERM is no help
				// here: its signal handler can hang on a lock it holds.
				kill(prog, SIGKILL);
				program_over(wait_for(prog, LIMIT_MS));
				silent = true;
				to_program.clear();
				to_door = std::string(10, '\x18') + std::string(10, '\x08');
			} else {
				kill(prog, SIGKILL); // nothing more comes from the caller
				program_over(wait_for(prog, LIMIT_MS));
				silent = true;
				to_door.clear();
				to_program.clear();
			}
		}
		struct pollfd fds[4];
		int n = 0;
		fds[n++] = {t, (short)(POLLIN | (to_door.empty() ? 0 : POLLOUT)), 0};
		int at_out = -1, at_in = -1, at_prog = -1;
		if (out >= 0) {
			at_out = n;
			fds[n++] = {out, POLLIN, 0};
		}
		if (in >= 0 && !to_program.empty()) {
			at_in = n;
			fds[n++] = {in, POLLOUT, 0};
		}
		if (prog_fd >= 0) {
			at_prog = n;
			fds[n++] = {prog_fd, POLLIN, 0};
		}
		int r = poll(fds, (nfds_t)n, (int)(limit - now_ms()));
		if (r < 0 && errno == EINTR)
			continue;
		char buf[65536];
		if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
			ssize_t got = read(t, buf, sizeof buf);
			if (got <= 0 && !(got < 0 && errno == EAGAIN)) {
				close_fd(t);
				break;
			}
			if (got > 0) {
				o->transcript.append(buf, (size_t)got);
				if (prog > 0 && !silent) {
					to_program.append(buf, (size_t)got);
					if (c.download)
						counted += (size_t)got;
				}
			}
		}
		if (t >= 0 && (fds[0].revents & POLLOUT)) {
			ssize_t w = write(t, to_door.data(), to_door.size());
			if (w > 0)
				to_door.erase(0, (size_t)w);
		}
		if (at_out >= 0 && fds[at_out].revents) {
			ssize_t got = read(out, buf, sizeof buf);
			if (got <= 0) {
				close_fd(out);
			} else {
				to_door.append(buf, (size_t)got);
				if (!c.download)
					counted += (size_t)got;
			}
		}
		if (at_in >= 0 && fds[at_in].revents) {
			ssize_t w = write(in, to_program.data(), to_program.size());
			if (w > 0)
				to_program.erase(0, (size_t)w);
			else if (w < 0 && errno != EAGAIN)
				close_fd(in);
		}
		if (at_prog >= 0 && fds[at_prog].revents && out < 0)
			program_over(wait_for(prog, LIMIT_MS));
		else if (at_prog >= 0 && fds[at_prog].revents && prog > 0) {
			// Ended: take what it still wrote, then call it over.
			ssize_t got;
			while ((got = read(out, buf, sizeof buf)) > 0)
				to_door.append(buf, (size_t)got);
			if (!to_door.empty()) {
				fcntl(t, F_SETFL, 0);
				(void)!write(t, to_door.data(), to_door.size());
				fcntl(t, F_SETFL, O_NONBLOCK);
				to_door.clear();
			}
			program_over(wait_for(prog, LIMIT_MS));
		}
	}
	if (prog > 0) {
		// The door is gone: the program gets the rest of what it sent and
		// the end of its input, and ends on its own.
		fcntl(in, F_SETFL, 0);
		if (!to_program.empty())
			(void)!write(in, to_program.data(), to_program.size());
		close_fd(in);
		char buf[4096];
		struct pollfd p = {out, POLLIN, 0};
		while (out >= 0 && poll(&p, 1, LIMIT_MS) == 1 && read(out, buf, sizeof buf) > 0)
			;
		program_over(wait_for(prog, LIMIT_MS));
	}
	if (t >= 0)
		close(t);
}

// A loopback listener and its port.
int listener(int *port)
{
	int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (l < 0 || bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0)
		throw std::runtime_error("cannot listen on the loopback");
	socklen_t len = sizeof a;
	getsockname(l, (struct sockaddr *)&a, &len);
	*port = ntohs(a.sin_port);
	return l;
}

int accept_one(int l)
{
	struct pollfd p = {l, POLLIN, 0};
	if (poll(&p, 1, LIMIT_MS) != 1)
		throw std::runtime_error("no connection came");
	int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
	if (s < 0)
		throw std::runtime_error("accept failed");
	return s;
}

int connect_to(int port)
{
	int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons((uint16_t)port);
	if (c < 0 || connect(c, (struct sockaddr *)&a, sizeof a) != 0)
		throw std::runtime_error("cannot connect to the loopback");
	return c;
}

// A BBS where Bob holds race 1 of a running game and has downloaded before
// (so the door asks nothing before a transfer); the caller's files are in
// caller/.
struct Bbs : bbs::System {
	std::string caller;

	Bbs() : caller(root / "caller")
	{
		th::make_dir(caller);
		th::Slot bob;
		bob.name = "Bob";
		bob.autoplay = 0;
		bob.rst_count = 1;
		bob.rst_taken = 1;
		th::write_file(game + "/player.dat", th::slots_bytes({bob}));
		th::write_file(game + "/game.dat", th::game_bytes(2, 1, 3));
		th::write_file(game + "/lastturn.hst", TS);
	}

	std::string rst() const
	{
		return game + "/player1.rst";
	}

	// Runs the door with param over the line l, the caller doing c.
	Outcome door(Line l, const std::string &param, const Caller &c,
	             const std::vector<std::string> &options = {}) const
	{
		std::vector<std::string> argv = {
		    th::zentara_exe(), "--colour", "raw",        "--system-dir", sys,
		    "--user",          "Bob",      "--transfer", "protocol"};
		argv.insert(argv.end(), options.begin(), options.end());
		Outcome o;
		int err = open_file(root / "door.err", O_WRONLY | O_CREAT | O_TRUNC);
		int out = open_file(root / "door.out", O_WRONLY | O_CREAT | O_TRUNC);
		int null = open_file("/dev/null", O_RDONLY);
		pid_t door = -1, python = -1;
		int t = -1;
		if (l == Line::PTY) {
			t = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
			char name[256];
			if (t < 0 || grantpt(t) != 0 || unlockpt(t) != 0 ||
			    ptsname_r(t, name, sizeof name) != 0)
				throw std::runtime_error("cannot open a pseudo-terminal");
			o.tty = name;
			argv.push_back(param);
			// The shell notes the terminal's settings before and after the
			// door, which it runs with the terminal as its line.
			std::vector<std::string> sh = {
			    "/bin/sh",
			    "-c",
			    "b=$1 a=$2; shift 2; stty -a > \"$b\"; \"$@\"; s=$?; stty -a > \"$a\"; "
			    "exit $s",
			    "sh",
			    root / "before.stty",
			    root / "after.stty"};
			sh.insert(sh.end(), argv.begin(), argv.end());
			door = spawn_on_terminal(sh, root.path, name, err);
		} else if (l == Line::STDIO) {
			int sv[2];
			if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
				throw std::runtime_error("socketpair failed");
			argv.push_back(param);
			door = spawn(argv, root.path, {{0, sv[0]}, {1, sv[0]}, {2, err}});
			close(sv[0]);
			t = sv[1];
		} else if (l == Line::CONNECT) {
			// The door dials the BBS's port; the BBS owns telnet there.
			int port;
			int lsn = listener(&port);
			argv.insert(argv.end(),
			            {"--io", "connect:127.0.0.1:" + std::to_string(port)});
			argv.push_back(param);
			door = spawn(argv, root.path, {{0, null}, {1, out}, {2, err}});
			t = accept_one(lsn);
			close(lsn);
		} else {
			int port;
			int lsn = listener(&port);
			if (l == Line::SOCKET) {
				t = connect_to(port);
			} else {
				std::vector<std::string> py = {"/usr/bin/python3", TELNET_CALLER};
				if (c.fault != Fault::NONE)
					py.insert(py.end(), {"--fault", fault_name(c.fault),
					                     c.download ? "download" : "upload",
					                     std::to_string(c.fault_after)});
				py.insert(py.end(), {std::to_string(port), caller,
				                     root / "transcript", c.keys});
				py.insert(py.end(), c.program.begin(), c.program.end());
				int said =
				    open_file(root / "python.out", O_WRONLY | O_CREAT | O_TRUNC);
				python = spawn(py, "", {{0, null}, {1, said}, {2, err}});
				close(said);
			}
			int s = accept_one(lsn);
			close(lsn);
			argv.insert(argv.end(), {"--io", "socket:3"});
			if (l == Line::SOCKET)
				argv.insert(argv.end(), {"--telnet", "off"});
			argv.push_back(param);
			door = spawn(argv, root.path, {{0, null}, {1, out}, {2, err}, {3, s}});
			close(s);
		}
		close(err);
		close(out);
		close(null);
		if (python > 0) {
			int st = wait_for(python, LIMIT_MS);
			EXPECT_EQ(st, 0) << th::read_file(root / "door.err");
			std::string said = th::read_file(root / "python.out");
			o.binary = said.find("binary yes") != std::string::npos;
			size_t at = said.find(" program ");
			if (at != std::string::npos)
				o.program = atoi(said.c_str() + at + 9);
			o.transcript = th::exists(root / "transcript")
			                   ? th::read_file(root / "transcript")
			                   : "";
		} else {
			play_caller(t, c, caller, &o);
		}
		o.door = wait_for(door, LIMIT_MS);
		o.door_out = th::read_file(root / "door.out");
		o.door_err = th::read_file(root / "door.err");
		return o;
	}

	std::string log() const
	{
		return bbs::log_text(log_path());
	}
};

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// The processes, zombies aside, that work in the test's directory root or
// name it on their command line, as "PID COMMAND LINE". Once a run is over
// there is none: neither the door's protocol program nor a child of it, nor
// the caller's program.
// A file of /proc, or less of it (or nothing) when the process ends while
// it is read.
std::string proc_text(const std::string &path)
{
	std::string text;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return text;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		text.append(buf, (size_t)n);
	close(fd);
	return text;
}

std::vector<std::string> left_running(const std::string &root)
{
	std::vector<std::string> found;
	DIR *d = opendir("/proc");
	if (!d)
		throw std::runtime_error("cannot read /proc");
	while (struct dirent *e = readdir(d)) {
		char *end;
		long pid = strtol(e->d_name, &end, 10);
		if (*end != '\0' || pid <= 0 || pid == getpid())
			continue;
		std::string proc = std::string("/proc/") + e->d_name;
		std::string text = proc_text(proc + "/stat");
		size_t paren = text.rfind(')');
		if (paren == std::string::npos || paren + 2 >= text.size() ||
		    text[paren + 2] == 'Z')
			continue;
		char cwd[PATH_MAX];
		ssize_t n = readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
		std::string in = n > 0 ? std::string(cwd, (size_t)n) : "";
		std::string line = proc_text(proc + "/cmdline");
		for (auto &ch : line)
			if (ch == '\0')
				ch = ' ';
		if (in.compare(0, root.size(), root) == 0 || line.find(root) != std::string::npos)
			found.push_back(std::string(e->d_name) + " " + line);
	}
	closedir(d);
	return found;
}

// The upload directory holds nothing, no private directory either.
void upload_dir_empty(const Bbs &b)
{
	EXPECT_EQ(bbs::entries(b.up), std::vector<std::string>{});
}

std::string repeat(const std::string &s, size_t times)
{
	std::string r;
	for (size_t i = 0; i < times; i++)
		r += s;
	return r;
}

// 1 MiB that does not repeat (a fixed linear congruential sequence).
std::string mebibyte()
{
	std::string r(1 << 20, '\0');
	uint32_t x = 12345;
	for (auto &ch : r) {
		x = x * 1103515245u + 12345u;
		ch = (char)(x >> 24);
	}
	return r;
}

std::string every_byte()
{
	std::string r;
	for (int k = 0; k < 16; k++)
		for (int i = 0; i < 256; i++)
			r += (char)(k % 2 ? 255 - i : i);
	return r;
}

struct Content {
	const char *what;
	std::string bytes;
};

const std::vector<Content> &contents()
{
	static const std::vector<Content> c = {
	    {"every byte value", every_byte()},
	    {"long runs of 0xFF", std::string(40000, '\xff') + "x" + std::string(3000, '\xff') +
	                              repeat("\xff\xfa\x1f\xff\xf0\xff\xff", 500)},
	    {"CAN bytes", repeat("\x18", 5000) + repeat("\x18\x18\x18\x18\x18\x08\x08", 300) +
	                      repeat("**\x18"
	                             "B00",
	                             200)},
	    {"XON and XOFF", repeat(std::string("\x11\x13\x91\x93\x10\x90", 6), 2000)},
	    {"CR NUL and CR LF", repeat(std::string("\r\0", 2), 3000) + repeat("\r\n", 3000) +
	                             repeat(std::string("a\r\0\r\n\r@\r", 8), 500) + "\r"},
	    {"1 MiB", mebibyte()},
	};
	return c;
}

const Caller RECEIVE = {{"rz", "--binary", "--quiet"}, "", true};

Caller send_file(const std::string &name)
{
	return {{"sz", "--binary", "--quiet", name}, "", false};
}

class Transfer : public ::testing::TestWithParam<Line>
{
};

TEST_P(Transfer, DownloadArrivesByteForByte)
{
	for (const auto &c : contents()) {
		SCOPED_TRACE(c.what);
		Bbs b;
		th::write_file(b.rst(), c.bytes);
		Outcome o = b.door(GetParam(), "d", RECEIVE);
		EXPECT_EQ(o.door, 0) << o.door_err;
		EXPECT_EQ(o.program, 0);
		// ZMODEM passes a telnet line only in BINARY.
		EXPECT_EQ(o.binary, GetParam() == Line::TELNET);
		ASSERT_TRUE(th::exists(b.caller + "/player1.rst"));
		EXPECT_TRUE(bbs::same_bytes(th::read_file(b.caller + "/player1.rst"), c.bytes));
		std::string size = std::to_string(c.bytes.size());
		EXPECT_TRUE(has(o.transcript,
		                "\n\rSending player1.rst (" + size + " bytes) by ZMODEM.\n\r"));
		EXPECT_TRUE(has(o.transcript, "\n\rplayer1.rst was sent.\n\r"));
		EXPECT_TRUE(has(b.log(), "Send done: " + b.rst() + ", " + size + " bytes\n"));
		EXPECT_EQ(o.door_out, "");
	}
}

TEST_P(Transfer, UploadArrivesByteForByte)
{
	for (const auto &c : contents()) {
		SCOPED_TRACE(c.what);
		Bbs b;
		std::string turn = "ORDERS" + TS + c.bytes;
		th::write_file(b.caller + "/player1.trn", turn);
		Outcome o = b.door(GetParam(), "u", send_file("player1.trn"));
		EXPECT_EQ(o.door, 0) << o.door_err;
		EXPECT_EQ(o.program, 0);
		// ZMODEM passes a telnet line only in BINARY.
		EXPECT_EQ(o.binary, GetParam() == Line::TELNET);
		ASSERT_TRUE(th::exists(b.game + "/player1.trn"));
		EXPECT_TRUE(bbs::same_bytes(th::read_file(b.game + "/player1.trn"), turn));
		std::string size = std::to_string(turn.size());
		EXPECT_TRUE(has(o.transcript, "\n\rReady to receive player1.trn.\n\r"));
		EXPECT_TRUE(
		    has(o.transcript, "\n\rReceived player1.trn (" + size + " bytes).\n\r"));
		EXPECT_TRUE(has(o.transcript, RECEIVED_OK));
		EXPECT_TRUE(has(b.log(), "Receive done: player1.trn, " + size + " bytes, into " +
		                             b.up + "\n"));
		upload_dir_empty(b);
	}
}

TEST_P(Transfer, EmptyFilesArrive)
{
	{
		Bbs b;
		th::write_file(b.rst(), "");
		Outcome o = b.door(GetParam(), "d", RECEIVE);
		EXPECT_EQ(o.door, 0) << o.door_err;
		ASSERT_TRUE(th::exists(b.caller + "/player1.rst"));
		EXPECT_EQ(th::read_file(b.caller + "/player1.rst"), "");
		EXPECT_TRUE(has(b.log(), "Send done: " + b.rst() + ", 0 bytes\n"));
	}
	{
		// An empty turn file holds no timestamp: it arrives, and is stale.
		Bbs b;
		th::write_file(b.caller + "/player1.trn", "");
		Outcome o = b.door(GetParam(), "u", send_file("player1.trn"));
		EXPECT_EQ(o.door, 0) << o.door_err;
		EXPECT_TRUE(
		    has(b.log(), "Receive done: player1.trn, 0 bytes, into " + b.up + "\n"));
		EXPECT_TRUE(has(b.log(), "Uploaded TRN is STALE!\n"));
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		upload_dir_empty(b);
	}
}

INSTANTIATE_TEST_SUITE_P(Lines, Transfer,
                         ::testing::Values(Line::STDIO, Line::SOCKET, Line::TELNET, Line::CONNECT),
                         [](const auto &info) { return std::string(line_name(info.param)); });

// A 1 MiB result file and turn file, and a caller who moves one of them
// and fails on the way.
Caller faulty(const Bbs &b, bool download, Fault fault)
{
	th::write_file(b.rst(), mebibyte());
	th::write_file(b.caller + "/player1.trn", "ORDERS" + TS + mebibyte());
	Caller c = download ? RECEIVE : send_file("player1.trn");
	c.fault = fault;
	return c;
}

// The faults, on every line: nothing partial is kept, the log says why, and
// no program of the transfer is left running.
class Faults : public ::testing::TestWithParam<Line>
{
};

TEST_P(Faults, CallerCancelsDownload)
{
	Bbs b;
	th::write_file(b.rst(), mebibyte());
	Caller c = RECEIVE;
	c.fault = Fault::CANCEL;
	Outcome o = b.door(GetParam(), "d", c);
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(
	    has(o.transcript, "\n\rThe transfer did not complete: player1.rst was not sent.\n\r"));
	EXPECT_TRUE(has(b.log(), "Send failed: " + b.rst() + ": sz ended with exit status "));
	EXPECT_FALSE(has(b.log(), "Send done"));
	EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
}

TEST_P(Faults, CallerCancelsUpload)
{
	Bbs b;
	th::write_file(b.caller + "/player1.trn", "ORDERS" + TS + mebibyte());
	Caller c = send_file("player1.trn");
	c.fault = Fault::CANCEL;
	std::string before = th::read_file(b.game + "/player.dat");
	Outcome o = b.door(GetParam(), "u", c);
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(has(o.transcript, "\n\rThe transfer did not complete: nothing was kept.\n\r"));
	EXPECT_TRUE(has(o.transcript, NOT_FOUND)) << b.log();
	EXPECT_TRUE(has(b.log(), "Receive failed: player1.trn: rz ended with exit status "));
	EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
	EXPECT_EQ(th::read_file(b.game + "/player.dat"), before);
	upload_dir_empty(b);
	EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
}

TEST_P(Faults, CallerHangsUpMidTransfer)
{
	for (bool download : {true, false}) {
		SCOPED_TRACE(download ? "download" : "upload");
		Bbs b;
		Caller c = faulty(b, download, Fault::HANG_UP);
		std::string before = th::read_file(b.game + "/player.dat");
		Outcome o = b.door(GetParam(), download ? "d" : "u", c);
		EXPECT_EQ(o.door, 0) << o.door_err;
		std::string what =
		    download ? "Send failed: " + b.rst() : "Receive failed: player1.trn";
		EXPECT_TRUE(has(b.log(), what + ": the caller hung up, " +
		                             (download ? "sz" : "rz") +
		                             " was ended\nCaller hung up during a transfer.\n"))
		    << b.log();
		EXPECT_EQ(th::read_file(b.game + "/player.dat"), before);
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		upload_dir_empty(b);
		EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
	}
}

TEST_P(Faults, SilentCallerHitsTheStallLimit)
{
	for (bool download : {true, false}) {
		SCOPED_TRACE(download ? "download" : "upload");
		Bbs b;
		Caller c = faulty(b, download, Fault::SILENT);
		Outcome o = b.door(GetParam(), download ? "d" : "u", c, {"--transfer-idle", "1"});
		EXPECT_EQ(o.door, 0) << o.door_err;
		std::string what =
		    download ? "Send failed: " + b.rst() : "Receive failed: player1.trn";
		EXPECT_TRUE(has(b.log(), what + ": no byte moved for 1 seconds, " +
		                             (download ? "sz" : "rz") + " was ended"))
		    << b.log();
		if (!download) {
			EXPECT_TRUE(has(o.transcript, NOT_FOUND));
		}
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		upload_dir_empty(b);
		EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
	}
}

INSTANTIATE_TEST_SUITE_P(Lines, Faults, ::testing::Values(Line::STDIO, Line::SOCKET, Line::TELNET),
                         [](const auto &info) { return std::string(line_name(info.param)); });

// What arrives under which name, over the socket pair and over telnet.
TEST(ReceivedNames, OnlyTheExpectedNameIsKept)
{
	const std::string turn = "ORDERS" + TS + "orders\r\n";
	struct Case {
		const char *what;
		std::vector<std::string> sent; // the caller's files, all holding turn
		std::string waiting;           // a file waiting in the upload directory
		bool kept;
		std::string log, shown;
	} cases[] = {
	    {"the expected name",
	     {"player1.trn"},
	     "",
	     true,
	     "Receive done: player1.trn, 32 bytes",
	     "Received player1.trn (32 bytes)."},
	    {"the name in upper case",
	     {"PLAYER1.TRN"},
	     "",
	     true,
	     "Receive done: player1.trn, 32 bytes, into UP, sent as PLAYER1.TRN",
	     "Received player1.trn (32 bytes)."},
	    {"a wrong name",
	     {"player2.trn"},
	     "",
	     false,
	     "Receive failed: the caller sent player2.trn, not player1.trn; it was not kept",
	     "You sent player2.trn, but the file must be named player1.trn: it was not kept."},
	    {"the turn file and another",
	     {"player1.trn", "extra.bin"},
	     "",
	     true,
	     "Receive: 1 other files that came along were removed, extra.bin first",
	     "Received player1.trn (32 bytes)."},
	    {"over a stale file waiting",
	     {"player1.trn"},
	     "ORDERS" + TS + "old orders",
	     true,
	     "Receive done: player1.trn, 32 bytes",
	     "Received player1.trn (32 bytes)."},
	};
	for (Line line : {Line::STDIO, Line::TELNET})
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(line_name(line)) + ": " + c.what);
			Bbs b;
			for (const auto &name : c.sent)
				th::write_file(b.caller + "/" + name, turn);
			if (!c.waiting.empty())
				th::write_file(b.up + "/player1.trn", c.waiting);
			Caller caller = send_file("");
			caller.program.pop_back();
			caller.program.insert(caller.program.end(), c.sent.begin(), c.sent.end());
			Outcome o = b.door(line, "u", caller);
			EXPECT_EQ(o.door, 0) << o.door_err;
			std::string log = c.log;
			if (log.find("UP") != std::string::npos)
				log.replace(log.find("UP"), 2, b.up);
			EXPECT_TRUE(has(b.log(), log)) << b.log();
			EXPECT_TRUE(has(o.transcript, "\n\r" + c.shown + "\n\r"));
			if (c.kept) {
				EXPECT_EQ(th::read_file(b.game + "/player1.trn"), turn);
				EXPECT_TRUE(has(o.transcript, RECEIVED_OK));
			} else {
				EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
				EXPECT_TRUE(has(o.transcript, NOT_FOUND));
			}
			upload_dir_empty(b);
		}
}

// A file already waiting still counts when the transfer brings nothing, as
// with the door's local copy.
TEST(ReceivedNames, WaitingFileCountsWhenNothingArrives)
{
	Bbs b;
	const std::string waiting = "ORDERS" + TS + "waiting orders";
	th::write_file(b.up + "/player1.trn", waiting);
	th::write_file(b.caller + "/player1.trn", "ORDERS" + TS + mebibyte());
	Caller c = send_file("player1.trn");
	c.fault = Fault::CANCEL;
	Outcome o = b.door(Line::STDIO, "u", c);
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_EQ(th::read_file(b.game + "/player1.trn"), waiting);
	upload_dir_empty(b);
}

// The settings of the terminal at path, as `stty -a` shows them.
std::string stty_of(const std::string &path)
{
	th::Run r = th::run({"/bin/stty", "-a", "-F", path});
	if (r.status != 0)
		throw std::runtime_error("stty -a -F " + path + ": " + r.err);
	return r.out;
}

// A transfer on a terminal line, with lrzsz as the caller on the other
// side of a pseudo-terminal: the terminal's settings after the door are
// those before it, and while the door waits for a key after the transfer
// (done or failed) they are those of its key wait before any transfer,
// not the transfer's own. The settings are read with stty at four points:
// by the shell before and after the door, and by the test while the door
// waits (first at the question before a first download, then at the
// Enter prompt after the transfer).
TEST(TerminalLine, SettingsAsBeforeAfterTheTransfer)
{
	const std::string file = every_byte() + contents()[3].bytes; // XON and XOFF too
	struct Case {
		const char *what;
		bool download;
		Fault fault;
		bool done;
		bool waits_after; // the door waits for Enter after the transfer
	} cases[] = {
	    {"a first download", true, Fault::NONE, true, false}, // the run ends there
	    {"an upload", false, Fault::NONE, true, true},
	    {"a cancelled download", true, Fault::CANCEL, false, true},
	    {"an upload that stalls", false, Fault::SILENT, false, true},
	};
	std::string door_wait; // the key wait before any transfer, from the first case
	std::string cooked;    // the settings before the first door
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Bbs b;
		std::string turn = "ORDERS" + TS + file;
		th::write_file(b.rst(), c.fault == Fault::NONE ? file : mebibyte());
		th::write_file(b.caller + "/player1.trn",
		               c.fault == Fault::NONE ? turn : turn + mebibyte());
		if (c.download) {
			// Bob's first download: the door asks before it sends.
			th::Slot bob;
			bob.name = "Bob";
			bob.autoplay = 0;
			th::write_file(b.game + "/player.dat", th::slots_bytes({bob}));
		}
		Caller caller = c.download ? RECEIVE : send_file("player1.trn");
		caller.fault = c.fault;
		std::string at_question, at_prompt;
		caller.watch = [&](const Outcome &o, std::string *to_door) {
			size_t start = o.transcript.find(START);
			if (at_question.empty() && start == std::string::npos &&
			    has(o.transcript, "receive this RST? (y/n) :")) {
				at_question = stty_of(o.tty);
				*to_door += "y";
			}
			if (at_prompt.empty() && start != std::string::npos &&
			    o.transcript.find(PROMPT, start) != std::string::npos)
				at_prompt = stty_of(o.tty);
		};
		std::vector<std::string> options;
		if (c.fault == Fault::SILENT)
			options = {"--transfer-idle", "1"};
		Outcome o = b.door(Line::PTY, c.download ? "d" : "u", caller, options);
		EXPECT_EQ(o.door, 0) << o.door_err;
		if (c.done) {
			EXPECT_EQ(o.program, 0);
			if (c.download)
				EXPECT_TRUE(bbs::same_bytes(
				    th::read_file(b.caller + "/player1.rst"), file));
			else
				EXPECT_TRUE(
				    bbs::same_bytes(th::read_file(b.game + "/player1.trn"), turn));
		} else {
			EXPECT_TRUE(has(b.log(), c.download ? "Send failed: " : "Receive failed: "))
			    << b.log();
			EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		}
		std::string before = th::read_file(b.root / "before.stty");
		std::string after = th::read_file(b.root / "after.stty");
		EXPECT_EQ(after, before);
		if (cooked.empty())
			cooked = before;
		EXPECT_EQ(before, cooked) << "a fresh terminal differs from the first";
		// The door's key wait is not the terminal as it found it.
		EXPECT_TRUE(has(before, " icanon ") && has(before, " echo ")) << before;
		if (c.download) {
			ASSERT_FALSE(at_question.empty()) << "the door did not ask";
			if (door_wait.empty())
				door_wait = at_question;
			EXPECT_EQ(at_question, door_wait);
		}
		EXPECT_TRUE(has(door_wait, " -icanon ") && has(door_wait, " -echo ")) << door_wait;
		std::string end =
		    o.transcript.substr(o.transcript.size() > 300 ? o.transcript.size() - 300 : 0);
		EXPECT_EQ(at_prompt.empty(), !c.waits_after) << th::show(end);
		if (c.waits_after) {
			EXPECT_EQ(at_prompt, door_wait);
		}
		upload_dir_empty(b);
	}
}

// A door killed by SIGKILL in the middle of an upload leaves its private
// directory behind, with the partial file; the next upload removes that,
// and nothing that only looks like it.
TEST(Leftovers, NextUploadRemovesWhatAKilledDoorLeft)
{
	Bbs b;
	const std::string turn = "ORDERS" + TS + "orders\r\n";
	th::write_file(b.caller + "/player1.trn", turn);
	// The receiving program writes part of the file and kills the door.
	std::string killer = b.root / "killer.sh";
	th::write_file(killer, "#!/bin/sh\nprintf ORDERS > player1.trn\nexec kill -KILL $PPID\n");
	chmod(killer.c_str(), 0755);
	Outcome o =
	    b.door(Line::STDIO, "u", send_file("player1.trn"), {"--receive-command", killer});
	EXPECT_EQ(o.door, 128 + SIGKILL) << o.door_err;
	std::vector<std::string> left = bbs::entries(b.up);
	ASSERT_EQ(left.size(), 1u);
	ASSERT_EQ(left[0].compare(0, 17, ".zentara-receive-"), 0) << left[0];
	std::string leftover = b.up + "/" + left[0];
	EXPECT_EQ(th::read_file(leftover + "/player1.trn"), "ORDERS");

	// Beside it, things that are not to be touched.
	enum Kind { DIR, FILE, LINK };
	struct Other {
		const char *name;
		Kind kind;
		mode_t mode;
		bool old;
		bool locked; // by a door still at work (here: the test)
	} others[] = {
	    {".zentara-receive-fresh1", DIR, 0700, false, false}, // too new: maybe just made
	    {".zentara-receive-held12", DIR, 0700, true, true},
	    {".zentara-receive-abc12", DIR, 0700, true, false},   // five letters
	    {".zentara-receive-abc1234", DIR, 0700, true, false}, // seven
	    {".zentara-receive-ab_123", DIR, 0700, true, false},  // not a letter or digit
	    {"zentara-receive-abc123", DIR, 0700, true, false},   // no dot
	    {".zentara-receive-mode75", DIR, 0755, true, false},  // not the door's mode
	    {".zentara-receive-file12", FILE, 0700, true, false},
	    {".zentara-receive-link12", LINK, 0, true, false},
	};
	std::string outside = b.root / "outside";
	th::make_dir(outside);
	th::write_file(outside + "/keep", "kept");
	struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
	std::vector<int> locks;
	std::vector<std::string> want = {"player1.trn"};
	for (const auto &k : others) {
		std::string path = b.up + "/" + k.name;
		if (k.kind == DIR) {
			ASSERT_EQ(mkdir(path.c_str(), k.mode), 0) << path;
			ASSERT_EQ(chmod(path.c_str(), k.mode), 0);
			th::write_file(path + "/inside", "kept");
		} else if (k.kind == FILE) {
			th::write_file(path, "kept");
			ASSERT_EQ(chmod(path.c_str(), k.mode), 0);
		} else {
			ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
		}
		if (k.old) {
			ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW),
			          0);
		}
		if (k.locked) {
			int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
			locks.push_back(fd);
		}
		want.push_back(k.name);
	}
	ASSERT_EQ(utimensat(AT_FDCWD, leftover.c_str(), hour_ago, 0), 0);

	o = b.door(Line::STDIO, "u", send_file("player1.trn"));
	for (int fd : locks)
		close(fd);
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_EQ(th::read_file(b.game + "/player1.trn"), turn);
	EXPECT_TRUE(has(b.log(), "Receive: removed the private directories of 1 earlier uploads "
	                         "that did not end from " +
	                             b.up + ", " + left[0] + " first\n"))
	    << b.log();
	EXPECT_FALSE(th::exists(leftover));
	std::vector<std::string> now = bbs::entries(b.up);
	std::sort(now.begin(), now.end());
	std::sort(want.begin(), want.end());
	want.erase(std::find(want.begin(), want.end(), "player1.trn"));
	EXPECT_EQ(now, want);
	for (const auto &k : others) {
		if (k.kind == DIR) {
			EXPECT_EQ(th::read_file(b.up + "/" + k.name + "/inside"), "kept") << k.name;
		}
	}
	EXPECT_EQ(th::read_file(outside + "/keep"), "kept");
}

TEST(SendCommand, MissingResultFileStartsNoProgram)
{
	Bbs b;
	std::string marker = b.root / "started";
	Outcome o =
	    b.door(Line::STDIO, "d", RECEIVE, {"--send-command", "touch " + marker + " %f"});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_FALSE(th::exists(marker));
	EXPECT_TRUE(has(b.log(), "Send refused: " + b.rst() +
	                             ": No such file or directory; no transfer started\n"));
	EXPECT_TRUE(has(o.transcript, "\n\rplayer1.rst is not there to be sent.\n\r"));
	EXPECT_FALSE(has(o.transcript, START));
}

// The command's words: %f inside a word, blanks between words, and a
// program that cannot be started.
TEST(SendCommand, WordsAndFile)
{
	Bbs b;
	th::write_file(b.rst(), "result");
	std::string copy = b.root / "copy";
	// Blanks and tabs around and between words; %% is one '%'.
	Outcome o = b.door(Line::STDIO, "d", RECEIVE,
	                   {"--send-command", "  cp\t--no-clobber  %f   " + copy + "%%  "});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_EQ(th::read_file(copy + "%"), "result");
	EXPECT_TRUE(has(b.log(), "Send done: " + b.rst() + ", 6 bytes\n"));

	Bbs n;
	th::write_file(n.rst(), "result");
	o = n.door(Line::STDIO, "d", RECEIVE, {"--send-command", "no-such-program-here %f"});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(has(n.log(), "Send failed: " + n.rst() +
	                             ": cannot start no-such-program-here: No such file or "
	                             "directory\n"))
	    << n.log();
	EXPECT_TRUE(has(o.transcript, "The transfer did not complete: player1.rst was not sent."));
}

// The caller is told ZMODEM only when the command runs lrzsz with ZMODEM
// asked for, as the defaults do; another command gets lines that name no
// protocol. The programs here are stand-ins under lrzsz's names that move
// nothing, so only the lines are looked at.
TEST(SendCommand, ProtocolNamedOnlyForZmodem)
{
	struct Case {
		const char *program; // a stand-in by this name in bin/
		const char *words;
		bool download;
		bool zmodem;
	} cases[] = {
	    {"sz", " --zmodem --binary %f", true, true},
	    {"sz", " -Z %f", true, true},
	    {"lsz", " --zmodem %f", true, true},
	    {"sz", " --binary %f", true, false}, // ZMODEM not asked for
	    {"sz", " --zmodem --xmodem %f", true, false},
	    {"sz", " -X %f", true, false},
	    {"sz", " --ymodem %f", true, false},
	    {"ksend", " --zmodem %f", true, false}, // not lrzsz
	    {"rz", " --zmodem --binary", false, true},
	    {"lrz", " -Z", false, true},
	    {"rz", " --xmodem %f", false, false},
	    {"rx", " %f", false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.program) + c.words);
		Bbs b;
		th::write_file(b.rst(), "result");
		std::string bin = b.root / "bin";
		th::make_dir(bin);
		std::string program = bin + "/" + c.program;
		th::write_file(program, "#!/bin/sh\nexit 0\n");
		chmod(program.c_str(), 0755);
		Caller nothing = {{"true"}, "", c.download};
		Outcome o = b.door(
		    Line::STDIO, c.download ? "d" : "u", nothing,
		    {c.download ? "--send-command" : "--receive-command", program + c.words});
		EXPECT_EQ(o.door, 0) << o.door_err;
		std::string lines =
		    c.download ? c.zmodem
		                     ? "\n\rSending player1.rst (6 bytes) by ZMODEM.\n\r"
		                       "Start the ZMODEM download in your terminal now, if it does "
		                       "not start by itself.\n\r"
		                     : "\n\rSending player1.rst (6 bytes).\n\r"
		                       "Start the download in your terminal now, if it does not "
		                       "start by itself.\n\r"
		    : c.zmodem ? "\n\rReady to receive player1.trn.\n\r"
		                 "Start the ZMODEM upload of player1.trn in your terminal now.\n\r"
		               : "\n\rReady to receive player1.trn.\n\r"
		                 "Start the upload of player1.trn in your terminal now.\n\r";
		EXPECT_TRUE(has(o.transcript, lines)) << th::show(o.transcript);
		EXPECT_EQ(has(o.transcript, "ZMODEM"), c.zmodem);
	}
}

// The protocol program gets pipes, never the caller's socket.
TEST(SendCommand, ProgramNeverGetsTheSocket)
{
	Bbs b;
	th::write_file(b.rst(), "result");
	Outcome o =
	    b.door(Line::SOCKET, "d", RECEIVE, {"--send-command", "ls -l /proc/self/fd/ %f"});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(has(o.transcript, "pipe:")) << o.transcript;
	EXPECT_FALSE(has(o.transcript, "socket:")) << o.transcript;
}

// A stalled program's children end with it.
TEST(SendCommand, StallEndsTheProgramAndItsChildren)
{
	Bbs b;
	th::write_file(b.rst(), "result");
	std::string script = b.root / "hang.sh", pids = b.root / "pids";
	th::write_file(script, "#!/bin/sh\nsleep 1000 &\necho $! > " + pids + "\nsleep 1000\n");
	chmod(script.c_str(), 0755);
	Outcome o = b.door(Line::STDIO, "d", RECEIVE,
	                   {"--send-command", script + " %f", "--transfer-idle", "1"});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(has(b.log(), ": no byte moved for 1 seconds, " + script + " was ended\n"));
	pid_t child = atoi(th::read_file(pids).c_str());
	ASSERT_GT(child, 0);
	// Killed, it may linger as a zombie until init reaps it: wait for that.
	long long limit = now_ms() + LIMIT_MS;
	std::string stat = "/proc/" + std::to_string(child) + "/stat";
	for (;;) {
		std::ifstream f(stat);
		std::string pid, name, state;
		if (!(f >> pid >> name >> state) || state == "Z")
			break;
		ASSERT_LT(now_ms(), limit) << "the program's child still runs";
		struct timespec t = {0, 10000000};
		nanosleep(&t, nullptr);
	}
}

} // namespace
