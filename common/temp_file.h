// A temporary file next to the file it stands in for, written whole and
// only then put in that file's place: the platform's steps
// (files_posix.cpp, files_win.cpp) behind replace_file and create_file
// (whole_file.cpp), which hold the order of the steps for both platforms.
#ifndef COMMON_TEMP_FILE_H
#define COMMON_TEMP_FILE_H

#include "files.h"

#include <cstddef>

struct TempFile {
	long handle; // open while it is written
	char path[PATH_CAP];
};

// Opens a new temporary file next to path (with path's mode and owner
// where the platform keeps them). False with errno set.
bool temp_open(const char *path, TempFile *t);
// Writes size bytes to it, all of them or false with errno set.
bool temp_write(TempFile *t, const void *data, size_t size);
// Makes what was written durable and closes it. On failure it is closed and
// removed, and errno tells why.
bool temp_close(TempFile *t);
// Closes it when open and removes it; errno stays as it was.
void temp_drop(TempFile *t);

// Puts the closed temporary file in path's place: over what is there
// (replace), or only where no file has the name (PLACE_TAKEN then). The
// temporary name is gone afterwards however it ends; PLACE_FAILED: errno.
enum PlaceResult { PLACE_DONE, PLACE_TAKEN, PLACE_FAILED };
PlaceResult temp_place(TempFile *t, const char *path, bool replace);

// Copies the held file from its start to dst through a durable temporary
// file next to dst (whole_file.cpp); the held file stays open.
bool copy_held_to(const HeldFile *in, const char *dst);

#endif
