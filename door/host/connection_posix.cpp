// The caller's raw line on POSIX: standard input and output, an inherited
// socket, or a connection to the BBS's loopback port.
#include "local.h"
#include "posix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// How long the door tries to reach the BBS's port.
constexpr int CONNECT_TIMEOUT_MS = 30000;
// How long the end of a connect-back run waits for the BBS to close its
// side after the door closed its own.
constexpr int CLOSE_LINGER_MS = 2000;

static int in_fd = STDIN_FILENO;
static int out_fd = STDOUT_FILENO;
// On a socket each write is a send that never blocks (the socket's own
// flags, which the BBS shares, stay as they are) and raises no SIGPIPE.
static bool on_socket;

int line_in_fd()
{
	return in_fd;
}

int line_out_fd()
{
	return out_fd;
}

[[noreturn]] static void cannot_open(const char *fmt, const char *a, const char *b)
{
	char why[PATH_CAP + 512];
	if (!format_text(why, sizeof why, fmt, a, b))
		format_text(why, sizeof why, "%s", "the caller's line cannot be opened");
	fprintf(stderr, "zentara: %s\n", why);
	host_log(0, "Cannot open the caller's line: %s", why);
	exit(2);
}

// An inherited descriptor must be a connected stream socket: anything else
// (a file, a pipe, a listening socket, a descriptor the BBS did not pass)
// would read garbage or block for ever.
static void check_socket(int fd)
{
	char number[16];
	format_text(number, sizeof number, "%d", fd);
	struct stat st;
	if (fstat(fd, &st) != 0)
		cannot_open("%s: descriptor %s is not open", host.io_source, number);
	if (!S_ISSOCK(st.st_mode))
		cannot_open("%s: descriptor %s is not a socket", host.io_source, number);
	int type = 0;
	socklen_t len = sizeof type;
	if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
		cannot_open("%s: descriptor %s is not a stream socket", host.io_source, number);
	struct sockaddr_storage peer;
	len = sizeof peer;
	if (getpeername(fd, (struct sockaddr *)&peer, &len) != 0)
		cannot_open("%s: socket %s is not connected to a caller", host.io_source, number);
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

static int connect_bbs()
{
	struct addrinfo hints;
	memset(&hints, 0, sizeof hints);
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_ADDRCONFIG;
	struct addrinfo *list = nullptr;
	int r = getaddrinfo(host.connect_host, host.connect_port, &hints, &list);
	if (r != 0)
		cannot_open("%s: %s", host.io_source, gai_strerror(r));
	int fd = -1, err = 0;
	for (struct addrinfo *a = list; a && fd < 0; a = a->ai_next)
		if ((fd = connect_to(a)) < 0)
			err = errno;
	freeaddrinfo(list);
	if (fd < 0)
		cannot_open("%s: cannot connect: %s", host.io_source, strerror(err));
	return fd;
}

void line_open()
{
	switch (host.io) {
	case IO_STDIO:
		in_fd = STDIN_FILENO;
		out_fd = STDOUT_FILENO;
		return;
	case IO_SOCKET:
		check_socket(host.socket_fd);
		// Programs the door starts do not hold the caller's line open.
		fcntl(host.socket_fd, F_SETFD, FD_CLOEXEC);
		in_fd = out_fd = host.socket_fd;
		on_socket = true;
		return;
	case IO_CONNECT:
		in_fd = out_fd = connect_bbs();
		on_socket = true;
		return;
	}
}

// The line is gone: errno of a failed read or write says how.
static void lost_by(int err)
{
	if (err == ECONNRESET)
		line_lost("Caller lost: the connection was reset.");
	else if (err == EPIPE)
		line_lost("Caller lost: the line closed while the door wrote to it.");
	else {
		char why[256];
		format_text(why, sizeof why, "Caller lost: the line failed: %s.", strerror(err));
		line_lost(why);
	}
}

long line_read_raw(void *buf, size_t cap, int timeout_ms)
{
	for (;;) {
		if (line_hung_up())
			return LINE_SIGNAL;
		if (line_lost_reason())
			return LINE_CLOSED;
		struct pollfd p = {in_fd, POLLIN, 0};
		struct timespec limit = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000};
		int r = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &wait_mask);
		if (r < 0 && errno == EINTR)
			continue;
		if (r == 0)
			return LINE_TIMEOUT;
		ssize_t n = read(in_fd, buf, cap);
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n == 0)
			line_lost("Caller lost: end of input.");
		else if (n < 0)
			lost_by(errno);
		if (n <= 0)
			return LINE_CLOSED;
		return (long)n;
	}
}

bool line_write_raw(const void *data, size_t n)
{
	const char *p = (const char *)data;
	while (n > 0) {
		if (line_lost_reason())
			return false;
		ssize_t w = on_socket ? send(out_fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL)
		                      : write(out_fd, p, n);
		if (w < 0 && errno == EWOULDBLOCK)
			errno = EAGAIN;
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0 && errno == EAGAIN) {
			// Room comes when the caller reads; a caller who reads nothing
			// for the idle limit is gone, and after a hang-up nobody waits.
			if (line_hung_up())
				return false;
			struct pollfd q = {out_fd, POLLOUT, 0};
			struct timespec limit = {host.idle_seconds, 0};
			int r = ppoll(&q, 1, &limit, &wait_mask);
			if (r == 0)
				line_lost(
				    "Caller lost: the line took no output for the idle limit.");
			continue;
		}
		if (w < 0) {
			lost_by(errno);
			return false;
		}
		p += w;
		n -= (size_t)w;
	}
	return true;
}

// A connection the door made is closed in order: its sending side first, so
// that the BBS reads all the output, then what the BBS still sends is read
// and dropped until it closes (a close with unread input would reset the
// connection and could lose the last output). An inherited socket stays
// open: the BBS holds it.
void line_close()
{
	if (host.io != IO_CONNECT || in_fd < 0)
		return;
	shutdown(out_fd, SHUT_WR);
	struct timespec start, now;
	clock_gettime(CLOCK_MONOTONIC, &start);
	for (;;) {
		clock_gettime(CLOCK_MONOTONIC, &now);
		long left = CLOSE_LINGER_MS - ((now.tv_sec - start.tv_sec) * 1000 +
		                               (now.tv_nsec - start.tv_nsec) / 1000000);
		struct pollfd p = {in_fd, POLLIN, 0};
		if (left <= 0 || poll(&p, 1, (int)left) <= 0)
			break;
		char drop[4096];
		ssize_t n = read(in_fd, drop, sizeof drop);
		if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
			break;
	}
	close(in_fd);
	in_fd = out_fd = -1;
}
