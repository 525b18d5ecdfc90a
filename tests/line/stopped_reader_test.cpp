// A caller who stops reading: the door's output fills the line (a socket
// pair on standard input and output, pipes, a pseudo-terminal) and nobody
// takes it. The door must still end within the idle limit and a second,
// and at once on SIGTERM, with status 0, a log line that says why, no
// record changed by the end and the game lock free. The line is filled
// before the door starts, all but a little room, so that the door is stopped
// at the start of a text, in its middle or (with room for all) at a key
// wait.
#include "support/bbs.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace bbs;

namespace
{

constexpr int IDLE_S = 2;
// What a slow machine (two cores, sanitizers) may take to start the door
// and to end it, on top of the bound itself.
constexpr long long START_MS = 1000;
const std::string OUTPUT_LOST = "Caller lost: the line took no output for the idle limit.";
const std::string IDLE_END = "Caller idle too long, run ended.";
const std::string TERM_END = "Run ended: the BBS sent SIGTERM.";

long long now_ms()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

enum class Kind { SOCKET_PAIR, PIPES, PTY };

const char *kind_name(Kind k)
{
	return k == Kind::SOCKET_PAIR ? "socket pair" : k == Kind::PIPES ? "pipes" : "pty";
}

// Writes to fd (non-blocking) until it takes nothing more; the bytes taken.
size_t fill(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	fcntl(fd, F_SETFL, flags | O_NONBLOCK);
	static const std::string chunk(512, 'x');
	size_t total = 0;
	for (;;) {
		ssize_t w = write(fd, chunk.data(), chunk.size());
		if (w <= 0)
			break;
		total += (size_t)w;
	}
	// A terminal takes less per write as it fills: single bytes to the end.
	while (write(fd, "x", 1) == 1)
		total++;
	fcntl(fd, F_SETFL, flags);
	return total;
}

// Reads up to n bytes that are there from fd; how many came.
size_t take(int fd, size_t n)
{
	size_t got = 0;
	char buf[4096];
	while (got < n) {
		struct pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 100) != 1)
			break;
		ssize_t r = read(fd, buf, std::min(sizeof buf, n - got));
		if (r <= 0)
			break;
		got += (size_t)r;
	}
	return got;
}

// The door on a line that the test holds the caller's end of; nobody reads
// the door's output beyond the room left.
struct Door {
	pid_t pid = -1;
	int caller_in = -1;  // what the caller types goes here
	int caller_out = -1; // the door's output arrives here, never read
	long long started = 0;

	~Door()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		if (caller_out >= 0 && caller_out != caller_in)
			close(caller_out);
		if (caller_in >= 0)
			close(caller_in);
	}

	int door_in = -1, door_out = -1;
	bool filled = false;

	// Makes the line, full when filled.
	void open_line(Kind kind, bool full)
	{
		if (kind == Kind::SOCKET_PAIR) {
			int sv[2];
			ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
			door_in = door_out = sv[0];
			caller_in = caller_out = sv[1];
		} else if (kind == Kind::PIPES) {
			int in[2], out[2];
			ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
			ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
			door_in = in[0];
			caller_in = in[1];
			door_out = out[1];
			caller_out = out[0];
		} else {
			int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
			char name[256];
			ASSERT_TRUE(m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0 &&
			            ptsname_r(m, name, sizeof name) == 0);
			door_in = door_out = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
			ASSERT_GE(door_in, 0);
			caller_in = caller_out = m;
		}
		filled = full;
		if (full)
			fill(door_out);
	}

	// A terminal moves what it holds on to the other side a moment after a
	// write, which frees room again: the bytes it took now.
	size_t top_up()
	{
		return filled ? fill(door_out) : 0;
	}

	// Frees room bytes of the full line, types keys and starts argv.
	void launch(const std::vector<std::string> &argv, const std::string &cwd, size_t room,
	            const std::string &keys)
	{
		if (filled)
			take(caller_out, room);
		if (!keys.empty()) {
			ASSERT_EQ(write(caller_in, keys.data(), keys.size()), (ssize_t)keys.size());
		}
		started = now_ms();
		pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			setsid();
			dup2(door_in, 0);
			dup2(door_out, 1);
			int null = open("/dev/null", O_WRONLY);
			dup2(null, 2);
			th::exec_child(argv, cwd, {});
		}
		if (door_in != door_out)
			close(door_in);
		close(door_out);
	}

	// The door's exit status once it ended, within limit_ms of now; -1 when
	// it still runs then.
	int ended_within(long long limit_ms)
	{
		long long until = now_ms() + limit_ms;
		int status = 0;
		for (;;) {
			pid_t r = waitpid(pid, &status, WNOHANG);
			if (r == pid) {
				pid = -1;
				return WIFEXITED(status) ? WEXITSTATUS(status)
				                         : 128 + WTERMSIG(status);
			}
			if (now_ms() >= until)
				return -1;
			usleep(10000);
		}
	}
};

