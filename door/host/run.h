// The run behind the host functions (host.cpp): main hands in the run it
// owns once the line is open. door_exit (host.h) ends the run.
#ifndef DOOR_HOST_RUN_H
#define DOOR_HOST_RUN_H

#include "line.h"

struct Run {
	Line *line; // and the settings it was opened with (line->settings)
	// The line was named in the log at its start, so its end is logged too
	// (a run that the caller left is logged as such in every mode).
	bool line_logged;
	bool end_logged;
};

// From now on the host functions work on run, which lasts until the run
// ends.
void run_on(Run *run);

// tell_sysop (log.h) on the run's settings, for the host's code that the
// door calls without them (host_read_ini).
void run_tell_sysop(const char *fmt, ...) PRINTF_LIKE(1, 2);

#endif
