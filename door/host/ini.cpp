// host_read_ini through libinih: key=value lines in any section, the first
// match wins, keys compared without regard to case.
#include "local.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ini.h>
#include <strings.h>

namespace
{
struct Lookup {
	const char *key;
	char *dest;
	size_t capacity;
	bool found;
	bool cut;
};
} // namespace

static int on_entry(void *user, const char *, const char *name, const char *value)
{
	Lookup *l = (Lookup *)user;
	if (l->found || strcasecmp(name, l->key) != 0)
		return 1;
	l->found = true;
	size_t n = strlen(value);
	if (n >= l->capacity) {
		n = l->capacity - 1;
		l->cut = true;
	}
	memcpy(l->dest, value, n);
	l->dest[n] = '\0';
	return 1;
}

void host_read_ini(const char *file, const char *key, char *dest, size_t capacity)
{
	if (capacity == 0)
		return;
	dest[0] = '\0';
	Lookup l = {key, dest, capacity, false, false};
	FILE *f = fopen(file, "r");
	if (!f) {
		if (errno != ENOENT)
			host_log(0, "Cannot read %s: %s", file, strerror(errno));
		return;
	}
	ini_parse_file(f, on_entry, &l);
	bool failed = ferror(f) != 0;
	fclose(f);
	if (failed) {
		// A value read before the error may be a wrong one.
		dest[0] = '\0';
		host_log(0, "Cannot read %s: read error", file);
		return;
	}
	if (l.cut)
		host_log(0, "%s: the value of %s was cut to %zu characters", file, key,
		         capacity - 1);
}