// Kim holds race B with a result taken and a turn file in, so every action
// asks its question; Newcomer has no race.
struct Game : System {
	Game()
	{
		defaults(2, 3);
		std::vector<th::Slot> v(2);
		v[0].name = "Ann", v[0].trn_count = 1;
		v[1].name = "Kim", v[1].trn_count = 1, v[1].trn_this_turn = 1;
		v[1].rst_taken = v[1].rst_count = 1;
		th::write_file(game + "/game.dat", th::game_bytes(2, 1, 3));
		th::write_file(game + "/player.dat", th::slots_bytes(v));
		th::write_file(game + "/lastturn.hst", "12-22-202615:00:00");
		th::write_file(game + "/player2.rst", "RESULT12-22-202615:00:00race 2\n");
		th::write_file(xfer + "/player2.trn", "ORDERS12-22-202615:00:00end\n");
	}

	std::string records() const
	{
		std::string r =
		    th::read_file(game + "/game.dat") + th::read_file(game + "/player.dat");
		return r +
		       (th::exists(game + "/quit.dat") ? th::read_file(game + "/quit.dat") : "");
	}

	// Whether another program can take the game lock now.
	bool lock_free() const
	{
		th::Run r = th::run({LOCK_PROBE_EXE, game + "/" + LOCK_FILE_NAME}, root.path);
		return r.status == 0 && r.out == "taken\n";
	}
};

// Each action, and the keys typed before the caller stops: the caller then
// stops at each of the action's key waits in turn (with room for all the
// output) or in the middle of a text before it.
struct Action {
	const char *user, *param, *keys;
	bool changes;    // the keys complete a change of the records
	bool ends_alone; // with room for its output the run ends without a key wait
};
const Action ACTIONS[] = {
    {"Newcomer", "j", "", false, false}, {"Newcomer", "j", "C", true, false},
    {"Kim", "r", "", false, false},      {"Kim", "r", "n", false, false},
    {"Kim", "u", "", false, false},      {"Kim", "u", "y", true, false},
    {"Kim", "d", "", true, true},        {"Kim", "l", "", false, false},
    {"Kim", "", "", false, true},
};
// A pipe frees room a page at a time: 5000 lets a page in.
const size_t ROOMS[] = {0, 40, 700, 2000, 5000, SIZE_MAX};

std::string last_log_line(const Game &g)
{
	std::vector<std::string> t = log_texts(g.log_path(), false);
	return t.empty() ? "" : t.back();
}

// One door of the table, with its game.
struct Case {
	const Action *action;
	size_t room;
	Game game;
	std::string before;
	Door door;
	int status = -1;
	long long ended = 0;
	bool signalled = false;

	std::string name() const
	{
		return std::string(action->user) + " " + action->param + " keys '" + action->keys +
		       "' room " + (room == SIZE_MAX ? "all" : std::to_string(room));
	}
};

