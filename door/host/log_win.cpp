// The BBS log's append and local time on Windows: the file opened for
// appending only, so that each line lands whole at its end even with other
// doors writing the same log.
#include "log.h"

#include <cerrno>
#include <ctime>
#include <windows.h>

bool log_stamp(char *out, size_t cap)
{
	time_t now = time(nullptr);
	struct tm tm;
	return localtime_s(&tm, &now) == 0 && strftime(out, cap, "%Y-%m-%d %H:%M:%S", &tm) > 0;
}

bool log_append(const char *path, const char *line, size_t n)
{
	HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
		return false;
	}
	DWORD written = 0;
	bool ok = WriteFile(h, line, (DWORD)n, &written, nullptr) && written == n;
	if (!ok)
		errno = EIO;
	CloseHandle(h);
	return ok;
}
