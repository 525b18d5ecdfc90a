// The caller's name from the drop file that the BBS wrote for this run:
// DOOR32.SYS (line 7 the alias, line 6 the real name) or DOOR.SYS (line 36
// the alias, line 10 the user's name), told apart by the file's name or,
// failing that, by its length. CR LF and LF line ends both work.
#include "dropfile.h"

#include "../../common/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

constexpr size_t DROP_FILE_CAP = 16384;
constexpr int MAX_LINES = 64;
// DOOR.SYS has 52 lines, DOOR32.SYS 11.
constexpr int DOOR_SYS_MIN_LINES = 20;

bool read_drop_file(const char *path, DropFile *drop, char *error, size_t error_cap)
{
	static char text[DROP_FILE_CAP + 1];
	long got = read_block(path, text, DROP_FILE_CAP);
	if (got < 0) {
		format_text(error, error_cap, "cannot read the drop file %s: %s", path,
		            strerror(errno));
		return false;
	}
	text[got] = '\0';

	const char *lines[MAX_LINES + 1];
	int count = 0;
	char *p = text;
	while (count < MAX_LINES && p < text + got) {
		lines[++count] = p;
		char *nl = strchr(p, '\n');
		if (!nl) {
			p = text + got;
		} else {
			*nl = '\0';
			p = nl + 1;
		}
		size_t n = strlen(lines[count]);
		if (n > 0 && lines[count][n - 1] == '\r')
			((char *)lines[count])[n - 1] = '\0';
	}

	const char *file = base_name(path);
	bool door32 = strcasecmp(file, "door32.sys") == 0 ||
	              (strcasecmp(file, "door.sys") != 0 && count < DOOR_SYS_MIN_LINES);
	int alias = door32 ? 7 : 36, real = door32 ? 6 : 10;
	drop->name_line = alias <= count && lines[alias][0] ? alias : real;
	const char *chosen = drop->name_line <= count ? lines[drop->name_line] : "";
	if (!format_text(drop->name, sizeof drop->name, "%s", chosen)) {
		format_text(error, error_cap, "the caller's name in %s is too long", path);
		return false;
	}
	drop->door32 = door32;
	drop->comm_type = -1;
	drop->handle = -1;
	if (door32 && count >= 2) {
		char *end;
		long type = strtol(lines[1], &end, 10);
		if (*lines[1] != '\0' && *end == '\0')
			drop->comm_type = (int)type;
		long handle = strtol(lines[2], &end, 10);
		if (*lines[2] != '\0' && *end == '\0')
			drop->handle = handle;
	}
	return true;
}
