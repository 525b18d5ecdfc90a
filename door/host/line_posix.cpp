// The caller's raw line on POSIX: standard input and output, an inherited
// socket, or a connection to the BBS's loopback port; the hang-up signals
// that tell that the caller went away.
#include "line_posix.h"

#include "../../common/clock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// How long the door tries to reach the BBS's port.
constexpr int CONNECT_TIMEOUT_MS = 30000;
// What standard output is, in Line's kind: how a write to it may wait.
enum { OUT_TERMINAL = 0, OUT_PIPE = 1, OUT_NEVER_WAITS = 2 };

static volatile sig_atomic_t hung_up;
static sigset_t wait_mask;
// The signals a ticked call lets in: the hang-ups and the tick.
static sigset_t tick_signals;

static void on_hangup(int sig)
{
	hung_up = sig;
}

// The tick only cuts a waiting call short.
static void on_tick(int) {}

void line_catch_hangups()
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_hangup;
	sigaction(SIGHUP, &sa, nullptr);
	// SIGTERM is how many BBSes end a door when the caller drops: the same
	// end as a hang-up.
	sigaction(SIGTERM, &sa, nullptr);
	// A hang-up stays pending until a wait on the line lets it in: the wait
	// cannot miss one that comes just before it, and no record is left half
	// changed.
	sigset_t hup;
	sigemptyset(&hup);
	sigaddset(&hup, SIGHUP);
	sigaddset(&hup, SIGTERM);
	sigprocmask(SIG_BLOCK, &hup, &wait_mask);
	sigdelset(&wait_mask, SIGHUP);
	sigdelset(&wait_mask, SIGTERM);
	// The tick (SIGALRM, no SA_RESTART) is blocked as well outside a ticked
	// call.
	sa.sa_handler = on_tick;
	sigaction(SIGALRM, &sa, nullptr);
	tick_signals = hup;
	sigaddset(&tick_signals, SIGALRM);
	sigprocmask(SIG_BLOCK, &tick_signals, nullptr);
	sigaddset(&wait_mask, SIGALRM);
}

void line_tick_start(sigset_t *saved)
{
	struct itimerval tick = {{0, LINE_TICK_MS * 1000}, {0, LINE_TICK_MS * 1000}};
	sigprocmask(SIG_UNBLOCK, &tick_signals, saved);
	setitimer(ITIMER_REAL, &tick, nullptr);
}

void line_tick_stop(const sigset_t *saved)
{
	int saved_errno = errno;
	struct itimerval off = {{0, 0}, {0, 0}};
	setitimer(ITIMER_REAL, &off, nullptr);
	sigprocmask(SIG_SETMASK, saved, nullptr);
	errno = saved_errno;
}

bool line_hung_up()
{
	return hung_up != 0;
}

const char *line_hangup_reason()
{
	return hung_up == SIGTERM ? "Run ended: the BBS sent SIGTERM." : "Caller hung up.";
}

const sigset_t *line_wait_mask()
{
	return &wait_mask;
}

int line_poll_in(const Line *line)
{
	return line->in_fd;
}

int line_poll_out(const Line *line)
{
	return line->out_fd;
}

// Why the line cannot be opened, into why; false so that a check can
// return it.
static bool cannot_open(char *why, size_t cap, const char *fmt, const char *a, const char *b)
{
	if (!format_text(why, cap, fmt, a, b))
		format_text(why, cap, "%s", "the caller's line cannot be opened");
	return false;
}

// An inherited descriptor must be a connected stream socket: anything else
// (a file, a pipe, a listening socket, a descriptor the BBS did not pass)
// would read garbage or block for ever.
static bool check_socket(int fd, const char *source, char *why, size_t cap)
{
	char number[16];
	format_text(number, sizeof number, "%d", fd);
	struct stat st;
	if (fstat(fd, &st) != 0)
		return cannot_open(why, cap, "%s: descriptor %s is not open", source, number);
	if (!S_ISSOCK(st.st_mode))
		return cannot_open(why, cap, "%s: descriptor %s is not a socket", source, number);
	int type = 0;
	socklen_t len = sizeof type;
	if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
		return cannot_open(why, cap, "%s: descriptor %s is not a stream socket", source,
		                   number);
	struct sockaddr_storage peer;
	len = sizeof peer;
	if (getpeername(fd, (struct sockaddr *)&peer, &len) != 0)
		return cannot_open(why, cap, "%s: socket %s is not connected to a caller", source,
		                   number);
	return true;
}

