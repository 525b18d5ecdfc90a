// The one monotonic clock of both programs: milliseconds since some fixed
// point, never going back, for waits and idle limits (not for dates). The
// platform's part sits in files_posix.cpp and files_win.cpp.
#ifndef COMMON_CLOCK_H
#define COMMON_CLOCK_H

long long clock_ms();

#endif
