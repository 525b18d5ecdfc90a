// Output to the caller: texts and display attributes, with the door's
// colour bytes mapped to ANSI sequences, dropped or passed as they are.
// Each formatted text goes to the line in one write.
#include "output.h"

#include <cstdarg>
#include <cstring>

constexpr size_t OUTPUT_CAP = 8192;
// The longest sequence a colour byte maps to.
constexpr size_t SEQUENCE_MAX = 16;

static const char COLOUR_RESET[] = "\x1b[0m";

static const char *colour_sequence(unsigned char c)
{
	switch (c) {
	case 0x01:
		return "\x1b[0;1;31m"; // errors: bright red
	case 0x02:
		return "\x1b[0;32m";
	case 0x03:
		return "\x1b[0;1;33m";
	case 0x04:
		return "\x1b[0;36m";
	case 0x05:
		return "\x1b[0;1;35m";
	case 0x06:
		return "\x1b[0;1;32m";
	case 0x07:
		return "\x1b[0;37m";
	case 0x11:
		return "\x1b[0;1;5;31m"; // warnings: blinking red
	default:
		return nullptr;
	}
}

bool write_text(Line *line, ColourMode colour, const char *text)
{
	static char out[OUTPUT_CAP + SEQUENCE_MAX];
	size_t n = 0;
	for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
		if (n >= OUTPUT_CAP) {
			if (!line_send(line, out, n))
				return false;
			n = 0;
		}
		const char *seq = colour == COLOUR_RAW ? nullptr : colour_sequence(*p);
		if (!seq) {
			out[n++] = (char)*p;
		} else if (colour == COLOUR_ANSI) {
			size_t len = strlen(seq);
			memcpy(out + n, seq, len);
			n += len;
		}
	}
	return n == 0 || line_send(line, out, n);
}

// The formatted text in buf, or fallback when it does not fit.
static const char *formatted(char *buf, size_t cap, const char *fallback, const char *fmt,
                             va_list ap)
{
	return vformat_text(buf, cap, fmt, ap) ? buf : fallback;
}

bool print_text(Line *line, ColourMode colour, const char *fmt, va_list ap)
{
	static char text[OUTPUT_CAP];
	return write_text(line, colour,
	                  formatted(text, sizeof text,
	                            "\n\r[a line too long to show was left out]\n\r", fmt, ap));
}

bool print_line(Line *line, ColourMode colour, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	bool sent = print_text(line, colour, fmt, ap);
	va_end(ap);
	return sent;
}

bool write_attribute(Line *line, ColourMode colour, unsigned char attribute)
{
	const char *seq = colour == COLOUR_ANSI ? colour_sequence(attribute) : nullptr;
	return !seq || line_send(line, seq, strlen(seq));
}

bool reset_colour(Line *line, ColourMode colour)
{
	return colour != COLOUR_ANSI || line_send(line, COLOUR_RESET, sizeof COLOUR_RESET - 1);
}
