// What the BBS log (log.cpp) needs of the platform (log_posix.cpp,
// log_win.cpp).
#ifndef DOOR_HOST_LOG_H
#define DOOR_HOST_LOG_H

#include <cstddef>

constexpr size_t LOG_STAMP_CAP = 32;

// The local time as "YYYY-MM-DD HH:MM:SS"; false when the clock cannot be
// read.
bool log_stamp(char *out, size_t cap);
// Appends the n bytes of line to path in one write, creating the file when
// missing. False with errno set when it cannot.
bool log_append(const char *path, const char *line, size_t n);

#endif
