// The BBS log on Windows: one line per event (log.h tells what a line
// holds), appended to the log file in one write through a handle opened for
// appending only, so that each line lands whole at its end even with other
// doors writing the same log. What the sysop must be told goes to the log
// and to standard error, never to the caller: when the caller's line is the
// standard streams (the console, or pipes a BBS gave), standard error may
// be the caller's too, and the log alone holds it. A log file that cannot
// be written is told once on standard error.
#include "log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <windows.h>

bool stderr_is_the_sysops(const HostSettings *settings)
{
	return settings->io != IO_STDIO;
}

// Appends the n bytes of text to path; false with errno set.
static bool append(const char *path, const char *text, size_t n)
{
	HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		DWORD e = GetLastError();
		errno = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES : ENOENT;
		return false;
	}
	DWORD written = 0;
	bool ok = WriteFile(h, text, (DWORD)n, &written, nullptr) && written == n;
	if (!ok)
		errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
	CloseHandle(h);
	return ok;
}

void write_log_line(const HostSettings *settings, const char *text)
{
	char line[LOG_FORMATTED_CAP];
	char stamp[32];
	time_t now = time(nullptr);
	struct tm tm;
	if (localtime_s(&tm, &now) != 0 ||
	    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm) == 0)
		format_text(stamp, sizeof stamp, "%s", "0000-00-00 00:00:00");
	if (!format_log_line(line, sizeof line, settings, stamp, text))
		return;
	if (append(settings->log_file, line, strlen(line)))
		return;
	static bool warned;
	if (!warned) {
		char why[PATH_CAP + 512];
		describe_failure(why, sizeof why, settings->log_file, true, errno);
		fprintf(stderr, "zentara: cannot write the log %s: %s\n", settings->log_file, why);
	}
	warned = true;
}
