// Output to the caller: host_print and host_attribute, with the door's
// colour bytes mapped to ANSI sequences, dropped or passed as they are.
// Each formatted text goes to the line in one write.
#include "local.h"

#include "../../common/standings.h"

#include <cstdarg>
#include <cstring>

constexpr size_t OUTPUT_CAP = 8192;
// The longest sequence a colour byte maps to.
constexpr size_t SEQUENCE_MAX = 16;

static const char COLOUR_RESET[] = "\x1b[0m";

static const char *colour_sequence(unsigned char c)
{
	const DoorColour *colour = door_colour(c);
	return colour ? colour->ansi : nullptr;
}

void host_write(const char *text)
{
	static char out[OUTPUT_CAP + SEQUENCE_MAX];
	size_t n = 0;
	for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
		if (n >= OUTPUT_CAP) {
			line_send(out, n);
			n = 0;
		}
		const char *seq = host.colour == COLOUR_RAW ? nullptr : colour_sequence(*p);
		if (!seq) {
			out[n++] = (char)*p;
		} else if (host.colour == COLOUR_ANSI) {
			size_t len = strlen(seq);
			memcpy(out + n, seq, len);
			n += len;
		}
	}
	if (n > 0)
		line_send(out, n);
}

// The formatted text in buf, or fallback when it does not fit.
static const char *formatted(char *buf, size_t cap, const char *fallback, const char *fmt,
                             va_list ap)
{
	return vformat_text(buf, cap, fmt, ap) ? buf : fallback;
}

void host_print(const char *fmt, ...)
{
	static char text[OUTPUT_CAP];
	va_list ap;
	va_start(ap, fmt);
	host_write(formatted(text, sizeof text, "\n\r[a line too long to show was left out]\n\r",
	                     fmt, ap));
	va_end(ap);
}

void host_attribute(unsigned char attribute)
{
	if (host.colour != COLOUR_ANSI)
		return;
	if (const char *seq = colour_sequence(attribute))
		line_send(seq, strlen(seq));
}

void reset_colour()
{
	if (host.colour == COLOUR_ANSI)
		line_send(COLOUR_RESET, sizeof COLOUR_RESET - 1);
}
