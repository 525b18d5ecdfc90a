// The drop file that the BBS wrote for this run, in one of three formats,
// told apart by the file's name (in any case) or, failing that, by what its
// lines hold:
//   DOOR32.SYS    11 lines: 1 comm type, 2 handle, 4 the BBS software,
//                 6 real name, 7 alias, 9 minutes left, 10 emulation, 11 node
//   DOOR.SYS      52 lines (some BBSes write fewer): 1 COM port, 4 node,
//                 10 the user's name, 18 seconds left, 19 minutes left,
//                 20 graphics (GR, NG or 7E), 36 alias
//   DORINFOn.DEF  12 or 13 lines: 4 COM port, 7 first name, 8 last name,
//                 10 graphics (0 or 1), 12 minutes left
// CR LF and LF line ends both work; bytes from 0x80 up are CP437 letters.
#include "dropfile.h"

#include "../../common/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

constexpr size_t DROP_FILE_CAP = 16384;
constexpr int MAX_LINES = 64;
// A DOOR.SYS has at least this many lines, a DOOR32.SYS or DORINFO fewer.
constexpr int DOOR_SYS_MIN_LINES = 20;
// A DOOR32.SYS has 11 lines; one more is a blank line at its end.
constexpr int DOOR32_MAX_LINES = 12;
// Time left beyond a year is nonsense.
constexpr long MAX_MINUTES = 366L * 24 * 60;
// The most a 16-bit field holds: a seconds line at this value was cut short.
constexpr long INT16_TOP = 32767;

// Where each format gives the caller's name, for each --caller-name.
struct NameRule {
	DropFormat format;
	CallerName which;
	int line;     // the name, or the first name
	int fallback; // taken when line is empty (0: none)
	int last;     // the last name, joined to the first by a blank (0: none)
};

static const NameRule NAME_RULES[] = {
    {DROP_DOOR32, CALLER_ALIAS, 7, 6, 0},
    {DROP_DOOR32, CALLER_REAL, 6, 7, 0},
    {DROP_DOOR_SYS, CALLER_ALIAS, 36, 10, 0},
    {DROP_DOOR_SYS, CALLER_REAL, 10, 36, 0},
    // One name only, the same for both.
    {DROP_DORINFO, CALLER_ALIAS, 7, 0, 8},
    {DROP_DORINFO, CALLER_REAL, 7, 0, 8},
};

struct Lines {
	const char *at[MAX_LINES + 1]; // at[1] is line 1
	int count;
};

const char *drop_format_name(DropFormat format)
{
	switch (format) {
	case DROP_DOOR32:
		return "DOOR32.SYS";
	case DROP_DOOR_SYS:
		return "DOOR.SYS";
	case DROP_DORINFO:
		break;
	}
	return "DORINFO1.DEF";
}

// Line n, or "" past the end of the file.
static const char *line(const Lines *lines, int n)
{
	return n >= 1 && n <= lines->count ? lines->at[n] : "";
}

// Splits text (got bytes, NUL after them) into lines in place. Returns the
// first line that holds a NUL byte, or 0 when none does.
static int split_lines(char *text, long got, Lines *lines)
{
	int nul_line = 0;
	lines->count = 0;
	char *p = text, *end = text + got;
	while (lines->count < MAX_LINES && p < end) {
		lines->at[++lines->count] = p;
		char *nl = (char *)memchr(p, '\n', (size_t)(end - p));
		char *stop = nl ? nl : end;
		if (!nul_line && memchr(p, '\0', (size_t)(stop - p)))
			nul_line = lines->count;
		*stop = '\0';
		if (stop > p && stop[-1] == '\r')
			stop[-1] = '\0';
		p = stop + 1;
	}
	return nul_line;
}

// A whole number from lo to hi, blanks around it allowed.
static bool number(const char *text, long lo, long hi, long *value)
{
	const char *p = text + strspn(text, " ");
	char *end;
	errno = 0;
	long v = strtol(p, &end, 10);
	if (end == p || errno == ERANGE || end[strspn(end, " ")] != '\0' || v < lo || v > hi)
		return false;
	*value = v;
	return true;
}

static bool starts_with_com(const char *text)
{
	return strncasecmp(text, "COM", 3) == 0;
}

