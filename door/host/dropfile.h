// The drop file that the BBS writes for the run: what the door reads from
// it (the caller's name, the line, the caller's terminal, the time left, the
// node and the BBS), in any of the three formats it knows.
#ifndef DOOR_HOST_DROPFILE_H
#define DOOR_HOST_DROPFILE_H

#include <cstddef>

enum DropFormat { DROP_DOOR32, DROP_DOOR_SYS, DROP_DORINFO };

// Which of the caller's names the door takes where the file has two
// (--caller-name): the alias (handle) or the real name.
enum CallerName { CALLER_ALIAS, CALLER_REAL };

// What the file says of the caller's terminal.
enum Graphics { GRAPHICS_UNKNOWN, GRAPHICS_ASCII, GRAPHICS_ANSI };

constexpr size_t DROP_TEXT_CAP = 256;

struct DropFile {
	DropFormat format;
	char name[DROP_TEXT_CAP];
	int name_line;      // the line the name came from
	char name_rule[96]; // where the format gives the name, for messages
	int comm_type;      // DOOR32.SYS line 1; -1 when the file does not say
	long handle;        // DOOR32.SYS line 2; -1 when not a number
	Graphics graphics;
	long seconds_left;       // -1 when unknown or nonsense
	int time_line;           // the line seconds_left came from (0: none)
	int node;                // -1 when unknown
	char bbs[DROP_TEXT_CAP]; // DOOR32.SYS line 4 (software and version), or ""
};

// The format's usual file name ("DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF").
const char *drop_format_name(DropFormat format);

// Reads path into drop, taking the name that which asks for. Returns false
// with a message in error when the file cannot be read, is in no format the
// door knows, or its name does not fit.
bool read_drop_file(const char *path, CallerName which, DropFile *drop, char *error,
                    size_t error_cap);

#endif
