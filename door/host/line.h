// The caller's line as the door sees it (line.cpp): data bytes in and out
// through the telnet layer when the door speaks telnet on the line.
#ifndef DOOR_HOST_LINE_H
#define DOOR_HOST_LINE_H

#include "line_raw.h"

// Sends n bytes of the door's data to the caller: with telnet on, IAC is
// doubled and, unless BINARY is on for what the door sends, a CR that is not
// followed by LF goes out as CR NUL. One write per call (per 16 KiB).
bool line_send(Line *line, const void *data, size_t n);
// As line_send, but a wait for room ends at by_ms (the clock's
// milliseconds) with LINE_WRITE_LATE and the line kept (a relay that has a
// stall limit of its own).
LineWrite line_send_by(Line *line, const void *data, size_t n, long long by_ms);
// Reads up to cap data bytes from the caller, waiting up to timeout_ms.
// With telnet on, commands and subnegotiations are consumed (and answered)
// and never returned. Returns the LINE_ results of line_read_raw, or the
// number of data bytes, which may be 0 when only commands came.
long line_receive(Line *line, void *buf, size_t cap, int timeout_ms);
// Around a file transfer with telnet on: asks the client for BINARY both
// ways and waits for its answers (at most 10 seconds, and not past the
// caller's deadline, line_caller_deadline); afterwards puts back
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
