// The BBS log: one line per event, behind a local timestamp, appended to
// the log file in one write (log_posix.cpp, log_win.cpp: the append and the
// local time).
#include "log.h"

#include "host.h"
#include "options.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

constexpr size_t LOG_LINE_CAP = 2048;

static void write_log_line(const char *text)
{
	static char line[LOG_LINE_CAP + 32];
	char stamp[LOG_STAMP_CAP];
	if (!log_stamp(stamp, sizeof stamp) ||
	    !format_text(line, sizeof line, "%s %s\n", stamp, text))
		return;
	if (!log_append(host.log_file, line, strlen(line))) {
		static bool warned;
		if (!warned)
			fprintf(stderr, "zentara: cannot write the log %s: %s\n", host.log_file,
			        strerror(errno));
		warned = true;
	}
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
