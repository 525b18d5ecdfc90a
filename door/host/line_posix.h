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

// A system call that may wait on the caller and cannot be asked not to (a
// write to a pipe or terminal, a terminal's drain) runs between these: the
// hang-up signals are let in and a tick cuts the call short every
// LINE_TICK_MS (EINTR, or a short count), so that its loop can look at the
// clock and at the signals. line_tick_stop puts the mask back.
constexpr int LINE_TICK_MS = 200;
void line_tick_start(sigset_t *saved);
void line_tick_stop(const sigset_t *saved);

#endif
