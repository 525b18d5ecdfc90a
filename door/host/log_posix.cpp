// The BBS log: one line per event (log.h tells what a line holds), appended
// to the log file in one write. What the sysop must be told goes to the log
// and to standard error, never to the caller: when standard error is the
// caller's line (a BBS that runs the door on a terminal or a socket often
// hands it the same one for all three), the system log stands in for it.
// A log file that cannot be written is told once, and its lines go to the
// system log, so that none is lost.
#include "log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

static bool same_file(int fd, const struct stat *st)
{
	struct stat other;
	return fd >= 0 && fstat(fd, &other) == 0 && other.st_dev == st->st_dev &&
	       other.st_ino == st->st_ino;
}

// Whether a message on standard error would reach the sysop alone: false
// when it is closed or is the caller's line.
bool stderr_is_the_sysops(const HostSettings *settings)
{
	struct stat st;
	if (fstat(STDERR_FILENO, &st) != 0)
		return false;
	if (settings->io == IO_STDIO &&
	    (same_file(STDIN_FILENO, &st) || same_file(STDOUT_FILENO, &st)))
		return false;
	return !(settings->io == IO_SOCKET && same_file(settings->socket_fd, &st));
}

static void to_system_log(int priority, const char *text)
{
	static bool opened;
	if (!opened)
		openlog("zentara", LOG_PID, LOG_USER);
	opened = true;
	syslog(priority, "%s", text);
}

// Tells the sysop text on standard error, or in the system log when
// standard error is not theirs.
static void to_sysop(const HostSettings *settings, const char *text)
{
	if (stderr_is_the_sysops(settings))
		fprintf(stderr, "zentara: %s\n", text);
	else
		to_system_log(LOG_ERR, text);
}

// Not inlined: its buffers stay out of write_log_line's frame, which every
// log line takes.
[[gnu::noinline]] static void log_failed(const HostSettings *settings, const char *text, int error)
{
	static bool warned;
	if (!warned) {
		char why[PATH_CAP + 512], told[2 * PATH_CAP + 600];
		describe_failure(why, sizeof why, settings->log_file, true, error);
		if (format_text(told, sizeof told, "cannot write the log %s: %s",
		                settings->log_file, why))
			to_sysop(settings, told);
		else
			to_sysop(settings, "cannot write the log (its name is too long to tell)");
		// From here on the log's lines are kept in the system log.
		if (stderr_is_the_sysops(settings))
			to_system_log(LOG_ERR, told);
	}
	warned = true;
	to_system_log(LOG_NOTICE, text);
}

void write_log_line(const HostSettings *settings, const char *text)
{
	char line[LOG_FORMATTED_CAP];
	char stamp[32];
	time_t now = time(nullptr);
	struct tm tm;
	localtime_r(&now, &tm);
	strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
	if (!format_log_line(line, sizeof line, settings, stamp, text))
		return;
	int fd = open(settings->log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	size_t n = strlen(line);
	int error = 0;
	if (fd < 0 || write(fd, line, n) != (ssize_t)n)
		error = errno;
	if (fd >= 0)
		close(fd);
	if (error)
		log_failed(settings, text, error);
}
