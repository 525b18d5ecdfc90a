// The caller's raw line on Windows: the local console or standard streams
// that the BBS set up (pipes, a file), an inherited socket, or a connection
// to the BBS's loopback port; the console's control events, which end the
// run as a hang-up does on POSIX.
//
// An inherited socket is used through a copy of it that the door makes in
// its own process with WSADuplicateSocketW: under wine a socket handle that
// came from the parent is refused by the socket calls (WSAENOTSOCK; on some
// versions it reads but does not send), while the copy works, and on
// Windows the copy is the same socket. So the copy is made first and
// checked; a handle that gives no copy is checked itself, for the message. Sends go out overlapped,
// so that a caller who reads nothing holds the door no longer than the idle limit, without the door
// changing the socket's blocking mode, which it shares with the BBS.
#include "line_win.h"

#include "../../common/clock.h"
#include "../../common/error_text_win.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

// How long the door tries to reach the BBS's port.
constexpr int CONNECT_TIMEOUT_MS = 30000;
// The longest single wait: a stop request is seen within it.
constexpr int WAIT_SLICE_MS = 50;
// How long the console's handler holds a close or log-off back, so that
// the run ends the ordinary way first (the system ends the program five
// seconds after a close).
constexpr DWORD CLOSE_GRACE_MS = 4500;

// The kinds of line, in Line::kind.
enum : int { KIND_SOCKET = 1, KIND_CONSOLE, KIND_STREAM };

// The console event that asked the run to stop, plus one; 0 before.
static volatile LONG stop_event;

static BOOL WINAPI on_console_event(DWORD event)
{
	InterlockedCompareExchange(&stop_event, (LONG)event + 1, 0);
	// After a close, a log-off or a shutdown the system ends the program
	// when this returns: the run gets the time to end by itself.
	if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
		Sleep(CLOSE_GRACE_MS);
	return TRUE;
}

void line_catch_hangups()
{
	SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool line_hung_up()
{
	return stop_event != 0;
}

const char *line_hangup_reason()
{
	switch (stop_event - 1) {
	case CTRL_C_EVENT:
		return "Run ended: Ctrl-C at the console.";
	case CTRL_BREAK_EVENT:
		return "Run ended: Ctrl-Break at the console.";
	case CTRL_CLOSE_EVENT:
		return "Run ended: the console window was closed.";
	default:
		return "Run ended: the user logged off or the system shut down.";
	}
}

SOCKET line_socket(const Line *line)
{
	return line->kind == KIND_SOCKET ? (SOCKET)(UINT_PTR)(unsigned)line->in_fd : INVALID_SOCKET;
}

// Why the line cannot be opened, into why; false so that a check can
// return it.
static bool cannot_open(char *why, size_t cap, const char *fmt, const char *a, const char *b)
{
	if (!format_text(why, cap, fmt, a, b))
		format_text(why, cap, "%s", "the caller's line cannot be opened");
	return false;
}

static bool winsock_started(char *why, size_t cap)
{
	static bool started;
	WSADATA data;
	if (!started && WSAStartup(MAKEWORD(2, 2), &data) != 0)
		return cannot_open(why, cap, "%s%s", "Winsock cannot be started", "");
	started = true;
	return true;
}

// A handle that programs the door starts do not get.
static void keep_to_door(SOCKET s)
{
	SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
}

// An inherited handle must be a connected stream socket: anything else (a
// file, a pipe, a listening socket, a handle the BBS did not pass) would
// read garbage or block for ever.
static bool check_socket(SOCKET s, const char *source, SOCKET given, char *why, size_t cap)
{
	char number[24];
	format_text(number, sizeof number, "%llu", (unsigned long long)given);
	int type = 0;
	int len = sizeof type;
	if (getsockopt(s, SOL_SOCKET, SO_TYPE, (char *)&type, &len) != 0) {
		if (WSAGetLastError() == WSAENOTSOCK)
			return cannot_open(why, cap, "%s: handle %s is not a socket", source,
			                   number);
		char text[300], what[340];
		windows_error_text((unsigned long)WSAGetLastError(), text, sizeof text);
		if (!format_text(what, sizeof what, "handle %s: %s", number, text))
			format_text(what, sizeof what, "handle %s", number);
		return cannot_open(why, cap, "%s: cannot use %s", source, what);
	}
	if (type != SOCK_STREAM)
		return cannot_open(why, cap, "%s: handle %s is not a stream socket", source,
		                   number);
	struct sockaddr_storage peer;
	len = sizeof peer;
	if (getpeername(s, (struct sockaddr *)&peer, &len) != 0)
		return cannot_open(why, cap, "%s: socket %s is not connected to a caller", source,
		                   number);
	return true;
}

// The door's own copy of the inherited socket s, or s itself when the
// system makes none.
static SOCKET own_copy(SOCKET s)
{
	WSAPROTOCOL_INFOW info;
	if (WSADuplicateSocketW(s, GetCurrentProcessId(), &info) != 0)
		return s;
	SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info,
	                         0, WSA_FLAG_OVERLAPPED);
	return copy == INVALID_SOCKET ? s : copy;
}

