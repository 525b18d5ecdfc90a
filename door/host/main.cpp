// The local host's program: runs the door as an ordinary program, the way a
// BBS starts an external door, or from a shell. main() owns the caller's
// line: it opens it, hands it to the host functions and runs the door.
#include "host.h"
#include "line.h"
#include "options.h"
#include "run.h"
#include "terminal.h"

#include <cstdio>

int main(int argc, char *argv[])
{
	binary_streams();
	static Line line;
	int first;
	int count = parse_options(argc, argv, &first);
	if (count == OPTIONS_DONE)
		return 0;
	if (count == OPTIONS_REFUSED)
		return 2;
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
	// The drain waits on the caller as every wait does (line_caller_deadline).
	if (setup_terminal(&host, line.out_fd, line_caller_deadline(&line)))
		line_heard(&line);
	if (host.colour == COLOUR_ANSI && !terminal_shows_ansi())
		host.colour = COLOUR_PLAIN;
	log_drop_choices();
	const char *described = line_description(&host);
	if (described)
		host_log(0, "Caller's line: %s", described);
	run_on(&line, described != nullptr);
	// argv[first] becomes the door's parameter 1.
	door_main(count, argv + first - 1);
	door_exit();
}
