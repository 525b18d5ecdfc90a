// What both platforms' protocol-program files (transfer_posix.cpp,
// transfer_win.cpp) share: the relay's buffers, the last line a program
// said on its standard error, and the names of the private directories
// that received files arrive in.
#ifndef DOOR_HOST_RELAY_H
#define DOOR_HOST_RELAY_H

#include "program.h"

#include <cstddef>

// One buffer per direction of the relay.
constexpr size_t RELAY_CAP = 16384;
// At most this many bytes go to the line per write, and only when it has
// room, so that a caller who stops reading cannot block the door in a
// write: the idle limit ends such a transfer.
constexpr size_t LINE_CHUNK = 2048;

struct RelayBuffer {
	char data[RELAY_CAP];
	size_t start, end; // bytes [start, end) wait to be written

	size_t room() const
	{
		return sizeof data - end;
	}
	size_t waiting() const
	{
		return end - start;
	}
	void took(size_t n)
	{
		start += n;
		if (start == end)
			start = end = 0;
	}
};

// Starts a new program's standard error: nothing said yet.
void said_start(ProgramRun *run);
// Keeps the last non-empty line of the n bytes the program wrote to its
// standard error (and of those before) in run->said.
void keep_said(ProgramRun *run, const char *bytes, size_t n);

// A private directory is named PRIVATE_PREFIX and PRIVATE_SUFFIX letters
// or digits.
extern const char PRIVATE_PREFIX[];
constexpr size_t PRIVATE_PREFIX_LEN = 17;
constexpr size_t PRIVATE_SUFFIX = 6;
bool private_name(const char *name);

#endif
