// The BBS log's face inside the host (log_posix.cpp); host_log (host.h) is
// the door's.
#ifndef DOOR_HOST_LOG_H
#define DOOR_HOST_LOG_H

// A sysop's mistake that the run found: one line in the BBS log, and the
// same on standard error unless standard error is the caller's line.
void tell_sysop(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
