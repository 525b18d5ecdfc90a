// host_read_ini: the value of a key, with a log line when the value was
// cut or the file could not be read.
#include "../../common/ini.h"
#include "host.h"

#include <cerrno>
#include <cstring>

void host_read_ini(const char *file, const char *key, char *dest, size_t capacity)
{
	switch (read_ini_value(file, key, dest, capacity)) {
	case INI_CUT:
		host_log(0, "%s: the value of %s was cut to %zu characters", file, key,
		         capacity - 1);
		break;
	case INI_UNREADABLE:
		host_log(0, "Cannot read %s: %s", file, strerror(errno));
		break;
	case INI_FOUND:
	case INI_MISSING:
		break;
	}
}
