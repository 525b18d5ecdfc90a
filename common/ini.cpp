// The ini reader: one pass over the lines, a line at a time through a
// fixed buffer, until the first line that sets the key. The lines come from
// the file, held open and read a block at a time, or from a text read whole
// before (load_ini_text), so that several keys cost one read of the file.
#include "ini.h"

#include "files.h"

#include <cerrno>
#include <cstring>

namespace
{
// Where the scan stands between lines.
struct IniScan {
	bool after_key; // the last key line named a key, and no section came since
	bool first;     // the next line is the file's first
};

// Where the lines come from: bytes in memory, followed, when file is not
// null, by the rest of the file, a block at a time.
struct IniSource {
	const HeldFile *file;
	const char *bytes;
	size_t len, at;
	bool file_done; // the last block came short: the file has no more
	bool failed;    // a read failed; errno tells why
};
} // namespace

constexpr size_t INI_BLOCK_SIZE = 16384;

// The next byte of the source, or -1 at its end (or after a failed read).
static int next_byte(IniSource *src)
{
	if (src->at == src->len) {
		static char block[INI_BLOCK_SIZE];
		if (!src->file || src->file_done || src->failed)
			return -1;
		long n = read_held(src->file, block, sizeof block);
		if (n < 0)
			src->failed = true;
		if (n <= 0)
			return -1;
		src->file_done = (size_t)n < sizeof block;
		src->bytes = block;
		src->len = (size_t)n;
		src->at = 0;
	}
	return (unsigned char)src->bytes[src->at++];
}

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
// False at the end of the source with nothing read. long_line: the line
// had more bytes than line holds; the rest were read and dropped.
static bool read_line(IniSource *src, char *line, size_t cap, bool *long_line)
{
	size_t n = 0;
	int c;
	*long_line = false;
	bool any = false;
	while ((c = next_byte(src)) >= 0) {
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

// The first value of key in the source's lines, into dest (capacity > 0).
static IniResult scan_lines(IniSource *src, const char *key, char *dest, size_t capacity)
{
	char line[INI_LINE_CAP];
	dest[0] = '\0';
	IniScan scan = {false, true};
	bool long_line;
	while (read_line(src, line, sizeof line, &long_line)) {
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
		return cut ? INI_CUT : INI_FOUND;
	}
	return src->failed ? INI_UNREADABLE : INI_MISSING;
}

// Opens file to read it; false with why: INI_MISSING when there is no such
// file, INI_UNREADABLE (errno tells why) when it cannot be opened, a path
// through a file that is no directory included.
static bool open_ini(const char *file, HeldFile *held, IniResult *why)
{
	switch (open_file(file, held)) {
	case OPEN_DONE:
		return true;
	case OPEN_MISSING:
		*why = errno == ENOENT ? INI_MISSING : INI_UNREADABLE;
		return false;
	case OPEN_NOT_REGULAR:
	case OPEN_FAILED:
		break;
	}
	*why = INI_UNREADABLE;
	return false;
}

IniResult read_ini_value(const char *file, const char *key, char *dest, size_t capacity)
{
	if (capacity == 0)
		return INI_MISSING;
	dest[0] = '\0';
	HeldFile held;
	IniResult why;
	if (!open_ini(file, &held, &why))
		return why;
	IniSource src = {&held, nullptr, 0, 0, false, false};
	IniResult result = scan_lines(&src, key, dest, capacity);
	close_held(&held);
	return result;
}

IniLoad load_ini_text(const char *file, IniText *text)
{
	text->len = 0;
	HeldFile held;
	IniResult why;
	if (!open_ini(file, &held, &why))
		return why == INI_MISSING ? INI_LOAD_MISSING : INI_LOAD_FAILED;
	long n = read_held_whole(&held, text->bytes, sizeof text->bytes);
	close_held(&held);
	text->len = n > 0 ? (size_t)n : 0;
	if (n == READ_FAILED)
		return INI_LOAD_FAILED;
	return n == READ_TOO_LONG ? INI_LOAD_TOO_BIG : INI_LOADED;
}

IniResult find_ini_value(const IniText *text, const char *key, char *dest, size_t capacity)
{
	if (capacity == 0)
		return INI_MISSING;
	IniSource src = {nullptr, text->bytes, text->len, 0, true, false};
	return scan_lines(&src, key, dest, capacity);
}
