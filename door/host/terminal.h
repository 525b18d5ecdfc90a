// The caller's terminal, when the line is one (terminal_posix.cpp,
// terminal_win.cpp: the local console).
#ifndef DOOR_HOST_TERMINAL_H
#define DOOR_HOST_TERMINAL_H

#include "options.h"

// Puts a terminal line in raw mode for the run (Ctrl-C comes in as a key)
// and makes a fatal signal (SIGINT, SIGQUIT) put it back first, after the
// colour reset in ANSI mode on out_fd; restore_terminal puts back what was
// there. A change of mode waits for the output written before it to go out
// until drain_by_ms at most (the clock's milliseconds, 0: no wait), then is
// made at once: a caller who takes no output cannot hold the door. True
// when nothing was cut short (or the line is no terminal).
bool setup_terminal(const HostSettings *settings, int out_fd, long long drain_by_ms);
void restore_terminal(long long drain_by_ms);
// False when the terminal that setup_terminal found cannot show ANSI colour
// sequences (a Windows console older than Windows 10): the door then
// writes plain text.
bool terminal_shows_ansi();
// Around a file transfer on a terminal line: every byte passes as it is
// (no flow control, no output processing); off puts back the door's mode.
bool terminal_transfer_mode(bool on, long long drain_by_ms);

#endif
