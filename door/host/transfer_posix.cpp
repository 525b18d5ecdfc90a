// Protocol programs on POSIX: the program runs in its own process group
// behind three pipes, and one poll loop relays its bytes to and from the
// caller's line; the private directory a received file arrives in.
#include "program.h"

#include "../../common/clock.h"
#include "../../common/search_path.h"
#include "line_posix.h"
#include "relay.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <initializer_list>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// How long a program has to end after TERM before KILL.
constexpr int TERM_GRACE_MS = 3000;

static RelayBuffer to_program, to_line;

// SIGCHLD only wakes the relay's wait; the program's state is asked of
// waitid.
static void on_child(int) {}

static struct timespec span(long long ms)
{
	if (ms < 0)
		ms = 0;
	return {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
}

// True once the program has ended; it stays a zombie (not reaped), so its
// process group cannot be taken by another process meanwhile.
static bool program_ended(pid_t pid)
{
	siginfo_t info;
	memset(&info, 0, sizeof info);
	return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
	       info.si_pid == pid;
}

// Ends what is left of the program's process group and reaps the program;
// its exit status, or 128 + the signal that ended it.
static int reap(pid_t pid, bool terminate, const sigset_t *mask)
{
	if (terminate && !program_ended(pid)) {
		kill(-pid, SIGTERM);
		long long limit = clock_ms() + TERM_GRACE_MS;
		while (!program_ended(pid) && clock_ms() < limit) {
			struct timespec t = span(limit - clock_ms());
			ppoll(nullptr, 0, &t, mask); // a SIGCHLD cuts it short
		}
	}
	kill(-pid, SIGKILL); // children it left behind
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return WEXITSTATUS(status);
}

// Reads what fd has into b; false at its end or on an error.
static bool fill(int fd, RelayBuffer *b)
{
	ssize_t n = read(fd, b->data + b->end, b->room());
	if (n < 0)
		return errno == EINTR || errno == EAGAIN;
	if (n == 0)
		return false;
	b->end += (size_t)n;
	return true;
}

static void close_fd(int *fd)
{
	if (*fd >= 0)
		close(*fd);
	*fd = -1;
}

// A door started with a standard descriptor closed gets a pipe there; the
// program's descriptors 0 to 2 are then set up from a clash. Moves fd above.
static void above_stdio(int *fd)
{
	if (*fd < 0 || *fd > STDERR_FILENO)
		return;
	int moved = fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
	if (moved >= 0) {
		close(*fd);
		*fd = moved;
	}
}

static bool spawn(char *const argv[], const char *cwd, int in, int out, int err, pid_t *pid,
                  int *error)
{
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attr;
	posix_spawn_file_actions_init(&actions);
	posix_spawnattr_init(&attr);
	posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
	// Nothing else of the door's, the caller's socket above all.
	posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
	if (cwd)
		posix_spawn_file_actions_addchdir_np(&actions, cwd);
	// Its own process group, so that it ends with all its children; the
	// signals as a fresh program has them.
	sigset_t none, defaults;
	sigemptyset(&none);
	sigemptyset(&defaults);
	for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGCHLD})
		sigaddset(&defaults, sig);
	posix_spawnattr_setpgroup(&attr, 0);
	posix_spawnattr_setsigmask(&attr, &none);
	posix_spawnattr_setsigdefault(&attr, &defaults);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
	                                    POSIX_SPAWN_SETSIGDEF);
	*error = posix_spawnp(pid, argv[0], &actions, &attr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	return *error == 0;
}

// Counts the CAN bytes in a row in what came from the caller (from, n);
// true once a run of CANCEL_RUN is complete.
static bool abort_seen(const char *from, size_t n, int *cans)
{
	bool seen = false;
	for (size_t i = 0; i < n; i++) {
		*cans = from[i] == '\x18' ? *cans + 1 : 0;
		if (*cans >= CANCEL_RUN)
			seen = true;
	}
	return seen;
}

