// Protocol programs on the caller's line and the private directory a
// received file arrives in: what transfer.cpp needs of the platform
// (transfer_posix.cpp, transfer_win.cpp).
#ifndef DOOR_HOST_PROGRAM_H
#define DOOR_HOST_PROGRAM_H

#include "line.h"

#include <cstddef>

// How a protocol program's run ended.
enum ProgramEnd {
	PROGRAM_EXITED,      // on its own; status tells how
	PROGRAM_STALLED,     // no byte moved either way for the transfer idle limit
	PROGRAM_CANCELLED,   // the caller sent ZMODEM's abort and the program went on
	PROGRAM_TIME_UP,     // the caller's time on the BBS ran out (line->time_up_ms)
	PROGRAM_HUNG_UP,     // the caller went away
	PROGRAM_NOT_STARTED, // it could not be started; error holds errno
};

constexpr size_t PROGRAM_SAID_CAP = 200;
constexpr int CANCEL_RUN = 5;
constexpr int CANCEL_GRACE_MS = 1000;

struct ProgramRun {
	// Given: the program speaks ZMODEM, so a run of CANCEL_RUN CAN bytes
	// from the caller is ZMODEM's abort (valid ZMODEM never has two CAN in a
	// row); a program that has not ended on it CANCEL_GRACE_MS later is
	// ended.
	bool zmodem;
	ProgramEnd end;
	int status; // PROGRAM_EXITED: the exit status, or 128 + the signal number
	int error;  // PROGRAM_NOT_STARTED: why
	// The last line the program wrote to its standard error, control
	// bytes shown as '?' (empty when it wrote none).
	char said[PROGRAM_SAID_CAP];
};

// Runs argv (argv[0] looked up in PATH) in its own process group with its
// standard input and output relayed to and from line and its standard
// error kept apart, in directory cwd (nullptr: the door's own). The
// program never gets the line itself. Returns when the program has ended;
// after idle_seconds without a byte moving, when the caller's time runs out
// (line->time_up_ms) or on a hang-up, the program and its children are
// ended first (TERM, then KILL).
void run_protocol_program(Line *line, char *const argv[], const char *cwd, int idle_seconds,
                          ProgramRun *run);

// Whether the protocol program word (as argv[0] of run_protocol_program)
// can be started: found, a regular file, executable. False with why in
// reason (cap bytes), its path included where it was found.
bool protocol_program_found(const char *word, char *reason, size_t cap);

// The text that %h in a protocol command stands for: the number of the
// socket handle that a program given the line itself inherits (the common
// form for Windows protocol programs). False when the line has no handle
// to give: standard streams, and on POSIX, where programs are relayed.
bool line_handle_text(const Line *line, char *out, size_t cap);

// Runs argv as run_protocol_program does, but with the line's socket
// handle inherited by this one program (its standard input and output
// are the null device) and nothing relayed: the door does not read the
// line meanwhile. It is stalled when what the caller sent lies unread in
// the socket for idle_seconds; a hang-up ends it too. Only called when
// line_handle_text gave a handle.
void run_handle_program(Line *line, char *const argv[], const char *cwd, int idle_seconds,
                        ProgramRun *run);

// Makes a fresh directory only the door can use (mode 0700) inside parent,
// marked as in use until remove_private_dir, and puts its path in out.
// False with errno set when it cannot.
bool make_private_dir(const char *parent, char *out, size_t cap);

// Removes the private directory dir and everything below it, following no
// symbolic link, and ends its mark of use.
void remove_private_dir(const char *dir);

// Removes the private directories in parent that doors which ended
// before they could remove them (killed, say) left behind: only those of
// the door's own name pattern, owner and mode, last changed more than
// older_than_seconds ago and in use by no door. Returns how many went;
// the name of the first is put in first (room for cap).
int remove_leftovers(const char *parent, int older_than_seconds, char *first, size_t cap);

#endif
