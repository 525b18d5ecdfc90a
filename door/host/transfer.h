// Host functions 32 and 33: files to and from the caller (transfer.cpp).
#ifndef DOOR_HOST_TRANSFER_H
#define DOOR_HOST_TRANSFER_H

#include "line.h"

// The settings come with the line (line->settings).
// How a host function ended: 0 when the transfer completed, 1 when not,
// TRANSFER_CALLER_GONE when the caller hung up during it (logged; the run
// ends).
constexpr int TRANSFER_CALLER_GONE = -2;
int run_transfer(Line *line, int function, const char *parameter);

// Takes a copy of the file at path now, in a private directory of the
// host's, under the same name; the next send of path sends the copy, shown
// and logged as path, and removes it. False with errno set (nothing held).
bool hold_send_copy(const HostSettings *settings, const char *path);
// Removes a copy that is held, if any.
void drop_send_copy();
// Whether host function 32 or 33 can run at all: its command is set up
// and its protocol program is there to be started. When not, the sysop is
// told which program and why (once a run).
bool transfer_ready(const HostSettings *settings, int function);

#endif
