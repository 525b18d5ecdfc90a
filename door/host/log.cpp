// The BBS log's lines, the same on every platform so that one grep finds a
// node's or a caller's lines in any BBS's log, and the host's two ways into
// it: log_event for a line, tell_sysop for a sysop's mistake.
#include "log.h"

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

void log_event_v(const HostSettings *settings, const char *fmt, va_list ap)
{
	char text[LOG_LINE_CAP];
	bool ok = vformat_text(text, sizeof text, fmt, ap);
	write_log_line(settings, ok ? text : "[a log line too long to keep was left out]");
}

void log_event(const HostSettings *settings, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	log_event_v(settings, fmt, ap);
	va_end(ap);
}

void tell_sysop_v(const HostSettings *settings, const char *fmt, va_list ap)
{
	char text[LOG_LINE_CAP];
	bool ok = vformat_text(text, sizeof text, fmt, ap);
	const char *told = ok ? text : "[a message too long to keep was left out]";
	write_log_line(settings, told);
	if (stderr_is_the_sysops(settings))
		fprintf(stderr, "zentara: %s\n", told);
}

void tell_sysop(const HostSettings *settings, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	tell_sysop_v(settings, fmt, ap);
	va_end(ap);
}
