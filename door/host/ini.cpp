// host_read_ini: the value of a key, with a log line when the value was
// cut, and the sysop told when the file is missing or cannot be read (once
// for each file: the door reads several keys of one). The file is read
// whole once and its later keys are found in what was read.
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

// The file read last, held for the rest of the run, and how reading it went.
struct HeldIni {
	IniLoad load;
	int error; // why it could not be read
	char path[PATH_CAP];
	IniText text;
};
static HeldIni held;

static void hold(const char *file)
{
	if (held.path[0] != '\0' && strcmp(held.path, file) == 0)
		return;
	if (!format_text(held.path, sizeof held.path, "%s", file)) {
		held.load = INI_LOAD_TOO_BIG; // a name this long is read key by key
		return;
	}
	held.load = load_ini_text(file, &held.text);
	held.error = errno;
}

void host_read_ini(const char *file, const char *key, char *dest, size_t capacity)
{
	hold(file);
	IniResult r = INI_MISSING;
	if (capacity > 0)
		dest[0] = '\0';
	switch (held.load) {
	case INI_LOADED:
		r = find_ini_value(&held.text, key, dest, capacity);
		break;
	case INI_LOAD_TOO_BIG:
		r = read_ini_value(file, key, dest, capacity);
		if (r == INI_UNREADABLE || (r == INI_MISSING && file_size(file) < 0 &&
		                            (errno == ENOENT || errno == ENOTDIR)))
			tell_once(file, errno);
		break;
	case INI_LOAD_MISSING:
	case INI_LOAD_FAILED:
		// No such key is not the sysop's to mend; no such file is.
		tell_once(file, held.error);
		break;
	}
	if (r == INI_CUT)
		host_log(0, "%s: the value of %s was cut to %zu characters", file, key,
		         capacity - 1);
}