// A relay whose deadline passed: the caller's time ran out, or no byte
// moved for the stall limit.
static ProgramEnd stalled_end(const Line *line)
{
	return line->time_up_ms > 0 && clock_ms() >= line->time_up_ms ? PROGRAM_TIME_UP
	                                                              : PROGRAM_STALLED;
}

// The relay proper: returns how it ended; the program may still run.
static ProgramEnd relay(Line *line, pid_t pid, int prog_in, int prog_out, int prog_err,
                        int idle_seconds, ProgramRun *run, const sigset_t *mask)
{
	to_program.start = to_program.end = to_line.start = to_line.end = 0;
	long long idle_ms = (long long)idle_seconds * 1000;
	// No byte moving for idle_ms ends it, and so does the end of the
	// caller's time, whichever comes first.
	auto next_deadline = [&]() {
		long long d = clock_ms() + idle_ms;
		return line->time_up_ms > 0 && line->time_up_ms < d ? line->time_up_ms : d;
	};
	long long deadline = next_deadline();
	bool ended = false;
	int cans = 0;             // CAN bytes in a row from the caller
	long long cancel_by = -1; // when a program that was sent the abort must be over
	for (;;) {
		if (line_hung_up())
			return PROGRAM_HUNG_UP;
		if (cancel_by >= 0 && !ended && clock_ms() >= cancel_by)
			return PROGRAM_CANCELLED;
		// Once it has ended, its last bytes are in the pipe already; what
		// a child of it still holding the pipe might write is not waited for.
		if (!ended && program_ended(pid))
			ended = true;
		if (ended && prog_out < 0 && to_line.waiting() == 0)
			return PROGRAM_EXITED;
		// Bytes that the telnet layer holds already (they came while BINARY
		// was being agreed) are past the descriptor: a poll would not see them.
		if (prog_in >= 0 && to_program.room() > 0 && line_held(line) > 0) {
			long got = line_receive(line, to_program.data + to_program.end,
			                        to_program.room(), 0);
			if (got > 0) {
				if (run->zmodem && cancel_by < 0 &&
				    abort_seen(to_program.data + to_program.end, (size_t)got,
				               &cans))
					cancel_by = clock_ms() + CANCEL_GRACE_MS;
				to_program.end += (size_t)got;
				deadline = next_deadline();
			}
		}

		struct pollfd fds[5];
		int n = 0, at_line_in = -1, at_line_out = -1, at_in = -1, at_out = -1, at_err = -1;
		if (prog_in >= 0 && to_program.room() > 0) {
			at_line_in = n;
			fds[n++] = {line_poll_in(line), POLLIN, 0};
		}
		if (to_line.waiting() > 0) {
			at_line_out = n;
			fds[n++] = {line_poll_out(line), POLLOUT, 0};
		}
		if (prog_in >= 0 && to_program.waiting() > 0) {
			at_in = n;
			fds[n++] = {prog_in, POLLOUT, 0};
		}
		if (prog_out >= 0 && to_line.room() > 0) {
			at_out = n;
			fds[n++] = {prog_out, POLLIN, 0};
		}
		if (prog_err >= 0) {
			at_err = n;
			fds[n++] = {prog_err, POLLIN, 0};
		}
		long long left = deadline - clock_ms();
		if (left <= 0)
			return stalled_end(line);
		if (cancel_by >= 0 && cancel_by - clock_ms() < left)
			left = cancel_by - clock_ms();
		// A program that ended without closing its output (a child holds
		// it) is looked at again soon.
		struct timespec t = span(ended ? (left < 100 ? left : 100) : left);
		int r = ppoll(fds, (nfds_t)n, &t, mask);
		if (r < 0) {
			if (errno == EINTR)
				continue;
			return PROGRAM_HUNG_UP;
		}
		if (r == 0) {
			if (ended && prog_out >= 0 && to_line.room() > 0)
				close_fd(&prog_out); // nothing more came: it is over
			continue;
		}
		bool moved = false;
		if (at_line_in >= 0 && fds[at_line_in].revents) {
			long got = line_receive(line, to_program.data + to_program.end,
			                        to_program.room(), 0);
			if (got == LINE_CLOSED || got == LINE_SIGNAL)
				return PROGRAM_HUNG_UP;
			if (got > 0) {
				if (run->zmodem && cancel_by < 0 &&
				    abort_seen(to_program.data + to_program.end, (size_t)got,
				               &cans))
					cancel_by = clock_ms() + CANCEL_GRACE_MS;
				to_program.end += (size_t)got;
				moved = true;
			}
		}
		if (at_out >= 0 && fds[at_out].revents) {
			size_t before = to_line.end;
			if (!fill(prog_out, &to_line) || (ended && to_line.end == before))
				close_fd(&prog_out);
			moved = moved || to_line.end > before;
		}
		if (at_line_out >= 0 && fds[at_line_out].revents) {
			if (fds[at_line_out].revents & (POLLERR | POLLHUP))
				return PROGRAM_HUNG_UP;
			size_t k = to_line.waiting() < LINE_CHUNK ? to_line.waiting() : LINE_CHUNK;
			// A write that finds no room waits no longer than the stall limit.
			LineWrite sent =
			    line_send_by(line, to_line.data + to_line.start, k, deadline);
			if (sent == LINE_WRITE_GONE)
				return PROGRAM_HUNG_UP;
			if (sent == LINE_WRITE_LATE)
				return stalled_end(line);
			to_line.took(k);
			moved = true;
		}
		if (at_in >= 0 && fds[at_in].revents) {
			ssize_t w = write(prog_in, to_program.data + to_program.start,
			                  to_program.waiting());
			if (w > 0) {
				to_program.took((size_t)w);
			} else if (w < 0 && errno != EINTR && errno != EAGAIN) {
				// It closed its input: what the caller sends now goes nowhere.
				close_fd(&prog_in);
			}
		}
		if (at_err >= 0 && fds[at_err].revents) {
			char said[512];
			ssize_t got = read(prog_err, said, sizeof said);
			if (got > 0)
				keep_said(run, said, (size_t)got);
			else if (got == 0 || (errno != EINTR && errno != EAGAIN))
				close_fd(&prog_err);
		}
		if (moved)
			deadline = next_deadline();
	}
}

