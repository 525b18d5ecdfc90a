// The BBS log's append and local time on POSIX.
#include "log.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

bool log_stamp(char *out, size_t cap)
{
	time_t now = time(nullptr);
	struct tm tm;
	return localtime_r(&now, &tm) && strftime(out, cap, "%Y-%m-%d %H:%M:%S", &tm) > 0;
}

bool log_append(const char *path, const char *line, size_t n)
{
	int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
		return false;
	bool ok = write(fd, line, n) == (ssize_t)n;
	int saved = errno;
	close(fd);
	errno = saved;
	return ok;
}
