// The BBS log's lines (log.cpp): what each line holds, whichever platform
// writes it.
#ifndef DOOR_HOST_LOG_H
#define DOOR_HOST_LOG_H

#include "options.h"

#include <cstddef>

// One line of the log, with its line end: the local time stamp, the node
// and the caller in brackets ("[node 3] [Zoe Kraken]", "[node ?]" when no
// node is known), then text, so that a sysop can pick out one node or one
// caller with grep. False when it does not fit in cap.
bool format_log_line(char *out, size_t cap, const HostSettings *settings, const char *stamp,
                     const char *text);

#endif
