// turnwarden GAMEDIR: settles one turn of the game in GAMEDIR.
#include "runner.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

void runner_exit(int status)
{
	fflush(stdout);
	exit(status);
}

int main(int argc, char *argv[])
{
	binary_streams();
#ifdef SIGXFSZ
	// A file-size limit shows as a failed write, which the runner reports.
	signal(SIGXFSZ, SIG_IGN);
#endif
	return runner_main(argc, argv);
}