// One address of the BBS: a socket connected to it, or INVALID_SOCKET with
// *err set.
static SOCKET connect_to(const struct addrinfo *a, int *err)
{
	SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
	                      WSA_FLAG_OVERLAPPED);
	if (s == INVALID_SOCKET) {
		*err = WSAGetLastError();
		return s;
	}
	keep_to_door(s);
	u_long on = 1, off = 0;
	ioctlsocket(s, FIONBIO, &on);
	int r = connect(s, a->ai_addr, (int)a->ai_addrlen);
	*err = r == 0 ? 0 : WSAGetLastError();
	if (r != 0 && *err == WSAEWOULDBLOCK) {
		fd_set w, e;
		FD_ZERO(&w);
		FD_ZERO(&e);
		FD_SET(s, &w);
		FD_SET(s, &e);
		struct timeval limit = {CONNECT_TIMEOUT_MS / 1000, 0};
		r = select(0, nullptr, &w, &e, &limit);
		int so = 0, len = sizeof so;
		if (r == 0)
			*err = WSAETIMEDOUT;
		else if (r < 0)
			*err = WSAGetLastError();
		else if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&so, &len) != 0)
			*err = WSAGetLastError();
		else
			*err = FD_ISSET(s, &e) && so == 0 ? WSAECONNREFUSED : so;
	}
	if (*err != 0) {
		closesocket(s);
		return INVALID_SOCKET;
	}
	ioctlsocket(s, FIONBIO, &off);
	// As a BBS's telnet server sets it: small writes go out at once.
	BOOL nodelay = TRUE;
	setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&nodelay, sizeof nodelay);
	return s;
}

// A socket connected to the BBS's port, or INVALID_SOCKET with why set.
static SOCKET connect_bbs(const HostSettings *settings, char *why, size_t cap)
{
	struct addrinfo hints;
	memset(&hints, 0, sizeof hints);
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_protocol = IPPROTO_TCP;
	struct addrinfo *list = nullptr;
	int r = getaddrinfo(settings->connect_host, settings->connect_port, &hints, &list);
	if (r != 0) {
		char text[300];
		windows_error_text((unsigned long)r, text, sizeof text);
		cannot_open(why, cap, "%s: %s", settings->io_source, text);
		return INVALID_SOCKET;
	}
	SOCKET s = INVALID_SOCKET;
	int err = 0;
	for (struct addrinfo *a = list; a && s == INVALID_SOCKET; a = a->ai_next)
		s = connect_to(a, &err);
	freeaddrinfo(list);
	if (s == INVALID_SOCKET) {
		char text[300];
		windows_error_text((unsigned long)err, text, sizeof text);
		cannot_open(why, cap, "%s: cannot connect: %s", settings->io_source, text);
	}
	return s;
}

