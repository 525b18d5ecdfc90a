// Reading one value from an ini file, the way the door's settings are read:
// key=value lines in any section, the first match wins, keys compared
// without regard to case. Used by the host and by zentara-setup, which
// checks that what it writes reads back.
#ifndef DOOR_HOST_INI_VALUE_H
#define DOOR_HOST_INI_VALUE_H

#include <cstddef>

// INI_CUT: the value was longer than capacity allows and was cut.
// INI_UNREADABLE: the file exists but cannot be read; errno tells why.
enum IniResult { INI_FOUND, INI_CUT, INI_MISSING, INI_UNREADABLE };

// Copies the value into dest, at most capacity bytes with the NUL; dest
// holds the empty text unless the result is INI_FOUND or INI_CUT.
IniResult read_ini_value(const char *file, const char *key, char *dest, size_t capacity);

#endif
