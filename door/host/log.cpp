// The BBS log's lines, the same on every platform so that one grep finds a
// node's or a caller's lines in any BBS's log, and the host's two ways into
// it: host_log for the door, tell_sysop for a sysop's mistake.
#include "log.h"

#include "host.h"

#include <cstdarg>
#include <cstdio>

bool format_log_line(char *out, size_t cap, const HostSettings *settings, const char *stamp,
                     const char *text)
{
	if (settings->node >= 0)
		return format_text(out, cap, "%s [node %d] [%s] %s\n", stamp, settings->node,
		                   settings->caller, text);
	return format_text(out, cap, "%s [node ?] [%s] %s\n", stamp, settings->caller, text);
}

void host_log(int level, const char *fmt, ...)
{
	(void)level; // one log level on this host
	static char text[LOG_LINE_CAP];
	va_list ap;
	va_start(ap, fmt);
	bool ok = vformat_text(text, sizeof text, fmt, ap);
	va_end(ap);
	write_log_line(ok ? text : "[a log line too long to keep was left out]");
}

void tell_sysop(const char *fmt, ...)
{
	static char text[LOG_LINE_CAP];
	va_list ap;
	va_start(ap, fmt);
	bool ok = vformat_text(text, sizeof text, fmt, ap);
	va_end(ap);
	const char *told = ok ? text : "[a message too long to keep was left out]";
	write_log_line(told);
	if (stderr_is_the_sysops())
		fprintf(stderr, "zentara: %s\n", told);
}
