// Checked formatting into fixed buffers, and the one path join.
#include "files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#define PATH_SEPARATOR '\\'
#else
#define PATH_SEPARATOR '/'
#endif

bool vformat_text(char *buf, size_t cap, const char *fmt, va_list ap)
{
	if (cap == 0)
		return false;
	int n = vsnprintf(buf, cap, fmt, ap);
	if (n < 0 || (size_t)n >= cap) {
		buf[0] = '\0';
		return false;
	}
	return true;
}

bool format_text(char *buf, size_t cap, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	bool ok = vformat_text(buf, cap, fmt, ap);
	va_end(ap);
	return ok;
}

bool join_path(char *buf, size_t cap, const char *dir, const char *name)
{
	return format_text(buf, cap, "%s%c%s", dir, PATH_SEPARATOR, name);
}

const char *base_name(const char *path)
{
	const char *sep = strrchr(path, PATH_SEPARATOR);
	return sep ? sep + 1 : path;
}
