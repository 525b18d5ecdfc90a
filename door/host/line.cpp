// The caller's line as the door sees it: data bytes in and out, through the
// telnet filter when the door speaks telnet on the line, and why the line
// ended when it did.
#include "line.h"

#include "../../common/clock.h"
#include "log.h"

#include <cstring>

// Output bytes encoded per write.
constexpr size_t SEND_CHUNK = 16384;
// How long line_binary_begin waits for the client's answers.
constexpr int BINARY_ANSWER_MS = 10000;

size_t line_held(const Line *line)
{
	return line->held_len - line->held_at;
}

const char *line_description(const HostSettings *settings)
{
	static char text[HOST_NAME_CAP + PORT_CAP + 64];
	const char *telnet = settings->telnet ? "telnet on" : "telnet off";
	bool ok = true;
	switch (settings->io) {
	case IO_STDIO:
		if (!settings->telnet)
			return nullptr;
		ok = format_text(text, sizeof text, "standard input and output, %s", telnet);
		break;
	case IO_SOCKET:
		ok = format_text(text, sizeof text, "socket %d, %s", settings->socket_fd, telnet);
		break;
	case IO_CONNECT:
		ok = format_text(text, sizeof text, "connected to %s port %s, %s",
		                 settings->connect_host, settings->connect_port, telnet);
		break;
	}
	return ok ? text : "a line too long to name";
}

long long line_caller_deadline(Line *line)
{
	if (line->quiet_since_ms == 0)
		line->quiet_since_ms = clock_ms();
	return line->quiet_since_ms + (long long)line->idle_seconds * 1000;
}

LineWrite line_send_by(Line *line, const void *data, size_t n, long long by_ms)
{
	if (!line->telnet)
		return line_write_raw_by(line, data, n, by_ms);
	static unsigned char wire[2 * SEND_CHUNK];
	const unsigned char *p = (const unsigned char *)data;
	while (n > 0) {
		size_t take = n < SEND_CHUNK ? n : SEND_CHUNK;
		// A CR LF stays in one piece, so that it goes out as it is.
		if (take < n && take > 1 && p[take - 1] == '\r')
			take--;
		size_t w = telnet_filter_encode(&line->filter, p, take, wire);
		LineWrite sent = line_write_raw_by(line, wire, w, by_ms);
		if (sent != LINE_WRITTEN)
			return sent;
		p += take;
		n -= take;
	}
	return LINE_WRITTEN;
}

bool line_send(Line *line, const void *data, size_t n)
{
	return line_send_by(line, data, n, 0) == LINE_WRITTEN;
}

// Reads once from the line through the filter: data bytes into buf (room
// for cap), replies written back at once.
static long receive_once(Line *line, void *buf, size_t cap, int timeout_ms)
{
	static unsigned char raw[LINE_RECEIVE_CHUNK];
	static unsigned char replies[telnet_reply_room(LINE_RECEIVE_CHUNK)];
	TelnetFilter *f = &line->filter;
	if (f->broken)
		return LINE_CLOSED;
	long got = line_read_raw(line, raw, cap < sizeof raw ? cap : sizeof raw, timeout_ms);
	if (got < 0)
		return got;
	size_t data_len, reply_len;
	telnet_filter_decode(f, raw, (size_t)got, buf, &data_len, replies, &reply_len);
	if (reply_len > 0)
		line_write_raw(line, replies, reply_len);
	if (f->broken) {
		line_lost(line, "Caller lost: the client's telnet stream could not be read.");
		return LINE_CLOSED;
	}
	return (long)data_len;
}

long line_receive(Line *line, void *buf, size_t cap, int timeout_ms)
{
	if (!line->telnet)
		return line_read_raw(line, buf, cap, timeout_ms);
	if (line->held_at < line->held_len) {
		size_t left = line->held_len - line->held_at;
		size_t n = left < cap ? left : cap;
		memcpy(buf, line->held + line->held_at, n);
		line->held_at += n;
		return (long)n;
	}
	return receive_once(line, buf, cap, timeout_ms);
}

static bool asked(const TelnetFilter *f)
{
	return f->us[TELNET_BINARY] == TELNET_ASKED_ON ||
	       f->us[TELNET_BINARY] == TELNET_ASKED_OFF ||
	       f->him[TELNET_BINARY] == TELNET_ASKED_ON ||
	       f->him[TELNET_BINARY] == TELNET_ASKED_OFF;
}

// Asks for BINARY on (or off) each way where it is not so, and waits for
// the answers, keeping data that comes meanwhile for line_receive. The wait
// is one on the caller: a caller who answers nothing is idle meanwhile.
static void ask_binary(Line *line, bool out_on, bool in_on)
{
	TelnetFilter *f = &line->filter;
	unsigned char wire[6];
	size_t n = telnet_filter_ask(f, true, TELNET_BINARY, out_on, wire);
	n += telnet_filter_ask(f, false, TELNET_BINARY, in_on, wire + n);
	if (n == 0 || !line_write_raw(line, wire, n))
		return;
	// Keys still held from an earlier wait stay first in line.
	memmove(line->held, line->held + line->held_at, line->held_len - line->held_at);
	line->held_len -= line->held_at;
	line->held_at = 0;
	long long until = clock_ms() + BINARY_ANSWER_MS;
	long long caller_by = line_caller_deadline(line);
	if (caller_by < until)
		until = caller_by;
	while (asked(f)) {
		long long left = until - clock_ms();
		size_t room = sizeof line->held - line->held_len;
		if (left <= 0 || room == 0)
			break;
		long got = receive_once(line, line->held + line->held_len, room, (int)left);
		if (got < 0)
			break;
		line->held_len += (size_t)got;
	}
}

void line_binary_begin(Line *line)
{
	if (!line->telnet)
		return;
	line->binary_out_before = telnet_filter_binary_out(&line->filter);
	line->binary_in_before = telnet_filter_binary_in(&line->filter);
	ask_binary(line, true, true);
	bool out = telnet_filter_binary_out(&line->filter);
	bool in = telnet_filter_binary_in(&line->filter);
	if (!out || !in)
		log_event(line->settings,
		          "Telnet BINARY for the transfer: %s to the caller, %s from the caller",
		          out ? "on" : "refused", in ? "on" : "refused");
}

void line_binary_end(Line *line)
{
	if (!line->telnet)
		return;
	ask_binary(line, line->binary_out_before, line->binary_in_before);
}

// A write with no deadline of its own: the caller's idle limit bounds it.
bool line_write_raw(Line *line, const void *data, size_t n)
{
	return line_write_raw_by(line, data, n, 0) == LINE_WRITTEN;
}

LineOpen line_open(Line *line, const HostSettings *settings, char *why, size_t why_cap)
{
	line->settings = settings;
	line->idle_seconds = settings->idle_seconds;
	line->telnet = settings->telnet;
	if (!line_open_platform(line, settings, why, why_cap))
		return LINE_CANNOT_OPEN;
	if (line->telnet) {
		if (!telnet_filter_start(&line->filter))
			return LINE_NO_MEMORY;
		line->filter_on = true;
	}
	return LINE_OPENED;
}

// A connection the door made is closed in order: its sending side first, so
// that the BBS reads all the output, then what the BBS still sends is read
// and dropped until it closes (a close with unread input would reset the
// connection and could lose the last output). An inherited socket stays
// open: the BBS holds it.
void line_close(Line *line)
{
	if (line->filter_on)
		telnet_filter_stop(&line->filter);
	line->filter_on = false;
	if (line->connected)
		line_close_connection(line);
}
