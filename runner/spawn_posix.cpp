// Starting the game package's programs on POSIX: ./NAME from the current
// directory, each argument one argv entry, no shell, no search path.
#include "runner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

constexpr int MAX_ARGS = 4;

bool run_outside_program(const char *name, const char *const args[])
{
	char path[PATH_CAP];
	if (!join_path(path, sizeof path, ".", name))
		return false;
	char *argv[MAX_ARGS + 2];
	int n = 0;
	argv[n++] = (char *)name;
	for (int i = 0; args[i] && n <= MAX_ARGS; i++)
		argv[n++] = (char *)args[i];
	argv[n] = nullptr;

	fflush(nullptr);

	// The runner ignores SIGXFSZ for itself; the programs get the default.
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t defaults;
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGXFSZ);
	posix_spawnattr_setsigdefault(&attr, &defaults);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

	pid_t pid;
	int err = posix_spawn(&pid, path, nullptr, &attr, argv, environ);
	posix_spawnattr_destroy(&attr);
	if (err != 0)
		return false;

	int status;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return false;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
