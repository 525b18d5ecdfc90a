// The caller's line: one Line that the host's main owns and hands to every
// step that reads or writes it, and what the platform's file (line_posix.cpp,
// line_win.cpp) does with it: open it, move raw bytes, tell why it
// ended. The telnet layer over it is line.h.
#ifndef DOOR_HOST_LINE_RAW_H
#define DOOR_HOST_LINE_RAW_H

#include "options.h"
#include "telnet.h"

#include <cstddef>

// Input bytes taken from the line in one read.
constexpr size_t LINE_RECEIVE_CHUNK = 4096;
constexpr size_t LINE_WHY_CAP = 256;
// How long the end of a connect-back run waits for the BBS to close its
// side after the door closed its own.
constexpr int CLOSE_LINGER_MS = 2000;

// The small fields come first, so that a run without telnet keeps to the
// start of it.
struct Line {
	// The run's settings that line_open was given.
	const HostSettings *settings = nullptr;

	// The platform's side: where bytes go in and out.
	int in_fd = -1, out_fd = -1;
	bool on_socket = false; // writes are sends that never block
	int kind = 0;           // what the platform's file found the line to be
	bool connected = false; // a connection the door made, closed in order
	int idle_seconds = 0;   // how long the caller may take no output and send nothing
	// Since when the door has waited on a caller who has sent nothing and
	// taken no waiting output (the clock's milliseconds), or 0 when the
	// caller was heard from last. Every wait on the caller counts from it,
	// so waits one after another never add up past the idle limit.
	long long quiet_since_ms = 0;

	// The telnet layer, when the door speaks telnet on the line.
	bool telnet = false;
	TelnetFilter filter = {};
	bool filter_on = false;
	// What line_binary_begin found, for line_binary_end to put back.
	bool binary_out_before = false, binary_in_before = false;

	// The last key byte was a CR (a LF or NUL after it is the same Enter).
	bool after_cr = false;

	// When the caller's time on the BBS runs out, on clock_ms(); 0 for no
	// limit. Key waits and transfers end by then.
	long long time_up_ms = 0;

	// Why the line ended, once a read or write found it gone; empty before.
	char lost_why[LINE_WHY_CAP] = "";

	// Data that came in while line_binary_begin waited, handed out first.
	size_t held_at = 0, held_len = 0;
	unsigned char held[LINE_RECEIVE_CHUNK];
};

// Results of reads besides a byte count.
constexpr long LINE_TIMEOUT = -1;
constexpr long LINE_CLOSED = -2; // end of input, a reset or another error
constexpr long LINE_SIGNAL = -3; // a hang-up signal came in while waiting

enum LineOpen { LINE_OPENED, LINE_CANNOT_OPEN, LINE_NO_MEMORY };
// Opens the line that settings name into line, which keeps settings for the
// steps that are handed the line. LINE_CANNOT_OPEN: why (room for why_cap)
// tells what is wrong: an inherited descriptor that is not a connected
// stream socket, a BBS port that cannot be reached.
// LINE_NO_MEMORY: the telnet layer could not be set up.
LineOpen line_open(Line *line, const HostSettings *settings, char *why, size_t why_cap);
// The platform's part of line_open: the descriptors or handles of the line
// that settings name, checked; false with why (room for cap) when they
// cannot be had.
bool line_open_platform(Line *line, const HostSettings *settings, char *why, size_t cap);
// Ends the line at the end of the run (a connection the door made is
// closed in order; the others stay as the BBS gave them).
void line_close(Line *line);
// The platform's part of line_close for a connection the door made.
void line_close_connection(Line *line);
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
// room. A wait for room ends at the caller's deadline (line_caller_deadline)
// and the line is then lost; no write waits after a hang-up signal. False
// when the line is gone (or a hang-up signal came while it waited); on a
// lost line nothing more is written.
bool line_write_raw(Line *line, const void *data, size_t n);

enum LineWrite { LINE_WRITTEN, LINE_WRITE_LATE, LINE_WRITE_GONE };
// As line_write_raw, but a wait for room ends at by_ms (the clock's
// milliseconds) with LINE_WRITE_LATE, the line kept: part of the bytes may
// have gone. LINE_WRITE_GONE: the line is lost or a hang-up signal came.
LineWrite line_write_raw_by(Line *line, const void *data, size_t n, long long by_ms);

// When a wait on the caller that begins now must end: the idle limit after
// the caller was last heard from, or after now when the door has not waited
// on the caller since then.
long long line_caller_deadline(Line *line);
// The caller sent something or took output the door waited to give.
inline void line_heard(Line *line)
{
	line->quiet_since_ms = 0;
}

// Keeps the first reason why the line was lost.
inline void line_lost(Line *line, const char *why)
{
	if (line->lost_why[0] == '\0' &&
	    !format_text(line->lost_why, sizeof line->lost_why, "%s", why))
		format_text(line->lost_why, sizeof line->lost_why, "%s",
		            "Caller lost: the line failed.");
}

// The reason, or null while the line is there.
inline const char *line_lost_reason(const Line *line)
{
	return line->lost_why[0] ? line->lost_why : nullptr;
}

#endif
