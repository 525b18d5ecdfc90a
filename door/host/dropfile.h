// The drop file that the BBS wrote for the run (dropfile.cpp).
#ifndef DOOR_HOST_DROPFILE_H
#define DOOR_HOST_DROPFILE_H

#include <cstddef>

// What a drop file tells: the caller's name and, for DOOR32.SYS, the comm
// type (0 local, 1 serial, 2 telnet socket) and the handle of line 2.
struct DropFile {
	char name[256];
	int name_line; // the line the name came from
	bool door32;
	int comm_type; // -1 when the file does not say
	long handle;
};

// Reads path into drop. Returns false with a message in error when it
// cannot.
bool read_drop_file(const char *path, DropFile *drop, char *error, size_t error_cap);

#endif