// Standard input that is a pipe or a file is read by a thread of its own,
// one block at a time, so that a wait for it can end at a time limit or a
// stop request (a pipe offers no wait of its own that works alike on
// Windows and under wine). The standard input is one per process, and so
// is its reader.
static struct {
	HANDLE thread = nullptr;
	HANDLE ready = nullptr; // set when a block (or the end) waits in bytes
	HANDLE taken = nullptr; // set when the door took all of it
	unsigned char bytes[LINE_RECEIVE_CHUNK];
	DWORD len = 0, at = 0;
	DWORD error = 0; // with len 0: 0 at the end of input, or why it failed
} input;

static DWORD WINAPI read_input(void *)
{
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	for (;;) {
		DWORD got = 0;
		BOOL ok = ReadFile(in, input.bytes, sizeof input.bytes, &got, nullptr);
		DWORD err = ok ? 0 : GetLastError();
		input.len = got;
		input.at = 0;
		input.error = err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF ? 0 : err;
		SetEvent(input.ready);
		if (got == 0)
			return 0;
		WaitForSingleObject(input.taken, INFINITE);
	}
}

static bool start_input_reader()
{
	input.ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
	input.taken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
	if (input.ready && input.taken)
		input.thread = CreateThread(nullptr, 0, read_input, nullptr, 0, nullptr);
	return input.thread != nullptr;
}

static void use_socket(Line *line, SOCKET s)
{
	line->in_fd = line->out_fd = (int)(UINT_PTR)s;
	line->kind = KIND_SOCKET;
	line->on_socket = true;
}

bool line_open_platform(Line *line, const HostSettings *settings, char *why, size_t cap)
{
	switch (settings->io) {
	case IO_STDIO: {
		line->in_fd = 0;
		line->out_fd = 1;
		HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
		DWORD mode;
		if (GetConsoleMode(in, &mode)) {
			line->kind = KIND_CONSOLE;
			return true;
		}
		line->kind = KIND_STREAM;
		return start_input_reader() ||
		       cannot_open(why, cap, "%s%s", "standard input cannot be read", "");
	}
	case IO_SOCKET: {
		if (!winsock_started(why, cap))
			return false;
		SOCKET s = (SOCKET)(UINT_PTR)(unsigned)settings->socket_fd;
		SOCKET copy = own_copy(s);
		if (!check_socket(copy, settings->io_source, s, why, cap))
			return false;
		// Programs the door starts do not hold the caller's line open.
		keep_to_door(s);
		keep_to_door(copy);
		use_socket(line, copy);
		return true;
	}
	case IO_CONNECT: {
		if (!winsock_started(why, cap))
			return false;
		SOCKET s = connect_bbs(settings, why, cap);
		if (s == INVALID_SOCKET)
			return false;
		use_socket(line, s);
		line->connected = true;
		return true;
	}
	}
	return false;
}

// The line is gone: the Winsock or Windows error says how.
static void lost_by(Line *line, DWORD err)
{
	if (err == WSAECONNRESET || err == WSAECONNABORTED)
		line_lost(line, "Caller lost: the connection was reset.");
	else if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA)
		line_lost(line, "Caller lost: the line closed while the door wrote to it.");
	else {
		char text[200], why[LINE_WHY_CAP];
		windows_error_text(err, text, sizeof text);
		if (!format_text(why, sizeof why, "Caller lost: the line failed: %s.", text))
			format_text(why, sizeof why, "%s", "Caller lost: the line failed.");
		line_lost(line, why);
	}
}

// The time left of a wait that started at start, for one slice of it;
// -1 for a wait without a limit.
static int slice(long long start, int timeout_ms)
{
	if (timeout_ms < 0)
		return WAIT_SLICE_MS;
	long long left = timeout_ms - (clock_ms() - start);
	if (left <= 0)
		return 0;
	return left < WAIT_SLICE_MS ? (int)left : WAIT_SLICE_MS;
}

static bool timed_out(long long start, int timeout_ms)
{
	return timeout_ms >= 0 && clock_ms() - start >= timeout_ms;
}