// One address of the BBS: a socket connected to it, or -1 with errno set.
static int connect_to(const struct addrinfo *a)
{
	int fd =
	    socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
	if (fd < 0)
		return -1;
	if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
		return fd;
	if (errno == EINPROGRESS) {
		struct pollfd p = {fd, POLLOUT, 0};
		int r;
		while ((r = poll(&p, 1, CONNECT_TIMEOUT_MS)) < 0 && errno == EINTR) {
		}
		int err = 0;
		socklen_t len = sizeof err;
		if (r == 0)
			err = ETIMEDOUT;
		else if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
			err = errno;
		if (err == 0)
			return fd;
		errno = err;
	}
	int saved = errno;
	close(fd);
	errno = saved;
	return -1;
}

// A socket connected to the BBS's port, or -1 with why set.
static int connect_bbs(const HostSettings *settings, char *why, size_t cap)
{
	struct addrinfo hints;
	memset(&hints, 0, sizeof hints);
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_ADDRCONFIG;
	struct addrinfo *list = nullptr;
	int r = getaddrinfo(settings->connect_host, settings->connect_port, &hints, &list);
	if (r != 0) {
		cannot_open(why, cap, "%s: %s", settings->io_source, gai_strerror(r));
		return -1;
	}
	int fd = -1, err = 0;
	for (struct addrinfo *a = list; a && fd < 0; a = a->ai_next)
		if ((fd = connect_to(a)) < 0)
			err = errno;
	freeaddrinfo(list);
	if (fd < 0) {
		cannot_open(why, cap, "%s: cannot connect: %s", settings->io_source, strerror(err));
		return fd;
	}
	// As a BBS's telnet server sets it: small writes go out at once.
	int on = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
	return fd;
}

bool line_open_platform(Line *line, const HostSettings *settings, char *why, size_t cap)
{
	switch (settings->io) {
	case IO_STDIO: {
		line->in_fd = STDIN_FILENO;
		line->out_fd = STDOUT_FILENO;
		// A socket (a pair a BBS made) is sent to without waiting; a pipe or
		// a terminal is written with the tick (line_write_raw).
		struct stat st;
		if (fstat(STDOUT_FILENO, &st) != 0)
			return true;
		line->on_socket = S_ISSOCK(st.st_mode);
		if (S_ISFIFO(st.st_mode))
			line->kind = OUT_PIPE;
		else if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(STDOUT_FILENO)))
			line->kind = OUT_NEVER_WAITS;
		return true;
	}
	case IO_SOCKET:
		if (!check_socket(settings->socket_fd, settings->io_source, why, cap))
			return false;
		// Programs the door starts do not hold the caller's line open.
		fcntl(settings->socket_fd, F_SETFD, FD_CLOEXEC);
		line->in_fd = line->out_fd = settings->socket_fd;
		line->on_socket = true;
		return true;
	case IO_CONNECT:
		line->in_fd = line->out_fd = connect_bbs(settings, why, cap);
		line->on_socket = true;
		line->connected = line->in_fd >= 0;
		return line->connected;
	}
	return false;
}

// The line is gone: errno of a failed read or write says how.
static void lost_by(Line *line, int err)
{
	if (err == ECONNRESET)
		line_lost(line, "Caller lost: the connection was reset.");
	else if (err == EPIPE)
		line_lost(line, "Caller lost: the line closed while the door wrote to it.");
	else {
		char why[LINE_WHY_CAP];
		format_text(why, sizeof why, "Caller lost: the line failed: %s.", strerror(err));
		line_lost(line, why);
	}
}

