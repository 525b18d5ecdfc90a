// The caller's raw line on POSIX: standard input and output, an inherited
// socket, or a connection to the BBS's loopback port.
#include "local.h"
#include "posix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <time.h>
#include <unistd.h>

static int in_fd = STDIN_FILENO;
static int out_fd = STDOUT_FILENO;

int line_in_fd()
{
	return in_fd;
}

int line_out_fd()
{
	return out_fd;
}

void line_open()
{
	switch (host.io) {
	case IO_STDIO:
		in_fd = STDIN_FILENO;
		out_fd = STDOUT_FILENO;
		return;
	case IO_SOCKET:
		in_fd = out_fd = host.socket_fd;
		return;
	case IO_CONNECT:
		fprintf(stderr, "zentara: connecting to %s:%s is not built yet\n",
		        host.connect_host, host.connect_port);
		exit(2);
	}
}

long line_read_raw(void *buf, size_t cap, int timeout_ms)
{
	for (;;) {
		if (line_hung_up())
			return LINE_SIGNAL;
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
		if (n <= 0)
			return LINE_CLOSED;
		return (long)n;
	}
}

bool line_write_raw(const void *data, size_t n)
{
	const char *p = (const char *)data;
	while (n > 0) {
		ssize_t w = write(out_fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0 && errno == EAGAIN) {
			struct pollfd q = {out_fd, POLLOUT, 0};
			poll(&q, 1, -1);
			continue;
		}
		if (w <= 0)
			return false;
		p += w;
		n -= (size_t)w;
	}
	return true;
}
