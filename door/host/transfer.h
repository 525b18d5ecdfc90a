// What the protocol transfers (transfer.cpp) need of the platform
// (transfer_posix.cpp): running a protocol program on the caller's line,
// and the private directory a received file arrives in.
#ifndef DOOR_HOST_TRANSFER_H
#define DOOR_HOST_TRANSFER_H

#include <cstddef>

// How a protocol program's run ended.
enum ProgramEnd {
	PROGRAM_EXITED,      // on its own; status tells how
	PROGRAM_STALLED,     // no byte moved either way for the transfer idle limit
	PROGRAM_HUNG_UP,     // the caller went away
	PROGRAM_NOT_STARTED, // it could not be started; error holds errno
};

constexpr size_t PROGRAM_SAID_CAP = 200;

struct ProgramRun {
	ProgramEnd end;
	int status; // PROGRAM_EXITED: the exit status, or 128 + the signal number
	int error;  // PROGRAM_NOT_STARTED: why
	// The last line the program wrote to its standard error, control
	// bytes shown as '?' (empty when it wrote none).
	char said[PROGRAM_SAID_CAP];
};

// Runs argv (argv[0] looked up in PATH) in its own process group with its
// standard input and output relayed to and from the caller's line and its
// standard error kept apart, in directory cwd (nullptr: the door's own).
// The program never gets the line itself. Returns when the program has
// ended; on a stall or a hang-up the program and its children are ended
// first (TERM, then KILL).
void run_protocol_program(char *const argv[], const char *cwd, ProgramRun *run);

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

// What arrived in a private directory, told against the expected name.
struct Arrivals {
	int matches;          // regular files named as expected, ignoring case
	char match[256];      // the first of them, as it is named
	int others;           // every other entry
	char other[256];      // the first of them, control bytes as '?'
	long long match_size; // bytes in match
};

// Lists dir into *found. False with errno set when it cannot be read.
bool list_arrivals(const char *dir, const char *expected, Arrivals *found);

// Takes the execute and set-id bits off a received regular file (the
// sender chooses its mode).
void plain_mode(const char *path);

// The size of the regular file at path; -1 when there is none (errno
// tells why, EISDIR or EINVAL for another kind of file).
long long file_size(const char *path);

#endif
