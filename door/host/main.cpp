// The local host's program: runs the door as an ordinary program, the way a
// BBS starts an external door, or from a shell. main() wires the command
// line, the line and the terminal to door_main.
#include "local.h"

#include <cstdlib>

// The run's line was named in the log at its start, so its end is logged
// too (a run that the caller left is logged as such in every mode).
static bool line_logged, end_logged;

static void end_run()
{
	reset_colour();
	restore_terminal();
	if (line_logged && !end_logged)
		host_log(0, "Run ended.");
	line_close();
}

void door_exit()
{
	end_run();
	exit(0);
}

void caller_gone(const char *why, const char *to_caller)
{
	if (to_caller)
		host_write(to_caller);
	host_log(0, "%s", why);
	end_logged = true;
	door_exit();
}

int main(int argc, char *argv[])
{
	int first;
	int count = parse_options(argc, argv, &first);
	line_open();
	setup_terminal();
	if (const char *line = line_description()) {
		host_log(0, "Caller's line: %s", line);
		line_logged = true;
	}
	// argv[first] becomes the door's parameter 1.
	door_main(count, argv + first - 1);
	door_exit();
}
