// The reason for a failed file operation as a sysop reads it: when the
// system refused permission, which directory or file refused it and which
// user was refused, so that the fix (a mode, an owner, the user the BBS
// runs the program as) can be read off the message.
#include "files.h"

#include <cerrno>
#include <cstring>

// The directory that holds path: what comes before its last separator, the
// current directory for a bare name.
static bool parent_dir(char *buf, size_t cap, const char *path)
{
	const char *name = base_name(path);
	if (name == path)
		return format_text(buf, cap, ".");
	size_t n = (size_t)(name - path) - 1;
	if (n == 0)
		n = 1; // the root keeps its separator
	return format_text(buf, cap, "%.*s", (int)n, path);
}

// The reason with who was refused what, or false.
static bool refused(char *buf, size_t cap, const char *path, bool write, const char *reason)
{
	char user[256], dir[PATH_CAP];
	if (!program_user(user, sizeof user) || !parent_dir(dir, sizeof dir, path))
		return false;
	if (may_access(dir, false, true) == ACCESS_NO)
		return format_text(buf, cap, "%s (user %s may not enter the directory %s)", reason,
		                   user, dir);
	if (write && may_access(dir, true, false) == ACCESS_NO)
		return format_text(buf, cap, "%s (user %s may not write in the directory %s)",
		                   reason, user, dir);
	if (may_access(path, write, false) == ACCESS_NO)
		return format_text(buf, cap, "%s (user %s may not %s it)", reason, user,
		                   write ? "write" : "read");
	return format_text(buf, cap, "%s (the program runs as user %s)", reason, user);
}

bool describe_failure(char *buf, size_t cap, const char *path, bool write, int error)
{
	const char *reason = strerror(error);
	if ((error == EACCES || error == EPERM) && refused(buf, cap, path, write, reason))
		return true;
	return format_text(buf, cap, "%s", reason);
}
