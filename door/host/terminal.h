// The caller's terminal, when the line is one (terminal_posix.cpp).
#ifndef DOOR_HOST_TERMINAL_H
#define DOOR_HOST_TERMINAL_H

#include "options.h"

// Puts a terminal line in raw mode for the run and makes a fatal signal
// (SIGINT, SIGQUIT) put it back first, after the colour reset in ANSI mode
// on out_fd; restore_terminal puts back what was there.
void setup_terminal(const HostSettings *settings, int out_fd);
void restore_terminal();
// Around a file transfer on a terminal line: every byte passes as it is
// (no flow control, no output processing); off puts back the door's mode.
void terminal_transfer_mode(bool on);

#endif
