// read_ini_value: one pass over the file, a line at a time through a
// fixed buffer, until the first line that sets the key.
#include "ini.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
// Where the scan stands between lines.
struct IniScan {
	bool after_key; // the last key line named a key, and no section came since
	bool first;     // the next line is the file's first
};
} // namespace

static bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

static char to_lower(char c)
{
	return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

static bool same_key(const char *a, const char *b)
{
	for (; *a && *b; a++, b++)
		if (to_lower(*a) != to_lower(*b))
			return false;
	return *a == *b;
}

static char *skip_blanks(char *s)
{
	while (*s && is_blank(*s))
		s++;
	return s;
}

static void drop_trailing_blanks(char *s)
{
	size_t n = strlen(s);
	while (n > 0 && is_blank(s[n - 1]))
		s[--n] = '\0';
}

// The first of stops in s, or the ';' of a comment after a blank, or the
// end of s.
static char *find_stop(char *s, const char *stops)
{
	bool after_blank = false;
	for (; *s; s++) {
		if (stops && strchr(stops, *s))
			break;
		if (after_blank && *s == ';')
			break;
		after_blank = is_blank(*s);
	}
	return s;
}

// Reads one line into line (cap bytes, NUL-terminated, without its "\n").
// False at the end of the file with nothing read. long_line: the line had
// more bytes than line holds; the rest were read and dropped.
static bool read_line(FILE *f, char *line, size_t cap, bool *long_line)
{
	size_t n = 0;
	int c;
	*long_line = false;
	bool any = false;
	while ((c = getc(f)) != EOF) {
		any = true;
		if (c == '\n')
			break;
		if (n + 1 < cap)
			line[n++] = (char)c;
		else
			*long_line = true;
	}
	line[n] = '\0';
	return any;
}

// The value of key on this line, or nullptr. cut: the value ran to the end
// of a line that was longer than the buffer.
static char *line_value(IniScan *scan, char *line, bool long_line, const char *key, bool *cut)
{
	char *start = line;
	if (scan->first && memcmp(start, "\xEF\xBB\xBF", 3) == 0)
		start += 3;
	scan->first = false;
	drop_trailing_blanks(start);
	start = skip_blanks(start);
	bool indented = start > line;
	if (*start == '\0' || *start == ';' || *start == '#')
		return nullptr;
	if (scan->after_key && indented)
		return nullptr; // a continued value
	if (*start == '[') {
		if (*find_stop(start + 1, "]") == ']')
			scan->after_key = false;
		return nullptr;
	}
	char *split = find_stop(start, "=:");
	if (*split != '=' && *split != ':')
		return nullptr;
	*split = '\0';
	drop_trailing_blanks(start);
	scan->after_key = *start != '\0';
	if (!same_key(start, key))
		return nullptr;
	char *value = split + 1;
	char *end = find_stop(value, nullptr);
	*cut = long_line && *end == '\0';
	*end = '\0';
	value = skip_blanks(value);
	drop_trailing_blanks(value);
	return value;
}

IniResult read_ini_value(const char *file, const char *key, char *dest, size_t capacity)
{
	if (capacity == 0)
		return INI_MISSING;
	dest[0] = '\0';
	FILE *f = fopen(file, "rb");
	if (!f)
		return errno == ENOENT ? INI_MISSING : INI_UNREADABLE;
	static char line[INI_LINE_CAP];
	IniScan scan = {false, true};
	IniResult result = INI_MISSING;
	bool long_line;
	while (read_line(f, line, sizeof line, &long_line)) {
		bool cut = false;
		const char *value = line_value(&scan, line, long_line, key, &cut);
		if (!value)
			continue;
		size_t n = strlen(value);
		if (n >= capacity) {
			n = capacity - 1;
			cut = true;
		}
		memcpy(dest, value, n);
		dest[n] = '\0';
		result = cut ? INI_CUT : INI_FOUND;
		break;
	}
	if (result == INI_MISSING && ferror(f)) {
		fclose(f);
		errno = EIO;
		return INI_UNREADABLE;
	}
	fclose(f);
	return result;
}
