// Internals of the local host, shared by its files.
#ifndef DOOR_HOST_LOCAL_H
#define DOOR_HOST_LOCAL_H

#include "../../common/files.h"
#include "../../common/records.h"
#include "host.h"

enum ColourMode { COLOUR_ANSI, COLOUR_PLAIN, COLOUR_RAW };

// Set from the command line before the door starts.
struct HostSettings {
	char system_dir[PATH_CAP];
	char caller[NAME_SIZE];
	char log_file[PATH_CAP];
	char transfer_dir[PATH_CAP];
	ColourMode colour;
	int idle_seconds;
};

extern HostSettings host;

// Reads the caller's name from a DOOR32.SYS or DOOR.SYS drop file into
// name (cap bytes). Returns false with a message in error when it cannot.
bool read_drop_file(const char *path, char *name, size_t cap, char *error, size_t error_cap);

// Writes text to the caller, as is (no formatting, no colour mapping).
void host_write(const char *text);

#endif
