// The host functions that the door calls (host.h) for output, keys, the log
// and transfers, over the run (its settings and the caller's line) that
// main hands in, and the end of the run: the one place where a run ends,
// whether the door is done, the caller went away or a transfer lost them.
#include "host.h"

#include "keys.h"
#include "log.h"
#include "output.h"
#include "run.h"
#include "terminal.h"
#include "transfer.h"

#include "../../common/clock.h"

#include <cstdarg>
#include <cstdlib>

// The run, owned by main: the one thing the host functions share, as the
// door calls them without it.
static Run *run;

// The settings the run's line was opened with.
static const HostSettings *settings()
{
	return run->line->settings;
}

void run_on(Run *the_run)
{
	run = the_run;
	// The drop file's time counts from the door's start.
	if (settings()->seconds_left > 0)
		run->line->time_up_ms = clock_ms() + settings()->seconds_left * 1000LL;
}

void door_exit()
{
	Line *line = run->line;
	reset_colour(line, settings()->colour);
	// A caller who is gone or takes no output is not waited for again.
	bool gone = line_lost_reason(line) || line_hung_up();
	restore_terminal(gone ? 0 : line_caller_deadline(line));
	if (run->line_logged && !run->end_logged)
		log_event(settings(), "Run ended.");
	line_close(line);
	exit(0);
}

void host_log(int level, const char *fmt, ...)
{
	(void)level; // one log level on this host
	va_list ap;
	va_start(ap, fmt);
	log_event_v(settings(), fmt, ap);
	va_end(ap);
}

void run_tell_sysop(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	tell_sysop_v(settings(), fmt, ap);
	va_end(ap);
}

const char *caller_name()
{
	return settings()->caller;
}

const char *system_dir()
{
	return settings()->system_dir;
}

// Ends the run after the caller went away: why goes to the log, to_caller
// (when not null) to the line first.
[[noreturn]] static void caller_gone(const char *why, const char *to_caller)
{
	if (to_caller)
		write_text(run->line, settings()->colour, to_caller);
	log_event(settings(), "%s", why);
	run->end_logged = true;
	door_exit();
}

// The caller went while the door wrote to them: the reason the line has.
[[noreturn]] static void output_lost()
{
	const char *why = line_lost_reason(run->line);
	caller_gone(why ? why : line_hangup_reason(), nullptr);
}

[[noreturn]] static void time_up()
{
	caller_gone("Caller's time on the BBS is up, run ended.",
	            "\n\r\n\rYour time on the BBS is up: the door ends now.\n\r");
}

char host_wait_key(const char *allowed)
{
	// A wait never runs past the caller's time: it is cut to the whole
	// seconds left.
	Line *line = run->line;
	long long deadline = line_caller_deadline(line);
	bool cut = false;
	if (line->time_up_ms > 0) {
		long long now = clock_ms();
		long long left = (line->time_up_ms - now) / 1000;
		long long by = now + (left > 0 ? left : 0) * 1000;
		if (by < deadline) {
			deadline = by;
			cut = true;
		}
	}
	if (cut && deadline <= clock_ms())
		time_up();
	KeyResult k = wait_key(line, allowed, deadline);
	switch (k.end) {
	case KEY_PRESSED:
		break;
	case KEY_IDLE:
		if (cut)
			time_up();
		caller_gone("Caller idle too long, run ended.",
		            "\n\r\n\rNo key for too long: the door ends now.\n\r");
	case KEY_SIGNAL:
		caller_gone(line_hangup_reason(), nullptr);
	case KEY_INTERRUPT:
		caller_gone("Caller pressed Ctrl-C: run ended, nothing more saved.", nullptr);
	case KEY_CLOSED:
		const char *why = line_lost_reason(line);
		caller_gone(why ? why : "Caller lost: end of input.", nullptr);
	}
	return k.key;
}

int host_run_function(int function, const char *parameter)
{
	int result = run_transfer(run->line, function, parameter);
	if (result == TRANSFER_CALLER_GONE)
		caller_gone("Caller hung up during a transfer.", nullptr);
	return result;
}

bool host_hold_copy(const char *path)
{
	return hold_send_copy(settings(), path);
}

bool host_transfer_ready(int function)
{
	return transfer_ready(settings(), function);
}

void host_print(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	bool sent = print_text(run->line, settings()->colour, fmt, ap);
	va_end(ap);
	if (!sent)
		output_lost();
}

void host_attribute(unsigned char attribute)
{
	if (!write_attribute(run->line, settings()->colour, attribute))
		output_lost();
}
