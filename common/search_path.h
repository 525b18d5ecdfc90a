// Where a program that is started by name is found on POSIX: the lookup
// that both the runner's launcher and the door's protocol programs go
// through (search_path_posix.cpp), so that a program is told missing
// before anything waits for it.
#ifndef COMMON_SEARCH_PATH_H
#define COMMON_SEARCH_PATH_H

#include <cstddef>

// A word with a '/' names that file; a bare word is looked up as execvp
// looks it up, in each directory of PATH in turn (an empty entry is the
// current directory). True with the program's path in path (cap bytes)
// when it is a regular file this user may run; false with why in reason
// ("not found", "not executable", ...).
bool find_program(const char *word, char *path, size_t cap, char *reason, size_t reason_cap);

#endif
