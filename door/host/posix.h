// What the POSIX files of the local host share: the signal mask that lets
// a hang-up in while the host waits on the line.
#ifndef DOOR_HOST_POSIX_H
#define DOOR_HOST_POSIX_H

#include <csignal>

// The run's signal mask with SIGHUP let in; ppoll waits with it.
extern sigset_t wait_mask;

#endif
