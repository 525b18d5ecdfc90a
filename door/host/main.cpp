// The local host's program: runs the door as an ordinary program, the way a
// BBS starts an external door, or from a shell. main() owns the run's
// settings and the caller's line: it fills the one from the command line,
// opens the other, hands both to the host functions and runs the door.
#include "host.h"
#include "line.h"
#include "log.h"
#include "options.h"
#include "run.h"
#include "terminal.h"

#include <cstdio>

// Opens the caller's line; false when the run must end (told). Not inlined:
// its message buffer stays out of main's frame, under which the whole run
// goes.
[[gnu::noinline]] static bool open_line(Line *line, const HostSettings *settings)
{
	char why[PATH_CAP + 512];
	switch (line_open(line, settings, why, sizeof why)) {
	case LINE_OPENED:
		return true;
	case LINE_CANNOT_OPEN:
		fprintf(stderr, "zentara: %s\n", why);
		log_event(settings, "Cannot open the caller's line: %s", why);
		return false;
	case LINE_NO_MEMORY:
		fputs("zentara: no memory for the telnet layer\n", stderr);
		return false;
	}
	return false;
}

int main(int argc, char *argv[])
{
	binary_streams();
	HostSettings settings;
	Line line;
	int first;
	int count = parse_options(&settings, argc, argv, &first);
	if (count == OPTIONS_DONE)
		return 0;
	if (count == OPTIONS_REFUSED || !open_line(&line, &settings))
		return 2;
	line_catch_hangups();
	// The drain waits on the caller as every wait does (line_caller_deadline).
	if (setup_terminal(&settings, line.out_fd, line_caller_deadline(&line)))
		line_heard(&line);
	if (settings.colour == COLOUR_ANSI && !terminal_shows_ansi())
		settings.colour = COLOUR_PLAIN;
	log_drop_choices(&settings);
	const char *described = line_description(&settings);
	if (described)
		log_event(&settings, "Caller's line: %s", described);
	Run run = {&line, described != nullptr, false};
	run_on(&run);
	// argv[first] becomes the door's parameter 1.
	door_main(count, argv + first - 1);
	door_exit();
}