// DORINFO followed by one letter or digit (the node), then .DEF.
static bool dorinfo_name(const char *file)
{
	return strlen(file) == 12 && strncasecmp(file, "dorinfo", 7) == 0 &&
	       ((file[7] >= '0' && file[7] <= '9') || (file[7] >= 'a' && file[7] <= 'z') ||
	        (file[7] >= 'A' && file[7] <= 'Z')) &&
	       strcasecmp(file + 8, ".def") == 0;
}

// The format the file's name gives, or else the one its lines read as.
static bool find_format(const char *file, const Lines *lines, DropFormat *format)
{
	long v;
	if (strcasecmp(file, "door32.sys") == 0)
		*format = DROP_DOOR32;
	else if (strcasecmp(file, "door.sys") == 0)
		*format = DROP_DOOR_SYS;
	else if (dorinfo_name(file))
		*format = DROP_DORINFO;
	else if (lines->count >= DOOR_SYS_MIN_LINES && starts_with_com(line(lines, 1)))
		*format = DROP_DOOR_SYS;
	else if (lines->count <= DOOR32_MAX_LINES &&
	         number(line(lines, 1), LONG_MIN, LONG_MAX, &v) &&
	         number(line(lines, 2), LONG_MIN, LONG_MAX, &v))
		*format = DROP_DOOR32;
	else if (lines->count >= 10 && lines->count < DOOR_SYS_MIN_LINES &&
	         starts_with_com(line(lines, 4)))
		*format = DROP_DORINFO;
	else
		return false;
	return true;
}

// Text with the blanks around it left out, into out.
static bool trimmed(const char *text, char *out, size_t cap)
{
	text += strspn(text, " ");
	size_t n = strlen(text);
	while (n > 0 && text[n - 1] == ' ')
		n--;
	if (n >= cap)
		return false;
	memcpy(out, text, n);
	out[n] = '\0';
	return true;
}

// The caller's name by the rule for the format and which. A DORINFO's name
// is its first and last name; a last name that repeats the first (how some
// BBSes write a name of one word) is left out.
static bool take_name(const Lines *lines, CallerName which, DropFile *drop)
{
	const NameRule *rule = nullptr;
	for (const NameRule &r : NAME_RULES)
		if (r.format == drop->format && r.which == which)
			rule = &r;
	bool ok, described;
	if (rule->last) {
		char first[DROP_TEXT_CAP], last[DROP_TEXT_CAP];
		if (!trimmed(line(lines, rule->line), first, sizeof first) ||
		    !trimmed(line(lines, rule->last), last, sizeof last))
			return false;
		if (last[0] == '\0' || strcmp(first, last) == 0)
			ok = format_text(drop->name, sizeof drop->name, "%s", first);
		else
			ok = format_text(drop->name, sizeof drop->name, "%s %s", first, last);
		drop->name_line = rule->line;
		described = format_text(drop->name_rule, sizeof drop->name_rule,
		                        "%s gives it on lines %d and %d",
		                        drop_format_name(drop->format), rule->line, rule->last);
	} else {
		drop->name_line = line(lines, rule->line)[0] ? rule->line : rule->fallback;
		ok = format_text(drop->name, sizeof drop->name, "%s", line(lines, drop->name_line));
		described = format_text(drop->name_rule, sizeof drop->name_rule,
		                        "%s gives it on line %d or, when that is empty, line %d",
		                        drop_format_name(drop->format), rule->line, rule->fallback);
	}
	// The rule's text is short and fixed: it always fits.
	return ok && described;
}

// An emulation number (0 ASCII; 1 ANSI, 2 Avatar, 3 RIP, 4 the most
// graphics: each of these terminals takes ANSI) or its name as a word.
static Graphics emulation(const char *text)
{
	long v;
	if (number(text, 0, 4, &v))
		return v == 0 ? GRAPHICS_ASCII : GRAPHICS_ANSI;
	char word[16];
	if (!trimmed(text, word, sizeof word))
		return GRAPHICS_UNKNOWN;
	if (strcasecmp(word, "ascii") == 0)
		return GRAPHICS_ASCII;
	if (strcasecmp(word, "ansi") == 0)
		return GRAPHICS_ANSI;
	return GRAPHICS_UNKNOWN;
}