void run_protocol_program(Line *line, char *const argv[], const char *cwd, int idle_seconds,
                          ProgramRun *run)
{
	run->end = PROGRAM_NOT_STARTED;
	run->status = -1;
	run->error = 0;
	said_start(run);

	// Pipes [0] read end, [1] write end; the door keeps its ends
	// non-blocking and closed on exec.
	int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
	if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
		run->error = errno;
		for (int *p : {in, out, err}) {
			close_fd(&p[0]);
			close_fd(&p[1]);
		}
		return;
	}
	for (int *p : {in, out, err})
		for (int k = 0; k < 2; k++)
			above_stdio(&p[k]);
	for (int fd : {in[1], out[0], err[0]})
		fcntl(fd, F_SETFL, O_NONBLOCK);

	// SIGCHLD is held back except while the relay waits, which it wakes.
	struct sigaction sa, old_sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_child;
	sigaction(SIGCHLD, &sa, &old_sa);
	sigset_t chld, old_mask, mask = *line_wait_mask();
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	sigprocmask(SIG_BLOCK, &chld, &old_mask);
	sigdelset(&mask, SIGCHLD);

	pid_t pid;
	bool started = spawn(argv, cwd, in[0], out[1], err[1], &pid, &run->error);
	close_fd(&in[0]);
	close_fd(&out[1]);
	close_fd(&err[1]);
	if (started) {
		run->end = relay(line, pid, in[1], out[0], err[0], idle_seconds, run, &mask);
		close_fd(&in[1]); // the program sees the end of its input
		run->status = reap(pid, run->end != PROGRAM_EXITED, &mask);
		// What it said while it ended.
		char said[512];
		ssize_t got;
		while (err[0] >= 0 && (got = read(err[0], said, sizeof said)) > 0)
			keep_said(run, said, (size_t)got);
	}
	for (int *fd : {&in[1], &out[0], &err[0]})
		close_fd(fd);
	sigprocmask(SIG_SETMASK, &old_mask, nullptr);
	sigaction(SIGCHLD, &old_sa, nullptr);
}

