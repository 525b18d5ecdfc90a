// What POSIX code that waits on the line beside others (the relay of a
// protocol program) asks of it: the descriptors to poll and the signal mask
// that lets a hang-up in while it waits.
#ifndef DOOR_HOST_LINE_POSIX_H
#define DOOR_HOST_LINE_POSIX_H

#include "line_raw.h"

#include <csignal>

// Poll these for input and for room to write.
int line_poll_in(const Line *line);
int line_poll_out(const Line *line);

// The run's signal mask with SIGHUP and SIGTERM let in (set by
// line_catch_hangups); ppoll waits with it.
const sigset_t *line_wait_mask();

#endif
