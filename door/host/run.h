// The run behind the host functions (host.cpp): main hands in the line it
// owns once it is open, and whether its start was logged (then its end is
// logged too). door_exit (host.h) ends the run.
#ifndef DOOR_HOST_RUN_H
#define DOOR_HOST_RUN_H

#include "line.h"

void run_on(Line *line, bool logged);

#endif
