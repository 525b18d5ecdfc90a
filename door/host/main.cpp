// The local host's program: runs the door as an ordinary program, the way a
// BBS starts an external door, or from a shell. main() owns the caller's
// line and hands it to each step; the host functions that the door calls
// end here, and this is the one file that ends a run.
#include "host.h"
#include "keys.h"
#include "line.h"
#include "options.h"
#include "output.h"
#include "terminal.h"
#include "transfer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The caller's line for the whole run.
static Line line;

// The run's line was named in the log at its start, so its end is logged
// too (a run that the caller left is logged as such in every mode).
static bool line_logged, end_logged;

static void end_run()
{
	reset_colour(&line, host.colour);
	restore_terminal();
	if (line_logged && !end_logged)
		host_log(0, "Run ended.");
	line_close(&line);
}

void door_exit()
{
	end_run();
	exit(0);
}

// Ends the run after the caller went away: why goes to the log, to_caller
// (when not null) to the line first.
[[noreturn]] static void caller_gone(const char *why, const char *to_caller)
{
	if (to_caller)
		write_text(&line, host.colour, to_caller);
	host_log(0, "%s", why);
	end_logged = true;
	door_exit();
}

char host_wait_key(const char *allowed)
{
	KeyResult k = wait_key(&line, allowed, host.idle_seconds);
	switch (k.end) {
	case KEY_PRESSED:
		break;
	case KEY_IDLE:
		caller_gone("Caller idle too long, run ended.",
		            "\n\r\n\rNo key for too long: the door ends now.\n\r");
	case KEY_SIGNAL:
		caller_gone(line_hangup_reason(), nullptr);
	case KEY_CLOSED:
		const char *why = line_lost_reason(&line);
		caller_gone(why ? why : "Caller lost: end of input.", nullptr);
	}
	return k.key;
}

int host_run_function(int function, const char *parameter)
{
	int result = run_transfer(&line, function, parameter);
	if (result == TRANSFER_CALLER_GONE)
		caller_gone("Caller hung up during a transfer.", nullptr);
	return result;
}

void host_print(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	print_text(&line, host.colour, fmt, ap);
	va_end(ap);
}

void host_attribute(unsigned char attribute)
{
	write_attribute(&line, host.colour, attribute);
}

int main(int argc, char *argv[])
{
	int first;
	int count = parse_options(argc, argv, &first);
	char why[PATH_CAP + 512];
	switch (line_open(&line, &host, why, sizeof why)) {
	case LINE_OPENED:
		break;
	case LINE_CANNOT_OPEN:
		fprintf(stderr, "zentara: %s\n", why);
		host_log(0, "Cannot open the caller's line: %s", why);
		return 2;
	case LINE_NO_MEMORY:
		fputs("zentara: no memory for the telnet layer\n", stderr);
		return 2;
	}
	line_catch_hangups();
	setup_terminal(&host, line.out_fd);
	if (const char *described = line_description(&host)) {
		host_log(0, "Caller's line: %s", described);
		line_logged = true;
	}
	// argv[first] becomes the door's parameter 1.
	door_main(count, argv + first - 1);
	door_exit();
}
