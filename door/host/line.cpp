// The caller's line as the door sees it: data bytes in and out, through the
// telnet filter when the door speaks telnet on the line, and why the line
// ended when it did.
#include "local.h"
#include "telnet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Input bytes taken from the line in one read; output bytes encoded per write.
constexpr size_t RECEIVE_CHUNK = 4096;
constexpr size_t SEND_CHUNK = 16384;
// How long line_binary_begin waits for the client's answers.
constexpr int BINARY_ANSWER_MS = 10000;

static TelnetFilter filter;
static bool filter_on;

// Data that came in while line_binary_begin waited, handed out first.
static unsigned char held[RECEIVE_CHUNK];
static size_t held_at, held_len;

// What line_binary_begin found, for line_binary_end to put back.
static bool binary_out_before, binary_in_before;

static char lost_why[256];

void line_lost(const char *why)
{
	if (lost_why[0] == '\0' && !format_text(lost_why, sizeof lost_why, "%s", why))
		format_text(lost_why, sizeof lost_why, "%s", "Caller lost: the line failed.");
}

const char *line_lost_reason()
{
	return lost_why[0] ? lost_why : nullptr;
}

size_t line_held()
{
	return held_len - held_at;
}

const char *line_description()
{
	static char text[HOST_NAME_CAP + PORT_CAP + 64];
	const char *telnet = host.telnet ? "telnet on" : "telnet off";
	bool ok = true;
	switch (host.io) {
	case IO_STDIO:
		if (!host.telnet)
			return nullptr;
		ok = format_text(text, sizeof text, "standard input and output, %s", telnet);
		break;
	case IO_SOCKET:
		ok = format_text(text, sizeof text, "socket %d, %s", host.socket_fd, telnet);
		break;
	case IO_CONNECT:
		ok = format_text(text, sizeof text, "connected to %s port %s, %s",
		                 host.connect_host, host.connect_port, telnet);
		break;
	}
	return ok ? text : "a line too long to name";
}

static TelnetFilter *telnet()
{
	if (!filter_on) {
		if (!telnet_filter_start(&filter)) {
			fputs("zentara: no memory for the telnet layer\n", stderr);
			exit(2);
		}
		filter_on = true;
	}
	return &filter;
}

bool line_send(const void *data, size_t n)
{
	if (!host.telnet)
		return line_write_raw(data, n);
	static unsigned char wire[2 * SEND_CHUNK];
	const unsigned char *p = (const unsigned char *)data;
	while (n > 0) {
		size_t take = n < SEND_CHUNK ? n : SEND_CHUNK;
		// A CR LF stays in one piece, so that it goes out as it is.
		if (take < n && take > 1 && p[take - 1] == '\r')
			take--;
		size_t w = telnet_filter_encode(telnet(), p, take, wire);
		if (!line_write_raw(wire, w))
			return false;
		p += take;
		n -= take;
	}
	return true;
}

// Reads once from the line through the filter: data bytes into buf (room
// for cap), replies written back at once.
static long receive_once(void *buf, size_t cap, int timeout_ms)
{
	static unsigned char raw[RECEIVE_CHUNK];
	static unsigned char replies[telnet_reply_room(RECEIVE_CHUNK)];
	TelnetFilter *f = telnet();
	if (f->broken)
		return LINE_CLOSED;
	long got = line_read_raw(raw, cap < sizeof raw ? cap : sizeof raw, timeout_ms);
	if (got < 0)
		return got;
	size_t data_len, reply_len;
	telnet_filter_decode(f, raw, (size_t)got, buf, &data_len, replies, &reply_len);
	if (reply_len > 0)
		line_write_raw(replies, reply_len);
	if (f->broken) {
		line_lost("Caller lost: the client's telnet stream could not be read.");
		return LINE_CLOSED;
	}
	return (long)data_len;
}

long line_receive(void *buf, size_t cap, int timeout_ms)
{
	if (!host.telnet)
		return line_read_raw(buf, cap, timeout_ms);
	if (held_at < held_len) {
		size_t n = held_len - held_at < cap ? held_len - held_at : cap;
		memcpy(buf, held + held_at, n);
		held_at += n;
		return (long)n;
	}
	return receive_once(buf, cap, timeout_ms);
}

static long elapsed_ms(const struct timespec *start)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

static bool asked(const TelnetFilter *f)
{
	return f->us[TELNET_BINARY] == TELNET_ASKED_ON ||
	       f->us[TELNET_BINARY] == TELNET_ASKED_OFF ||
	       f->him[TELNET_BINARY] == TELNET_ASKED_ON ||
	       f->him[TELNET_BINARY] == TELNET_ASKED_OFF;
}

// Asks for BINARY on (or off) each way where it is not so, and waits for
// the answers, keeping data that comes meanwhile for line_receive.
static void ask_binary(bool out_on, bool in_on)
{
	TelnetFilter *f = telnet();
	unsigned char wire[6];
	size_t n = telnet_filter_ask(f, true, TELNET_BINARY, out_on, wire);
	n += telnet_filter_ask(f, false, TELNET_BINARY, in_on, wire + n);
	if (n == 0 || !line_write_raw(wire, n))
		return;
	// Keys still held from an earlier wait stay first in line.
	memmove(held, held + held_at, held_len - held_at);
	held_len -= held_at;
	held_at = 0;
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (asked(f)) {
		long left = BINARY_ANSWER_MS - elapsed_ms(&start);
		size_t room = sizeof held - held_len;
		if (left <= 0 || room == 0)
			break;
		long got = receive_once(held + held_len, room, (int)left);
		if (got < 0)
			break;
		held_len += (size_t)got;
	}
}

void line_binary_begin()
{
	if (!host.telnet)
		return;
	binary_out_before = telnet_filter_binary_out(telnet());
	binary_in_before = telnet_filter_binary_in(telnet());
	ask_binary(true, true);
	bool out = telnet_filter_binary_out(telnet()), in = telnet_filter_binary_in(telnet());
	if (!out || !in)
		host_log(0, "Telnet BINARY for the transfer: %s to the caller, %s from the caller",
		         out ? "on" : "refused", in ? "on" : "refused");
}

void line_binary_end()
{
	if (!host.telnet)
		return;
	ask_binary(binary_out_before, binary_in_before);
}
