// The caller's line: one Line that the host's main owns and hands to every
// step that reads or writes it. line.cpp holds the telnet layer over it;
// line_posix.cpp (one file per platform) opens it, moves raw bytes and
// tells why it ended.
#ifndef DOOR_HOST_LINE_H
#define DOOR_HOST_LINE_H

#include "options.h"
#include "telnet.h"

#include <cstddef>

// Input bytes taken from the line in one read.
constexpr size_t LINE_RECEIVE_CHUNK = 4096;
constexpr size_t LINE_WHY_CAP = 256;

struct Line {
	// The platform's side: where bytes go in and out.
	int in_fd = -1, out_fd = -1;
	bool on_socket = false; // writes are sends that never block
	bool connected = false; // a connection the door made, closed in order
	int idle_seconds = 0;   // how long a write waits for room

	// The telnet layer, when the door speaks telnet on the line.
	bool telnet = false;
	TelnetFilter filter = {};
	bool filter_on = false;
	// Data that came in while line_binary_begin waited, handed out first.
	unsigned char held[LINE_RECEIVE_CHUNK];
	size_t held_at = 0, held_len = 0;
	// What line_binary_begin found, for line_binary_end to put back.
	bool binary_out_before = false, binary_in_before = false;

	// The last key byte was a CR (a LF or NUL after it is the same Enter).
	bool after_cr = false;

	// Why the line ended, once a read or write found it gone; empty before.
	char lost_why[LINE_WHY_CAP] = "";
};

// Results of reads besides a byte count.
constexpr long LINE_TIMEOUT = -1;
constexpr long LINE_CLOSED = -2; // end of input, a reset or another error
constexpr long LINE_SIGNAL = -3; // a hang-up signal came in while waiting

// ---- line_posix.cpp: the platform's part ----

enum LineOpen { LINE_OPENED, LINE_CANNOT_OPEN, LINE_NO_MEMORY };
// Opens the line that settings name into line. LINE_CANNOT_OPEN: why (room
// for why_cap) tells what is wrong: an inherited descriptor that is not a
// connected stream socket, a BBS port that cannot be reached.
// LINE_NO_MEMORY: the telnet layer could not be set up.
LineOpen line_open(Line *line, const HostSettings *settings, char *why, size_t why_cap);
// Ends the line at the end of the run (a connection the door made is
// closed in order; the others stay as the BBS gave them).
void line_close(Line *line);
// From now on SIGHUP and SIGTERM tell that the caller went away. Both stay
// blocked outside waits on the line, so programs the door starts inherit
// them blocked.
void line_catch_hangups();
// Whether a hang-up signal came, and its log line.
bool line_hung_up();
const char *line_hangup_reason();
// Waits up to timeout_ms for input and reads what is there, at most cap
// bytes, exactly as they came. Once the line is lost every call returns
// LINE_CLOSED.
long line_read_raw(Line *line, void *buf, size_t cap, int timeout_ms);
// Writes all n bytes exactly as given, finishing short writes and waits for
// room (at most the idle limit; none after a hang-up signal). False when
// the line is gone; on a lost line nothing more is written.
bool line_write_raw(Line *line, const void *data, size_t n);

// ---- line.cpp: the telnet layer ----

// Keeps the first reason why the line was lost.
void line_lost(Line *line, const char *why);
// The reason, or null while the line is there.
const char *line_lost_reason(const Line *line);

// Sends n bytes of the door's data to the caller: with telnet on, IAC is
// doubled and, unless BINARY is on for what the door sends, a CR that is not
// followed by LF goes out as CR NUL. One write per call (per 16 KiB).
bool line_send(Line *line, const void *data, size_t n);
// Reads up to cap data bytes from the caller, waiting up to timeout_ms.
// With telnet on, commands and subnegotiations are consumed (and answered)
// and never returned. Returns the LINE_ results of line_read_raw, or the
// number of data bytes, which may be 0 when only commands came.
long line_receive(Line *line, void *buf, size_t cap, int timeout_ms);
// Around a file transfer with telnet on: asks the client for BINARY both
// ways and waits for its answers (at most 10 seconds); afterwards puts back
// the state from before. Data bytes that come while they wait are kept and
// returned by the next line_receive before anything is read: line_held
// counts them (a relay that polls the line's input calls line_receive
// first while it is not 0). Without telnet they do nothing.
void line_binary_begin(Line *line);
void line_binary_end(Line *line);
size_t line_held(const Line *line);
// The caller's line in words for the log ("socket 7, telnet on"); null for
// standard input and output without telnet, a shell or a stdio door.
const char *line_description(const HostSettings *settings);

#endif
