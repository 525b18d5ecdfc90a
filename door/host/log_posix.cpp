// The BBS log: one line per event (log.h tells what a line holds), appended
// to the log file in one write.
#include "host.h"
#include "log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

constexpr size_t LOG_LINE_CAP = 2048;

static void write_log_line(const char *text)
{
	static char line[LOG_LINE_CAP + NAME_SIZE + 64];
	char stamp[32];
	time_t now = time(nullptr);
	struct tm tm;
	localtime_r(&now, &tm);
	strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
	if (!format_log_line(line, sizeof line, &host, stamp, text))
		return;
	int fd = open(host.log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	size_t n = strlen(line);
	if (fd < 0 || write(fd, line, n) != (ssize_t)n) {
		static bool warned;
		if (!warned)
			fprintf(stderr, "zentara: cannot write the log %s: %s\n", host.log_file,
			        strerror(errno));
		warned = true;
	}
	if (fd >= 0)
		close(fd);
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