// Every action at every room, each door started at once on its own line.
std::vector<std::unique_ptr<Case>> start_all(Kind kind, int idle_s)
{
	std::vector<std::unique_ptr<Case>> cases;
	for (const Action &a : ACTIONS)
		for (size_t room : ROOMS) {
			auto c = std::make_unique<Case>();
			c->action = &a;
			c->room = room;
			c->before = c->game.records();
			c->door.open_line(kind, room != SIZE_MAX);
			cases.push_back(std::move(c));
		}
	// Full means: two pauses in a row let nothing more in.
	for (int still = 0; still < 2;) {
		usleep(100000);
		size_t more = 0;
		for (auto &c : cases)
			more += c->door.top_up();
		still = more == 0 ? still + 1 : 0;
	}
	for (auto &c : cases) {
		const Action &a = *c->action;
		std::vector<std::string> params;
		if (*a.param)
			params.push_back(a.param);
		c->door.launch(
		    c->game.door_argv(params, a.user, {"--idle", std::to_string(idle_s)}),
		    c->game.root.path, c->room, a.keys);
	}
	return cases;
}

// Waits until each door ended or until_ms, noting when each did.
void wait_all(std::vector<std::unique_ptr<Case>> &cases, long long until_ms)
{
	for (;;) {
		bool running = false;
		for (auto &c : cases) {
			if (c->ended)
				continue;
			c->status = c->door.ended_within(0);
			if (c->status >= 0)
				c->ended = now_ms();
			else
				running = true;
		}
		if (!running || now_ms() >= until_ms)
			return;
		usleep(10000);
	}
}

class StoppedReader : public ::testing::TestWithParam<Kind>
{
};

TEST_P(StoppedReader, DoorEndsWithinTheIdleLimitAndASecond)
{
	std::vector<std::unique_ptr<Case>> cases = start_all(GetParam(), IDLE_S);
	if (HasFatalFailure())
		return;
	long long bound = (IDLE_S + 1) * 1000 + START_MS;
	long long last_start = 0;
	for (auto &c : cases)
		last_start = std::max(last_start, c->door.started);
	wait_all(cases, last_start + bound);
	for (auto &c : cases) {
		SCOPED_TRACE(c->name());
		ASSERT_EQ(c->status, 0) << "log:\n" << log_text(c->game.log_path(), false);
		EXPECT_LE(c->ended - c->door.started, bound);
		std::string last = last_log_line(c->game);
		// With the line full from the start no key wait is reached.
		if (c->room == 0) {
			EXPECT_EQ(last, OUTPUT_LOST);
		} else if (!c->action->ends_alone) {
			EXPECT_TRUE(last == OUTPUT_LOST || last == IDLE_END) << last;
		}
		if (!c->action->changes) {
			EXPECT_EQ(c->game.records(), c->before);
		}
		EXPECT_TRUE(c->game.lock_free());
	}
}

TEST_P(StoppedReader, SigtermEndsTheDoorAtOnce)
{
	// An idle limit that cannot be what ends the run.
	std::vector<std::unique_ptr<Case>> cases = start_all(GetParam(), 60);
	if (HasFatalFailure())
		return;
	usleep(500000); // each door is stopped in a write or waits for a key
	wait_all(cases, 0);
	long long sent = now_ms();
	for (auto &c : cases) {
		SCOPED_TRACE(c->name());
		if (c->ended) {
			// Only a run that needs no key and whose output fits ends alone.
			EXPECT_TRUE(c->action->ends_alone && c->room != 0);
			continue;
		}
		ASSERT_EQ(kill(c->door.pid, SIGTERM), 0);
		c->signalled = true;
	}
	wait_all(cases, sent + 1000 + START_MS);
	for (auto &c : cases) {
		SCOPED_TRACE(c->name());
		ASSERT_EQ(c->status, 0) << "log:\n" << log_text(c->game.log_path(), false);
		if (!c->signalled)
			continue;
		EXPECT_LE(c->ended - sent, 1000 + START_MS);
		EXPECT_EQ(last_log_line(c->game), TERM_END);
		if (!c->action->changes) {
			EXPECT_EQ(c->game.records(), c->before);
		}
		EXPECT_TRUE(c->game.lock_free());
	}
}

INSTANTIATE_TEST_SUITE_P(Lines, StoppedReader,
                         ::testing::Values(Kind::SOCKET_PAIR, Kind::PIPES, Kind::PTY),
                         [](const auto &info) {
	                         std::string n = kind_name(info.param);
	                         for (char &c : n)
		                         if (c == ' ')
			                         c = '_';
	                         return n;
                         });

} // namespace
