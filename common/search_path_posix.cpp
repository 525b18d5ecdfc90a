// The search for a program by name on POSIX (search_path.h).
#include "search_path.h"

#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// A regular file that this user may run.
static bool runnable(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

static void give(char *reason, size_t cap, const char *text)
{
	// A reason too long for the buffer becomes a bare question mark.
	if (!format_text(reason, cap, "%s", text))
		format_text(reason, cap, "?");
}

bool find_program(const char *word, char *path, size_t cap, char *reason, size_t reason_cap)
{
	if (strchr(word, '/')) {
		struct stat st;
		if (stat(word, &st) != 0)
			give(reason, reason_cap, errno == ENOENT ? "not found" : strerror(errno));
		else if (!S_ISREG(st.st_mode))
			give(reason, reason_cap, "not a regular file");
		else if (access(word, X_OK) != 0)
			give(reason, reason_cap, "not executable");
		else if (!format_text(path, cap, "%s", word))
			give(reason, reason_cap, "name too long");
		else
			return true;
		return false;
	}
	const char *search = getenv("PATH");
	// Only an unset PATH takes these defaults; an empty one runs the loop once, for the current
	// directory.
	if (!search)
		search = "/usr/local/bin:/usr/bin:/bin";
	while (true) {
		const char *end = strchr(search, ':');
		size_t n = end ? (size_t)(end - search) : strlen(search);
		char dir[PATH_CAP];
		// The precision n cuts the entry at its colon. An entry whose path does not fit is skipped
		// like one without the program, and the search goes on.
		if (format_text(dir, sizeof dir, "%.*s", (int)n, n ? search : ".") &&
		    join_path(path, cap, dir, word) && runnable(path))
			return true;
		if (!end)
			break;
		// After a trailing colon this points at the NUL, so one more pass tries the current
		// directory.
		search = end + 1;
	}
	// Clears the last candidate tried.
	path[0] = '\0';
	give(reason, reason_cap, "not found on the search path (PATH)");
	return false;
}
