// host_read_ini: the value of a key, with a log line when the value was
// cut, and the sysop told when the file is missing or cannot be read (once
// for each file: the door reads several keys of one).
#include "../../common/ini.h"
#include "../../common/files.h"
#include "host.h"
#include "run.h"

#include <cerrno>
#include <cstring>

// The last file whose absence or failure was told.
static char told[PATH_CAP];

static void tell_once(const char *file, int error)
{
	if (strcmp(told, file) == 0)
		return;
	format_text(told, sizeof told, "%s", file);
	char why[PATH_CAP + 512];
	describe_failure(why, sizeof why, file, false, error);
	run_tell_sysop("Cannot read %s: %s", file, why);
}

void host_read_ini(const char *file, const char *key, char *dest, size_t capacity)
{
	switch (read_ini_value(file, key, dest, capacity)) {
	case INI_CUT:
		host_log(0, "%s: the value of %s was cut to %zu characters", file, key,
		         capacity - 1);
		break;
	case INI_UNREADABLE:
		tell_once(file, errno);
		break;
	case INI_MISSING:
		// No such key, or no such file: only the second is the sysop's to mend.
		if (file_size(file) < 0 && (errno == ENOENT || errno == ENOTDIR))
			tell_once(file, errno);
		break;
	case INI_FOUND:
		break;
	}
}
