// The protocol programs' shared parts: what a program said, and the private
// directories' names.
#include "relay.h"

#include <cstring>

const char PRIVATE_PREFIX[] = ".zentara-receive-";
static_assert(sizeof PRIVATE_PREFIX - 1 == PRIVATE_PREFIX_LEN, "the prefix's length");

// The line of the program's standard error being read.
static char said_line[PROGRAM_SAID_CAP];
static size_t said_len;

void said_start(ProgramRun *run)
{
	run->said[0] = '\0';
	said_len = 0;
}

void keep_said(ProgramRun *run, const char *bytes, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)bytes[i];
		if (c == '\n' || c == '\r') {
			if (said_len > 0) {
				memcpy(run->said, said_line, said_len);
				run->said[said_len] = '\0';
			}
			said_len = 0;
		} else if (said_len + 1 < sizeof said_line) {
			said_line[said_len++] = c < 0x20 || c == 0x7f ? '?' : (char)c;
		}
	}
	if (said_len > 0) { // a line without its end so far counts too
		memcpy(run->said, said_line, said_len);
		run->said[said_len] = '\0';
	}
}

bool private_name(const char *name)
{
	if (strncmp(name, PRIVATE_PREFIX, PRIVATE_PREFIX_LEN) != 0)
		return false;
	const char *p = name + PRIVATE_PREFIX_LEN;
	size_t n = 0;
	for (; p[n]; n++)
		if (!((p[n] >= 'A' && p[n] <= 'Z') || (p[n] >= 'a' && p[n] <= 'z') ||
		      (p[n] >= '0' && p[n] <= '9')))
			return false;
	return n == PRIVATE_SUFFIX;
}
