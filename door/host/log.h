// The BBS log's face inside the host (log.cpp, log_posix.cpp, log_win.cpp); host_log
// (host.h) is the door's, on the run's settings (host.cpp).
#ifndef DOOR_HOST_LOG_H
#define DOOR_HOST_LOG_H

#include "options.h"

#include <cstdarg>
#include <cstddef>

// The longest text of one log line, before its stamp, node and caller.
constexpr size_t LOG_LINE_CAP = 2048;

// One line in the BBS log that settings name: the formatted text, or a
// line that says it was left out when it is longer than LOG_LINE_CAP.
void log_event(const HostSettings *settings, const char *fmt, ...) PRINTF_LIKE(2, 3);
void log_event_v(const HostSettings *settings, const char *fmt, va_list ap);

// A sysop's mistake that the run found: one line in the BBS log, and the
// same on standard error unless standard error is the caller's line.
void tell_sysop(const HostSettings *settings, const char *fmt, ...) PRINTF_LIKE(2, 3);
void tell_sysop_v(const HostSettings *settings, const char *fmt, va_list ap);

// One line of the log, with its line end: the local time stamp, the node
// and the caller in brackets ("[node 3] [Zoe Kraken]", "[node ?]" when no
// node is known), then text, so that a sysop can pick out one node or one
// caller with grep. False when it does not fit in cap.
bool format_log_line(char *out, size_t cap, const HostSettings *settings, const char *stamp,
                     const char *text);
// The room that a line of the log needs.
constexpr size_t LOG_FORMATTED_CAP = LOG_LINE_CAP + NAME_SIZE + 64;

// The platform's part (log_posix.cpp, log_win.cpp). write_log_line appends
// one line holding text to the log, and tells the sysop once when it
// cannot; stderr_is_the_sysops is true when standard error reaches the
// sysop rather than the caller.
void write_log_line(const HostSettings *settings, const char *text);
bool stderr_is_the_sysops(const HostSettings *settings);

#endif
