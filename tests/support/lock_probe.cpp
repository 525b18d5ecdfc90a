// lock_probe FILE: tries the game lock on FILE once, through the records
// component. Prints "taken" and holds the lock until its standard input
// ends, then exits 0; prints "busy" and exits 3 while another process holds
// it; "failed" and exit 1 otherwise. Built for each platform, so that tests
// can hold the lock on one and try it from the other.
#include "common/files.h"

#include <cstdio>

int main(int argc, char *argv[])
{
	binary_streams();
	if (argc != 2) {
		fputs("usage: lock_probe FILE\n", stderr);
		return 2;
	}
	FileLock lock;
	switch (take_lock(argv[1], 0, &lock)) {
	case LOCK_TAKEN:
		break;
	case LOCK_BUSY:
		puts("busy");
		return 3;
	case LOCK_FAILED:
		puts("failed");
		return 1;
	}
	puts("taken");
	fflush(stdout);
	while (getchar() != EOF) {
	}
	release_lock(&lock);
	return 0;
}
