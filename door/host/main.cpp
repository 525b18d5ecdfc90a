// The local host's program: runs the door as an ordinary program, the way a
// BBS starts an external door, or from a shell. main() wires the command
// line, the line and the terminal to door_main.
#include "local.h"

#include <cstdlib>

static void end_run()
{
	reset_colour();
	restore_terminal();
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
	door_exit();
}

int main(int argc, char *argv[])
{
	int first;
	int count = parse_options(argc, argv, &first);
	line_open();
	setup_terminal();
	// argv[first] becomes the door's parameter 1.
	door_main(count, argv + first - 1);
	door_exit();
}
