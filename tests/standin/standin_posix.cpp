// The stand-in's POSIX parts: the launcher execs the program, the wait for
// a stop signal runs in this program and in a child of its process group.
#include "standin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

void end_as_stopped()
{
	raise(SIGTERM);
	exit(0); // SIGTERM was ignored: the program ends as it would have
}

static volatile sig_atomic_t got_signal;

static void note_signal(int sig)
{
	got_signal = sig;
}

static void record_signal(const std::string &file)
{
	spill(file, std::to_string((int)got_signal) + "\n");
}

// Waits for a stop signal in this program and in a child of the same
// process group, and records what each got.
int await_signal(const std::string &me)
{
	sigset_t stops, old;
	sigemptyset(&stops);
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		sigaddset(&stops, sig);
		signal(sig, note_signal);
	}
	sigprocmask(SIG_BLOCK, &stops, &old);
	pid_t child = fork();
	if (child < 0)
		return 4;
	if (child == 0) {
		while (!got_signal)
			sigsuspend(&old);
		record_signal(me + ".child.signal");
		_exit(0);
	}
	printf("%s waits\n", me.c_str());
	fflush(stdout);
	while (!got_signal)
		sigsuspend(&old);
	int status;
	waitpid(child, &status, 0);
	record_signal(me + ".signal");
	return 0;
}

// The launcher: logs like every start, then runs the program it names.
int launch(int argc, char *argv[])
{
	int at = 1;
	while (at < argc && strncmp(argv[at], "./", 2) != 0)
		at++;
	if (at == argc) {
		fprintf(stderr, "launch: no ./NAME given\n");
		return 2;
	}
	bool ok;
	if (slurp(argv[at], &ok).compare(0, 2, "MZ") == 0)
		return 0;
	execv(argv[at], argv + at);
	perror("launch");
	return 126;
}
