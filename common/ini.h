// Reading one value from an ini file, the way the door's settings are read,
// the same on every platform. The rules, line by line (a line ends at "\n";
// a NUL ends what counts of it):
// - blanks (space, tab, CR, VT, FF) around a line, a key and a value are
//   dropped; an empty line says nothing;
// - a line that begins with ';' or '#' is a comment, and so is what
//   follows a ';' that comes after a blank within a line;
// - "[name]" begins a section; sections are not told apart;
// - "key=value" or "key:value" (the first '=' or ':' splits) sets a key;
//   keys are compared without regard to ASCII case, and the first line
//   that sets the key wins, later ones are ignored;
// - an indented line after a key line, up to the next section, continues
//   that key's value and sets no key of its own;
// - any other line is skipped;
// - a UTF-8 byte order mark at the start of the file is skipped;
// - a line is read whole, however long; its first INI_LINE_CAP - 1 bytes
//   count, and a value that runs past them is reported as cut.
#ifndef COMMON_INI_H
#define COMMON_INI_H

#include <cstddef>

constexpr size_t INI_LINE_CAP = 4096;

// INI_CUT: the value was longer than capacity (or the line) allows and
// was cut. INI_MISSING: no such key, or no such file. INI_UNREADABLE: the
// file exists but cannot be read; errno tells why.
enum IniResult { INI_FOUND, INI_CUT, INI_MISSING, INI_UNREADABLE };

// Copies the value into dest, at most capacity bytes with the NUL; dest
// holds the empty text unless the result is INI_FOUND or INI_CUT.
IniResult read_ini_value(const char *file, const char *key, char *dest, size_t capacity);

// A whole ini file read once, for reading several keys of it without
// reading the file again. A file of more than INI_TEXT_CAP bytes is not
// held: its keys are read with read_ini_value.
constexpr size_t INI_TEXT_CAP = 16384;
struct IniText {
	size_t len;
	char bytes[INI_TEXT_CAP];
};
// INI_LOAD_MISSING: no such file. INI_LOAD_FAILED: it cannot be read, errno
// tells why. INI_LOAD_TOO_BIG: it holds more than INI_TEXT_CAP bytes.
enum IniLoad { INI_LOADED, INI_LOAD_MISSING, INI_LOAD_FAILED, INI_LOAD_TOO_BIG };
IniLoad load_ini_text(const char *file, IniText *text);
// As read_ini_value, from a text that load_ini_text gave (INI_LOADED).
IniResult find_ini_value(const IniText *text, const char *key, char *dest, size_t capacity);

#endif
