// Key waits: one key out of the allowed ones, with the idle limit.
#include "keys.h"

#include "../../common/clock.h"

#include <cstring>

// read_key_byte's results besides a key byte: no key in time, only telnet
// commands came, or the line ended (closed or by a signal).
constexpr int KEY_TIMEOUT = -1;
constexpr int NO_KEY = -2;
constexpr int KEY_LOST = -3;
constexpr int KEY_HANGUP = -4;

static int read_key_byte(Line *line, int timeout_ms)
{
	unsigned char b;
	long n = line_receive(line, &b, 1, timeout_ms);
	if (n == LINE_TIMEOUT)
		return KEY_TIMEOUT;
	if (n == LINE_SIGNAL)
		return KEY_HANGUP;
	if (n == LINE_CLOSED)
		return KEY_LOST;
	return n == 1 ? b : NO_KEY;
}

// Ctrl-C, as a terminal or a telnet client sends it.
constexpr int CTRL_C = 0x03;

// Whether every allowed key is a capital letter: then the same letter in
// lower case is taken as the capital.
static bool capitals_only(const char *allowed)
{
	for (const char *p = allowed; *p; p++)
		if (*p < 'A' || *p > 'Z')
			return false;
	return allowed[0] != '\0';
}

KeyResult wait_key(Line *line, const char *allowed, long long deadline)
{
	bool fold = capitals_only(allowed);
	for (;;) {
		long long left = deadline - clock_ms();
		int b = left > 0 ? read_key_byte(line, (int)left) : KEY_TIMEOUT;
		if (b == KEY_TIMEOUT)
			return {KEY_IDLE, '\0'};
		if (b == KEY_HANGUP)
			return {KEY_SIGNAL, '\0'};
		if (b == KEY_LOST)
			return {KEY_CLOSED, '\0'};
		if (b == NO_KEY)
			continue;
		bool was_cr = line->after_cr;
		line->after_cr = b == '\r';
		if (was_cr && (b == '\n' || b == '\0'))
			continue;
		if (b == CTRL_C)
			return {KEY_INTERRUPT, '\0'};
		if (b == '\n')
			b = '\r';
		if (fold && b >= 'a' && b <= 'z')
			b = b - 'a' + 'A';
		if (b != '\0' && strchr(allowed, b))
			return {KEY_PRESSED, (char)b};
	}
}