// One read from the socket once it has input: bytes, 0 for none yet, or
// LINE_CLOSED.
static long read_socket(Line *line, void *buf, size_t cap, int wait_ms)
{
	SOCKET s = line_socket(line);
	fd_set r;
	FD_ZERO(&r);
	FD_SET(s, &r);
	struct timeval limit = {wait_ms / 1000, (wait_ms % 1000) * 1000};
	int ready = select(0, &r, nullptr, nullptr, &limit);
	if (ready == 0)
		return 0;
	int n = ready < 0 ? SOCKET_ERROR : recv(s, (char *)buf, (int)cap, 0);
	if (n > 0)
		return n;
	if (n == 0)
		line_lost(line, "Caller lost: end of input.");
	else if (WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAEINTR)
		return 0;
	else
		lost_by(line, (DWORD)WSAGetLastError());
	return LINE_CLOSED;
}

// Key presses waiting in the console's input, as the bytes they type: key
// releases, mouse, focus and size events are read and dropped.
static long read_console(void *buf, size_t cap, int wait_ms)
{
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	if (WaitForSingleObject(in, (DWORD)wait_ms) != WAIT_OBJECT_0)
		return 0;
	INPUT_RECORD records[64];
	DWORD count = 0, want = cap < 64 ? (DWORD)cap : 64;
	if (!ReadConsoleInputA(in, records, want, &count))
		return LINE_CLOSED;
	unsigned char *out = (unsigned char *)buf;
	size_t n = 0;
	for (DWORD i = 0; i < count; i++) {
		const KEY_EVENT_RECORD &k = records[i].Event.KeyEvent;
		if (records[i].EventType != KEY_EVENT || !k.bKeyDown || k.uChar.AsciiChar == 0)
			continue;
		for (WORD r = 0; r < k.wRepeatCount && n < cap; r++)
			out[n++] = (unsigned char)k.uChar.AsciiChar;
	}
	return (long)n;
}

// What the reader brought: bytes, 0 for none yet, or LINE_CLOSED at the
// end of input.
static long read_stream(Line *line, void *buf, size_t cap, int wait_ms)
{
	if (input.at == input.len &&
	    WaitForSingleObject(input.ready, (DWORD)wait_ms) != WAIT_OBJECT_0)
		return 0;
	if (input.len == 0) {
		input.at = 0;
		SetEvent(input.ready); // the end stays the end for later reads
		if (input.error == 0)
			line_lost(line, "Caller lost: end of input.");
		else
			lost_by(line, input.error);
		return LINE_CLOSED;
	}
	DWORD n = input.len - input.at;
	if (n > cap)
		n = (DWORD)cap;
	memcpy(buf, input.bytes + input.at, n);
	input.at += n;
	if (input.at == input.len) {
		// len 0 with at 0 reads as "wait for the next block".
		input.at = input.len = 0;
		SetEvent(input.taken);
	}
	return (long)n;
}

long line_read_raw(Line *line, void *buf, size_t cap, int timeout_ms)
{
	long long start = clock_ms();
	for (;;) {
		if (line_hung_up())
			return LINE_SIGNAL;
		if (line_lost_reason(line))
			return LINE_CLOSED;
		int wait = slice(start, timeout_ms);
		long n = 0;
		switch (line->kind) {
		case KIND_SOCKET:
			n = read_socket(line, buf, cap, wait);
			break;
		case KIND_CONSOLE:
			n = read_console(buf, cap, wait);
			break;
		default:
			n = read_stream(line, buf, cap, wait);
			break;
		}
		if (n > 0)
			line_heard(line);
		if (n != 0)
			return n;
		if (timed_out(start, timeout_ms))
			return LINE_TIMEOUT;
	}
}

// Results of send_some besides a byte count.
constexpr long SEND_GONE = -1;
constexpr long SEND_LATE = -2;

