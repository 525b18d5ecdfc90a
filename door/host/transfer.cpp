// File transfers in local mode. The caller's side is the transfer
// directory: sending (function 32, "/F=PATH ...") copies PATH there, and
// receiving (function 33, "/F=NAME ...") copies NAME from there into the
// host's upload directory.
#include "local.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The value of the /F= switch: everything after it up to the trailing
// switches (" /X" with one letter), so a path may contain spaces.
static bool file_switch(const char *parameter, char *out, size_t cap)
{
	const char *start = strstr(parameter, "/F=");
	if (!start)
		return false;
	start += 3;
	size_t n = strlen(start);
	while (n >= 3 && start[n - 3] == ' ' && start[n - 2] == '/' &&
	       ((start[n - 1] >= 'A' && start[n - 1] <= 'Z') ||
	        (start[n - 1] >= 'a' && start[n - 1] <= 'z')))
		n -= 3;
	if (n == 0 || n >= cap)
		return false;
	memcpy(out, start, n);
	out[n] = '\0';
	return true;
}

// The upload directory, from the host's own configuration file; an empty
// one is no directory.
static bool upload_directory(char *out, size_t cap)
{
	char path[PATH_CAP];
	return join_path(path, sizeof path, host.system_dir, CONFIG_FILE) &&
	       read_text_at(path, UPLOAD_DIR_OFFSET, CONFIG_BLOCK, out, cap) > 0;
}

// what is "Send" or "Receive".
static int transfer(const char *what, const char *from, const char *to)
{
	if (!copy_file(from, to)) {
		host_log(0, "%s failed: %s: %s", what, from, strerror(errno));
		return 1;
	}
	host_log(0, "%s done: %s to %s", what, from, to);
	return 0;
}

int host_run_function(int function, const char *parameter)
{
	char file[PATH_CAP], from[PATH_CAP], to[PATH_CAP], dir[PATH_CAP];
	if (!file_switch(parameter, file, sizeof file)) {
		host_log(0, "Transfer refused: no file in \"%s\"", parameter);
		return 1;
	}
	const char *name = base_name(file);
	switch (function) {
	case HOST_SEND_FILE:
		if (!join_path(to, sizeof to, host.transfer_dir, name))
			break;
		return transfer("Send", file, to);
	case HOST_RECEIVE_FILE:
		if (!upload_directory(dir, sizeof dir)) {
			host_log(0, "Receive refused: no upload directory in %s", CONFIG_FILE);
			return 1;
		}
		if (!join_path(from, sizeof from, host.transfer_dir, name) ||
		    !join_path(to, sizeof to, dir, name))
			break;
		return transfer("Receive", from, to);
	default:
		host_log(0, "Host function %d is not offered here", function);
		return 1;
	}
	host_log(0, "Transfer refused: a path is too long for \"%s\"", parameter);
	return 1;
}