// DOOR.SYS line 20: GR graphics, NG none, 7E a 7-bit caller.
static Graphics door_sys_graphics(const char *text)
{
	char word[16];
	if (!trimmed(text, word, sizeof word))
		return GRAPHICS_UNKNOWN;
	if (strcasecmp(word, "GR") == 0)
		return GRAPHICS_ANSI;
	if (strcasecmp(word, "NG") == 0 || strcasecmp(word, "7E") == 0)
		return GRAPHICS_ASCII;
	return GRAPHICS_UNKNOWN;
}

// Minutes left on line n, as seconds.
static void minutes_left(const Lines *lines, int n, DropFile *drop)
{
	long v;
	if (number(line(lines, n), 0, MAX_MINUTES, &v)) {
		drop->seconds_left = v * 60;
		drop->time_line = n;
	}
}

// DOOR.SYS: the seconds line, unless a 16-bit field cut it short and the
// minutes line says more.
static void door_sys_time_left(const Lines *lines, DropFile *drop)
{
	long seconds;
	minutes_left(lines, 19, drop);
	if (number(line(lines, 18), 0, MAX_MINUTES * 60, &seconds) &&
	    !(seconds == INT16_TOP && drop->seconds_left > seconds)) {
		drop->seconds_left = seconds;
		drop->time_line = 18;
	}
}

static void take_node(const Lines *lines, int n, DropFile *drop)
{
	long v;
	if (number(line(lines, n), 0, 65535, &v))
		drop->node = (int)v;
}

// The BBS software's name and version, kept only when it fits and holds
// no control byte.
static void take_bbs(const char *text, DropFile *drop)
{
	for (const unsigned char *p = (const unsigned char *)text; *p; p++)
		if (*p < 0x20 || *p == 0x7f)
			return;
	if (!format_text(drop->bbs, sizeof drop->bbs, "%s", text))
		drop->bbs[0] = '\0';
}

bool read_drop_file(const char *path, CallerName which, DropFile *drop, char *error,
                    size_t error_cap)
{
	static char text[DROP_FILE_CAP + 1];
	long got = read_block(path, text, DROP_FILE_CAP);
	if (got < 0) {
		format_text(error, error_cap, "cannot read the drop file %s: %s", path,
		            strerror(errno));
		return false;
	}
	text[got] = '\0';
	Lines lines;
	if (int nul = split_lines(text, got, &lines)) {
		format_text(error, error_cap, "%s line %d holds a NUL byte, which no drop file has",
		            path, nul);
		return false;
	}

	*drop = DropFile();
	drop->comm_type = -1;
	drop->handle = LONG_MIN;
	drop->graphics = GRAPHICS_UNKNOWN;
	drop->seconds_left = -1;
	drop->node = -1;
	if (!find_format(base_name(path), &lines, &drop->format)) {
		format_text(error, error_cap,
		            "%s is in no drop file format the door knows: tried DOOR32.SYS (a comm "
		            "type and a handle on lines 1 and 2), DOOR.SYS (a COM port on line 1 "
		            "of 20 or more) and "
		            "DORINFO1.DEF (a COM port on line 4), by the file's name and its lines",
		            path);
		return false;
	}
	if (!take_name(&lines, which, drop)) {
		format_text(error, error_cap, "the caller's name in %s is too long", path);
		return false;
	}

	long v;
	switch (drop->format) {
	case DROP_DOOR32:
		if (number(line(&lines, 1), INT_MIN, INT_MAX, &v))
			drop->comm_type = (int)v;
		if (number(line(&lines, 2), LONG_MIN + 1, LONG_MAX, &v))
			drop->handle = v;
		take_bbs(line(&lines, 4), drop);
		minutes_left(&lines, 9, drop);
		drop->graphics = emulation(line(&lines, 10));
		take_node(&lines, 11, drop);
		break;
	case DROP_DOOR_SYS:
		take_node(&lines, 4, drop);
		door_sys_time_left(&lines, drop);
		drop->graphics = door_sys_graphics(line(&lines, 20));
		break;
	case DROP_DORINFO:
		drop->graphics = emulation(line(&lines, 10));
		minutes_left(&lines, 12, drop);
		break;
	}
	return true;
}