// One overlapped send of n bytes, waited for until limit_ms (in slices, so
// that a stop request ends the wait). The bytes sent; SEND_LATE when the
// limit came first, SEND_GONE when the line is lost or the run stops.
static long send_some(Line *line, const char *p, size_t n, long long limit_ms)
{
	SOCKET s = line_socket(line);
	WSAOVERLAPPED ov;
	memset(&ov, 0, sizeof ov);
	ov.hEvent = WSACreateEvent();
	if (ov.hEvent == WSA_INVALID_EVENT) {
		lost_by(line, (DWORD)WSAGetLastError());
		return SEND_GONE;
	}
	WSABUF b = {(ULONG)(n < 65536 ? n : 65536), (CHAR *)p};
	DWORD sent = 0, flags = 0;
	long result = SEND_GONE;
	if (WSASend(s, &b, 1, &sent, 0, &ov, nullptr) == 0) {
		result = (long)sent;
	} else if (WSAGetLastError() != WSA_IO_PENDING) {
		lost_by(line, (DWORD)WSAGetLastError());
	} else {
		for (;;) {
			DWORD r =
			    WSAWaitForMultipleEvents(1, &ov.hEvent, FALSE, WAIT_SLICE_MS, FALSE);
			if (r == WSA_WAIT_EVENT_0) {
				if (WSAGetOverlappedResult(s, &ov, &sent, FALSE, &flags)) {
					result = (long)sent;
					// The caller took output the door waited to give.
					line_heard(line);
				} else {
					lost_by(line, (DWORD)WSAGetLastError());
				}
				break;
			}
			// Room comes when the caller reads; a caller who reads nothing
			// until the limit is late or gone, and after a stop nobody
			// waits.
			bool late = clock_ms() >= limit_ms;
			if (late || line_hung_up()) {
				CancelIo((HANDLE)s);
				if (WSAGetOverlappedResult(s, &ov, &sent, TRUE, &flags) && sent > 0)
					result = (long)sent; // it went after all
				else if (late && !line_hung_up())
					result = SEND_LATE;
				break;
			}
		}
	}
	WSACloseEvent(ov.hEvent);
	return result;
}

LineWrite line_write_raw_by(Line *line, const void *data, size_t n, long long by_ms)
{
	const char *p = (const char *)data;
	while (n > 0) {
		if (line_lost_reason(line))
			return LINE_WRITE_GONE;
		long w;
		if (line->kind == KIND_SOCKET) {
			long long limit = by_ms > 0 ? by_ms : line_caller_deadline(line);
			w = send_some(line, p, n, limit);
			if (w == SEND_LATE) {
				if (by_ms > 0)
					return LINE_WRITE_LATE;
				line_lost(
				    line,
				    "Caller lost: the line took no output for the idle limit.");
				return LINE_WRITE_GONE;
			}
		} else {
			DWORD written = 0;
			DWORD take = n < 65536 ? (DWORD)n : 65536;
			if (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), p, take, &written,
			              nullptr)) {
				w = (long)written;
			} else {
				lost_by(line, GetLastError());
				w = SEND_GONE;
			}
		}
		if (w < 0)
			return LINE_WRITE_GONE;
		p += w;
		n -= (size_t)w;
	}
	return LINE_WRITTEN;
}

// The connection the door made: its sending side shut, the BBS's last bytes
// read and dropped for at most CLOSE_LINGER_MS, then closed.
void line_close_connection(Line *line)
{
	SOCKET s = line_socket(line);
	shutdown(s, SD_SEND);
	long long start = clock_ms();
	for (;;) {
		long long left = CLOSE_LINGER_MS - (clock_ms() - start);
		if (left <= 0)
			break;
		fd_set r;
		FD_ZERO(&r);
		FD_SET(s, &r);
		struct timeval limit = {(long)(left / 1000), (long)(left % 1000) * 1000};
		if (select(0, &r, nullptr, nullptr, &limit) <= 0)
			break;
		char drop[4096];
		if (recv(s, drop, sizeof drop, 0) <= 0)
			break;
	}
	closesocket(s);
	line->in_fd = line->out_fd = -1;
	line->connected = false;
}