// Programs on POSIX get the line through the relay only.
bool line_handle_text(const Line *, char *, size_t)
{
	return false;
}

void run_handle_program(Line *, char *const[], const char *, int, ProgramRun *run)
{
	run->end = PROGRAM_NOT_STARTED;
	run->status = -1;
	run->error = ENOTSUP;
	said_start(run);
}

// The door that made a private directory holds a lock on it (flock on the
// directory) until it has removed it; the lock goes with the process
// however it ends, even by SIGKILL, so a directory whose lock can be taken
// is one that nobody works in any more.
static int private_lock = -1;

bool make_private_dir(const char *parent, char *out, size_t cap)
{
	char pattern[PRIVATE_PREFIX_LEN + PRIVATE_SUFFIX + 1];
	memcpy(pattern, PRIVATE_PREFIX, PRIVATE_PREFIX_LEN);
	memset(pattern + PRIVATE_PREFIX_LEN, 'X', PRIVATE_SUFFIX);
	pattern[sizeof pattern - 1] = '\0';
	if (!join_path(out, cap, parent, pattern)) {
		errno = ENAMETOOLONG;
		return false;
	}
	if (!mkdtemp(out)) // mode 0700
		return false;
	int fd = open(out, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
		int saved = errno;
		if (fd >= 0)
			close(fd);
		rmdir(out);
		errno = saved;
		return false;
	}
	private_lock = fd;
	return true;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	remove(path);
	return 0;
}

static void remove_tree(const char *dir)
{
	nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void remove_private_dir(const char *dir)
{
	remove_tree(dir);
	if (private_lock >= 0)
		close(private_lock);
	private_lock = -1;
}

int remove_leftovers(const char *parent, int older_than_seconds, char *first, size_t cap)
{
	first[0] = '\0';
	DIR *d = opendir(parent);
	if (!d)
		return 0;
	int at = dirfd(d), removed = 0;
	time_t limit = time(nullptr) - older_than_seconds;
	while (struct dirent *e = readdir(d)) {
		struct stat st, held;
		char path[PATH_CAP];
		// Only a directory of the door's own making: its name, its owner,
		// its mode; a symbolic link is never followed.
		if (!private_name(e->d_name) ||
		    fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
		    st.st_uid != geteuid() || (st.st_mode & 07777) != 0700 || st.st_mtime > limit ||
		    !join_path(path, sizeof path, parent, e->d_name))
			continue;
		int fd = openat(at, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0)
			continue;
		// The same directory, and no door working in it (the lock is free).
		if (fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
		    flock(fd, LOCK_EX | LOCK_NB) == 0) {
			remove_tree(path);
			if (removed++ == 0 && strlen(e->d_name) < cap)
				memcpy(first, e->d_name, strlen(e->d_name) + 1);
		}
		close(fd);
	}
	closedir(d);
	return removed;
}

bool protocol_program_found(const char *word, char *reason, size_t cap)
{
	char path[PATH_CAP], why[256];
	if (find_program(word, path, sizeof path, why, sizeof why))
		return true;
	// A search path that does not hold it is shown, as far as it fits.
	const char *search = getenv("PATH");
	if (strchr(word, '/') || !search ||
	    !format_text(reason, cap, "%s: %s, which is %s", word, why, search))
		format_text(reason, cap, "%s: %s", word, why);
	return false;
}
