// Output to the caller: texts and display attributes, with the door's
// colour bytes mapped to ANSI sequences, dropped or passed as they are. On
// a screen (ANSI and plain) a line feed without a carriage return beside it
// goes out as CR LF.
// Each formatted text goes to the line in one write.
#include "output.h"

#include "../../common/standings.h"

#include <cstdarg>
#include <cstring>

constexpr size_t OUTPUT_CAP = 8192;
// The longest sequence a colour byte maps to.
constexpr size_t SEQUENCE_MAX = 16;
// Room for the bytes that a text maps to before they go out.
constexpr size_t MAPPED_CAP = OUTPUT_CAP + SEQUENCE_MAX;

// The buffer of the writes, which never run one inside another: print_text
// formats its text at the start and maps it right behind, so that a short
// text keeps to one page; write_text maps its text from the start.
static char scratch[OUTPUT_CAP + MAPPED_CAP];

static const char COLOUR_RESET[] = "\x1b[0m";

static const char *colour_sequence(unsigned char c)
{
	const DoorColour *colour = door_colour(c);
	return colour ? colour->ansi : nullptr;
}

// Whether the line feed at p starts a run of them that the text pairs with
// no carriage return, either before the run or right after it: on a screen
// the next line would start where this one ended.
static bool bare_line_feed(const unsigned char *text, const unsigned char *p)
{
	if (p > text && (p[-1] == '\n' || p[-1] == '\r'))
		return false;
	while (*p == '\n')
		p++;
	return *p != '\r';
}

// Writes text as write_text does, mapping it into out (room for MAPPED_CAP).
static bool send_mapped(Line *line, ColourMode colour, const char *text, char *out)
{
	const unsigned char *start = (const unsigned char *)text;
	size_t n = 0;
	for (const unsigned char *p = start; *p; p++) {
		if (n >= OUTPUT_CAP) {
			if (!line_send(line, out, n))
				return false;
			n = 0;
		}
		// Raw mode passes every byte as the door gives it.
		if (colour != COLOUR_RAW && *p == '\n' && bare_line_feed(start, p))
			out[n++] = '\r';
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

bool write_text(Line *line, ColourMode colour, const char *text)
{
	return send_mapped(line, colour, text, scratch);
}

bool print_text(Line *line, ColourMode colour, const char *fmt, va_list ap)
{
	if (!vformat_text(scratch, OUTPUT_CAP, fmt, ap))
		return send_mapped(line, colour, "\n\r[a line too long to show was left out]\n\r",
		                   scratch);
	return send_mapped(line, colour, scratch, scratch + strlen(scratch) + 1);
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
