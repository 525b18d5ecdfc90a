// read_ini_value through libinih.
#include "ini_value.h"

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

// Returns 1 for every entry, since libinih takes 0 as an error; once found is set, later entries
// with the same key change nothing.
static int on_entry(void *user, const char *, const char *name, const char *value)
{
	Lookup *l = (Lookup *)user;
	if (l->found || strcasecmp(name, l->key) != 0)
		return 1;
	l->found = true;
	size_t n = strlen(value);
	// With capacity 4, "abcd" gives n = 4 and is cut to "abc" and the NUL; read_ini_value turns
	// capacity 0 away, so n cannot wrap.
	if (n >= l->capacity) {
		n = l->capacity - 1;
		l->cut = true;
	}
	memcpy(l->dest, value, n);
	l->dest[n] = '\0';
	return 1;
}

IniResult read_ini_value(const char *file, const char *key, char *dest, size_t capacity)
{
	if (capacity == 0)
		return INI_MISSING;
	dest[0] = '\0';
	FILE *f = fopen(file, "r");
	if (!f)
		return errno == ENOENT ? INI_MISSING : INI_UNREADABLE;
	Lookup l = {key, dest, capacity, false, false};
	ini_parse_file(f, on_entry, &l);
	// Must come before fclose, after which f may not be used.
	bool failed = ferror(f) != 0;
	fclose(f);
	if (failed) {
		// A value read before the error may be a wrong one.
		dest[0] = '\0';
		// Set after fclose, which may change errno itself.
		errno = EIO;
		return INI_UNREADABLE;
	}
	if (!l.found)
		return INI_MISSING;
	return l.cut ? INI_CUT : INI_FOUND;
}