long line_read_raw(Line *line, void *buf, size_t cap, int timeout_ms)
{
	for (;;) {
		if (line_hung_up())
			return LINE_SIGNAL;
		if (line_lost_reason(line))
			return LINE_CLOSED;
		struct pollfd p = {line->in_fd, POLLIN, 0};
		struct timespec limit = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000};
		int r = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &wait_mask);
		if (r < 0 && errno == EINTR)
			continue;
		if (r == 0)
			return LINE_TIMEOUT;
		ssize_t n = read(line->in_fd, buf, cap);
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n == 0)
			line_lost(line, "Caller lost: end of input.");
		else if (n < 0)
			lost_by(line, errno);
		if (n <= 0)
			return LINE_CLOSED;
		line_heard(line);
		return (long)n;
	}
}

// One try at writing: a send that never waits on a socket. A pipe or a
// terminal has no such send and its open description is the BBS's too
// (made non-blocking, it would stay so for the BBS and for programs that
// share it), so the write waits there, cut short by the tick.
static ssize_t write_once(const Line *line, const char *p, size_t n)
{
	if (line->on_socket)
		return send(line->out_fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
	// Without the tick where no wait can come: a file or a device that is
	// no terminal never waits, and a pipe that has room takes up to PIPE_BUF
	// bytes at once.
	if (line->kind == OUT_NEVER_WAITS)
		return write(line->out_fd, p, n);
	if (line->kind == OUT_PIPE && n <= PIPE_BUF) {
		struct pollfd q = {line->out_fd, POLLOUT, 0};
		if (poll(&q, 1, 0) == 1 && (q.revents & POLLOUT))
			return write(line->out_fd, p, n);
	}
	sigset_t saved;
	line_tick_start(&saved);
	ssize_t w = write(line->out_fd, p, n);
	line_tick_stop(&saved);
	return w;
}

LineWrite line_write_raw_by(Line *line, const void *data, size_t n, long long by_ms)
{
	const char *p = (const char *)data;
	bool waited = false;
	long long limit = 0;
	while (n > 0) {
		if (line_lost_reason(line))
			return LINE_WRITE_GONE;
		ssize_t w = write_once(line, p, n);
		if (w > 0) {
			p += w;
			n -= (size_t)w;
			// The caller took output the door waited to give.
			if (waited)
				line_heard(line);
			waited = false;
			limit = 0;
			continue;
		}
		if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
			lost_by(line, errno);
			return LINE_WRITE_GONE;
		}
		// No room for now. Room comes when the caller reads; a caller who
		// takes nothing until the deadline is gone, and after a hang-up
		// nobody waits.
		if (line_hung_up())
			return LINE_WRITE_GONE;
		long long now = clock_ms();
		if (limit == 0)
			limit = by_ms > 0 ? by_ms : line_caller_deadline(line);
		waited = true;
		if (now >= limit) {
			if (by_ms > 0)
				return LINE_WRITE_LATE;
			line_lost(line, "Caller lost: the line took no output for the idle limit.");
			return LINE_WRITE_GONE;
		}
		if (line->on_socket) {
			struct pollfd q = {line->out_fd, POLLOUT, 0};
			long long left = limit - now;
			struct timespec t = {(time_t)(left / 1000), (long)(left % 1000) * 1000000};
			ppoll(&q, 1, &t, &wait_mask);
		}
	}
	return LINE_WRITTEN;
}

// The connection the door made: its sending side shut, the BBS's last bytes
// read and dropped for at most CLOSE_LINGER_MS, then closed.
void line_close_connection(Line *line)
{
	shutdown(line->out_fd, SHUT_WR);
	long long start = clock_ms();
	for (;;) {
		long long left = CLOSE_LINGER_MS - (clock_ms() - start);
		struct pollfd p = {line->in_fd, POLLIN, 0};
		if (left <= 0 || poll(&p, 1, (int)left) <= 0)
			break;
		char drop[4096];
		ssize_t n = read(line->in_fd, drop, sizeof drop);
		if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
			break;
	}
	close(line->in_fd);
	line->in_fd = line->out_fd = -1;
	line->connected = false;
}
