// Output to the caller with the door's colour bytes mapped (output.cpp).
#ifndef DOOR_HOST_OUTPUT_H
#define DOOR_HOST_OUTPUT_H

#include "line.h"

#include <cstdarg>

// Each returns false when the caller's line went (lost, or a hang-up
// signal came while a write waited): the rest is not written.

// Writes text to the caller with the colour bytes mapped (no formatting);
// in ANSI and plain mode a line feed that the text pairs with no carriage
// return goes out as CR LF, raw mode keeps every byte.
bool write_text(Line *line, ColourMode colour, const char *text);
// Formats and writes as write_text; a text too long to show is replaced
// by a line that says so.
bool print_text(Line *line, ColourMode colour, const char *fmt, va_list ap);
bool print_line(Line *line, ColourMode colour, const char *fmt, ...)
    PRINTF_LIKE(3, 4);
// The sequence of a display attribute, in ANSI mode only.
bool write_attribute(Line *line, ColourMode colour, unsigned char attribute);
// The colour reset that ends a run in ANSI mode.
bool reset_colour(Line *line, ColourMode colour);

#endif
