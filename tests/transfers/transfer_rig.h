// The rig of the transfer tests: the real zentara program on one end of a
// line, lrzsz's rz and sz (or Python's telnet client in front of them) as
// the caller on the other, on each kind of line the door knows.
#ifndef TESTS_TRANSFERS_TRANSFER_RIG_H
#define TESTS_TRANSFERS_TRANSFER_RIG_H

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
#include <thread>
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
// WEB_CANCEL: the abort a web terminal's ZMODEM library sends (five CAN,
// five backspaces). MUTE: the caller neither reads nor writes any more until
// the door has ended.
enum class Fault { NONE, CANCEL, HANG_UP, SILENT, WEB_CANCEL, MUTE };

inline const char *fault_name(Fault f)
{
	return f == Fault::CANCEL       ? "cancel"
	       : f == Fault::HANG_UP    ? "hangup"
	       : f == Fault::WEB_CANCEL ? "webcancel"
	       : f == Fault::MUTE       ? "mute"
	                                : "silent";
}

inline const char *line_name(Line l)
{
	return l == Line::STDIO     ? "stdio"
	       : l == Line::SOCKET  ? "socket"
	       : l == Line::CONNECT ? "connect"
	       : l == Line::TELNET  ? "telnet"
	                            : "pty";
}

inline long long now_ms()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

inline int pidfd(pid_t pid)
{
	return (int)syscall(SYS_pidfd_open, pid, 0);
}

// Waits up to ms for pid to end; its status (128 + signal), or -1 after
// killing it when it did not end in time.
inline int wait_for(pid_t pid, int ms)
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

// The BBS's side of the caller's socket, kept as a BBS keeps it: its copy
// stays open while the door runs, so that the door's exit is never the
// socket's last close (which, with the caller's bytes unread, resets the
// connection and throws away what the door has written and the kernel has
// not sent yet). Once the door has ended the BBS ends the call in order:
// its sending side first, then what the caller still sends is read and
// dropped until the caller closes (at most LIMIT_MS). Where the door's end
// cannot be watched, the copy is closed at once, as before.
inline std::thread hold_until_door_ends(pid_t door, int s)
{
	int fd = pidfd(door);
	if (fd < 0) {
		close(s);
		return std::thread();
	}
	return std::thread([fd, s] {
		struct pollfd p = {fd, POLLIN, 0};
		while (poll(&p, 1, -1) < 0 && errno == EINTR) {
		}
		close(fd);
		shutdown(s, SHUT_WR);
		long long until = now_ms() + LIMIT_MS;
		char drop[4096];
		for (;;) {
			long long left = until - now_ms();
			struct pollfd q = {s, POLLIN, 0};
			if (left <= 0 || poll(&q, 1, (int)left) <= 0 ||
			    read(s, drop, sizeof drop) <= 0)
				break;
		}
		close(s);
	});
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

inline int open_file(const std::string &path, int flags)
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
	pid_t door_pid = -1;
	long long door_ms = -1;  // from the door's start to its end
	long long door_gone = 0; // MUTE: when the muted caller saw the door end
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
inline void play_caller(int t, const Caller &c, const std::string &dir, Outcome *o)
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
			if (c.fault == Fault::CANCEL || c.fault == Fault::WEB_CANCEL) {
				// The caller cancels as a terminal does: its protocol stops
				// and the terminal sends ZMODEM's abort sequence (ten CAN,
				// ten backspaces; five of each from a web terminal's
				// library). lrzsz's own cancel on TERM is no help here: its
				// signal handler can hang on a lock it holds.
				kill(prog, SIGKILL);
				program_over(wait_for(prog, LIMIT_MS));
				silent = true;
				to_program.clear();
				size_t run = c.fault == Fault::CANCEL ? 10 : 5;
				to_door = std::string(run, '\x18') + std::string(run, '\x08');
			} else if (c.fault == Fault::MUTE) {
				// Nothing read or written until the door is over.
				kill(prog, SIGKILL);
				program_over(wait_for(prog, LIMIT_MS));
				int fd = pidfd(o->door_pid);
				struct pollfd p = {fd, POLLIN, 0};
				ASSERT_EQ(poll(&p, 1, LIMIT_MS), 1) << "the door did not end";
				close(fd);
				o->door_gone = now_ms();
				silent = true;
				to_door.clear();
				to_program.clear();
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
inline int listener(int *port)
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

inline int accept_one(int l)
{
	struct pollfd p = {l, POLLIN, 0};
	if (poll(&p, 1, LIMIT_MS) != 1)
		throw std::runtime_error("no connection came");
	int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
	if (s < 0)
		throw std::runtime_error("accept failed");
	return s;
}

inline int connect_to(int port)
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
		std::vector<std::string> argv = {th::zentara_exe(), "--colour", "raw",
		                                 "--system-dir",    sys,        "--transfer",
		                                 "protocol"};
		// Bob, unless a drop file names the caller.
		if (std::find(options.begin(), options.end(), "--dropfile") == options.end())
			argv.insert(argv.end(), {"--user", "Bob"});
		argv.insert(argv.end(), options.begin(), options.end());
		Outcome o;
		std::thread bbs_side;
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
			bbs_side = hold_until_door_ends(door, s);
		}
		close(err);
		close(out);
		close(null);
		long long started = now_ms();
		o.door_pid = door;
		if (python > 0) {
			if (c.fault == Fault::MUTE) {
				// The muted caller takes up the line again once the door
				// has ended and this file says so.
				o.door = wait_for(door, LIMIT_MS);
				o.door_ms = now_ms() - started;
				door = -1;
				th::write_file(root / "door.gone", "");
			}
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
		if (door > 0) {
			o.door = wait_for(door, LIMIT_MS);
			o.door_ms = (o.door_gone ? o.door_gone : now_ms()) - started;
		}
		if (bbs_side.joinable())
			bbs_side.join();
		o.door_out = th::read_file(root / "door.out");
		o.door_err = th::read_file(root / "door.err");
		return o;
	}

	std::string log() const
	{
		return bbs::log_text(log_path());
	}
};

inline bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// The processes, zombies aside, that work in the test's directory root or
// name it on their command line, as "PID COMMAND LINE". Once a run is over
// there is none: neither the door's protocol program nor a child of it, nor
// the caller's program.
// A file of /proc, or less of it (or nothing) when the process ends while
// it is read.
inline std::string proc_text(const std::string &path)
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

inline std::vector<std::string> left_running(const std::string &root)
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
inline void upload_dir_empty(const Bbs &b)
{
	EXPECT_EQ(bbs::entries(b.up), std::vector<std::string>{});
}

inline std::string repeat(const std::string &s, size_t times)
{
	std::string r;
	for (size_t i = 0; i < times; i++)
		r += s;
	return r;
}

// 1 MiB that does not repeat (a fixed linear congruential sequence).
inline std::string mebibyte()
{
	std::string r(1 << 20, '\0');
	uint32_t x = 12345;
	for (auto &ch : r) {
		x = x * 1103515245u + 12345u;
		ch = (char)(x >> 24);
	}
	return r;
}

inline std::string every_byte()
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

inline const std::vector<Content> &contents()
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

inline Caller send_file(const std::string &name)
{
	return {{"sz", "--binary", "--quiet", name}, "", false};
}

} // namespace

#endif
