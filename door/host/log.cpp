// The BBS log's lines: the same on every platform, so that one grep finds
// a node's or a caller's lines in any BBS's log.
#include "log.h"

bool format_log_line(char *out, size_t cap, const HostSettings *settings, const char *stamp,
                     const char *text)
{
	if (settings->node >= 0)
		return format_text(out, cap, "%s [node %d] [%s] %s\n", stamp, settings->node,
		                   settings->caller, text);
	return format_text(out, cap, "%s [node ?] [%s] %s\n", stamp, settings->caller, text);
}
