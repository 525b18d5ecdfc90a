// Key waits on the caller's line (keys.cpp).
#ifndef DOOR_HOST_KEYS_H
#define DOOR_HOST_KEYS_H

#include "line.h"

enum KeyEnd {
	KEY_PRESSED, // key holds it
	KEY_IDLE,    // no allowed key within the idle limit
	KEY_CLOSED,  // the line is gone (line_lost_reason says why)
	KEY_SIGNAL,  // a hang-up signal came
};
struct KeyResult {
	KeyEnd end;
	char key;
};

// Waits up to idle_seconds for one of the allowed characters. Enter arrives
// as CR, CR LF, CR NUL or LF; each is one "\r".
KeyResult wait_key(Line *line, const char *allowed, int idle_seconds);

#endif
