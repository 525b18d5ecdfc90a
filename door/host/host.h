// The operations that the BBS host offers the door. The door calls nothing
// else of the platform; which host stands behind them is chosen at link
// time (the local host in this directory for the zentara program, a
// scripted one in tests).
#ifndef DOOR_HOST_HOST_H
#define DOOR_HOST_HOST_H

#include "../../common/files.h"

#include <cstddef>

// Called by the host with the number of parameters and their list, in
// which params[1] is the first (params[0] is not used).
int door_main(int count, char *params[]);

// Ends the run from any depth; the host gets 0 as the run's result.
[[noreturn]] void door_exit();

// Formatted output to the caller. Colour bytes 0x01 to 0x07 and 0x11 select
// the colour of the text after them.
void host_print(const char *fmt, ...) PRINTF_LIKE(1, 2);

// Appends one formatted line to the BBS log.
void host_log(int level, const char *fmt, ...) PRINTF_LIKE(2, 3);

// Waits for one of the allowed characters and returns it.
char host_wait_key(const char *allowed);

// Built-in host functions: 32 sends a file to the caller, 33 receives one
// into the upload directory. Returns when the transfer is over.
enum { HOST_SEND_FILE = 32, HOST_RECEIVE_FILE = 33 };
int host_run_function(int function, const char *parameter);
// Takes a copy of the file at path now, which the next send of path
// (function 32) sends in its place, so that the file may change after the
// copy without the caller getting part of each; the copy goes when that
// send ends. False with errno set when no copy could be made.
bool host_hold_copy(const char *path);
// Whether host function 32 or 33 can be run on this line at all, asked
// before the caller is asked anything about a transfer; when not, the
// host has told the sysop why.
bool host_transfer_ready(int function);

// Copies the value of key in an ini file into dest, at most capacity bytes
// with the NUL; the empty text for a missing file or key.
void host_read_ini(const char *file, const char *key, char *dest, size_t capacity);

// A display setting; the door passes 7, the value of colour byte 0x07.
void host_attribute(unsigned char attribute);

// The caller's name (at most 35 characters) and the BBS system directory.
const char *caller_name();
const char *system_dir();

#endif
