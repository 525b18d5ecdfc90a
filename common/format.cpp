// Checked formatting into fixed buffers, names shown as printable text,
// and the file readers that need nothing of the platform beyond
// read_block_at. The path join and the separator live in files_posix.cpp
// and files_win.cpp.
#include "files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

long read_block(const char *path, void *buf, size_t size)
{
	return read_block_at(path, 0, buf, size);
}

long read_text_at(const char *path, size_t offset, size_t limit, char *out, size_t cap)
{
	if (offset > limit || cap == 0)
		return READ_TOO_LONG;
	// A text of cap bytes without a NUL cannot fit; no need to read more.
	size_t want = limit - offset < cap ? limit - offset : cap;
	long got = read_block_at(path, offset, out, want);
	if (got < 0)
		return got;
	size_t n = strnlen(out, (size_t)got);
	if (n >= cap || n == limit - offset)
		return READ_TOO_LONG; // or no NUL before limit: no text at all
	out[n] = '\0';
	return (long)n;
}

void printable_name(char *out, size_t cap, const char *name)
{
	size_t n = 0;
	for (; name[n] && n + 4 < cap; n++) {
		unsigned char c = (unsigned char)name[n];
		out[n] = c < 0x20 || c == 0x7f ? '?' : (char)c;
	}
	if (name[n]) {
		memcpy(out + n, "...", 3);
		n += 3;
	}
	out[n] = '\0';
}
