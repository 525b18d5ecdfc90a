// Key waits: one key out of the allowed ones, with the idle limit, and
// the run's end when the caller goes away meanwhile.
#include "local.h"

#include <cstring>
#include <ctime>

// Enter arrives as CR, CR LF, CR NUL or LF; each is one "\r".
static bool after_cr;

// read_key_byte's result when no key came in time.
constexpr int KEY_TIMEOUT = -1;

// A key byte, KEY_TIMEOUT, or NO_KEY when only telnet commands came.
constexpr int NO_KEY = -2;

static int read_key_byte(int timeout_ms)
{
	unsigned char b;
	long n = line_receive(&b, 1, timeout_ms);
	if (n == LINE_TIMEOUT)
		return KEY_TIMEOUT;
	if (n == LINE_SIGNAL)
		caller_gone(hangup_reason(), nullptr);
	if (n == LINE_CLOSED) {
		const char *why = line_lost_reason();
		caller_gone(why ? why : "Caller lost: end of input.", nullptr);
	}
	return n == 1 ? b : NO_KEY;
}

static long elapsed_ms(const struct timespec *start)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

char host_wait_key(const char *allowed)
{
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	long limit_ms = (long)host.idle_seconds * 1000;
	for (;;) {
		long left = limit_ms - elapsed_ms(&start);
		int b = left > 0 ? read_key_byte((int)left) : KEY_TIMEOUT;
		if (b == KEY_TIMEOUT)
			caller_gone("Caller idle too long, run ended.",
			            "\n\r\n\rNo key for too long: the door ends now.\n\r");
		if (b == NO_KEY)
			continue;
		bool was_cr = after_cr;
		after_cr = b == '\r';
		if (was_cr && (b == '\n' || b == '\0'))
			continue;
		if (b == '\n')
			b = '\r';
		if (b != '\0' && strchr(allowed, b))
			return (char)b;
	}
}
