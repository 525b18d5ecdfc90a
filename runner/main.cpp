// turnwarden GAMEDIR: settles one turn of the game in GAMEDIR.
#include "runner.h"

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
	binary_streams();
#ifdef SIGXFSZ
	// A file-size limit shows as a failed write, which the runner reports.
	signal(SIGXFSZ, SIG_IGN);
#endif
	int status = runner_main(argc, argv);
	fflush(stdout);
	return status;
}
