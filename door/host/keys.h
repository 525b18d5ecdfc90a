// Key waits on the caller's line (keys.cpp).
#ifndef DOOR_HOST_KEYS_H
#define DOOR_HOST_KEYS_H

#include "line.h"

enum KeyEnd {
	KEY_PRESSED,   // key holds it
	KEY_IDLE,      // no allowed key within the idle limit
	KEY_CLOSED,    // the line is gone (line_lost_reason says why)
	KEY_SIGNAL,    // a hang-up signal came
	KEY_INTERRUPT, // the caller pressed Ctrl-C
};
struct KeyResult {
	KeyEnd end;
	char key;
};

// Waits until deadline (the clock's milliseconds: the caller's deadline,
// line_caller_deadline, which counts from the last time the caller was heard
// from, or earlier) for one of the allowed characters. Enter arrives as CR, CR LF, CR NUL or LF;
// each is one
// "\r". When all the allowed keys are capital letters, a lower-case letter
// is taken as its capital. Ctrl-C ends the wait as KEY_INTERRUPT.
KeyResult wait_key(Line *line, const char *allowed, long long deadline);

#endif
