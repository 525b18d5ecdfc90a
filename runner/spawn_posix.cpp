// Starting the game package's programs on POSIX: ./NAME from the current
// directory, each argument one argv entry, no shell, no search path; the
// check before the pass; the launcher's lookup; stop signals passed on to
// the program's process group.
#include "spawn.h"

#include "../common/search_path.h"
#include "../common/store.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

// argv: the launcher's words, ./NAME, at most two arguments, NULL.
constexpr int ARGV_MAX = LAUNCHER_WORDS_MAX + 4;

const char *const DOS_REASON =
    "a DOS or Windows program: start turnwarden with --launcher (wine, or a wrapper around dosbox)";

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

static volatile sig_atomic_t first_stop;
// The process group of the program that runs now, or 0.
static volatile sig_atomic_t running_group;

static void note_stop(int sig)
{
	int e = errno;
	if (!first_stop)
		first_stop = sig;
	if (running_group > 0)
		kill(-(pid_t)running_group, sig);
	errno = e;
}

void catch_stop_requests()
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = note_stop;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	for (int sig : stop_signals)
		sigaddset(&sa.sa_mask, sig);
	for (int sig : stop_signals) {
		struct sigaction old;
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
			continue;
		sigaction(sig, &sa, nullptr);
	}
}

int stop_request()
{
	return first_stop;
}

bool find_launcher(const char *word, char *path, size_t cap, char *reason, size_t reason_cap)
{
	return find_program(word, path, cap, reason, reason_cap);
}

bool check_outside_program(const char *name, bool launched, char *reason, size_t reason_cap)
{
	char path[PATH_CAP];
	struct stat st;
	if (!join_path(path, sizeof path, ".", name)) {
		give_reason(reason, reason_cap, "name too long");
		return false;
	}
	if (stat(path, &st) != 0) {
		give_reason(reason, reason_cap,
		            errno == ENOENT || errno == ENOTDIR ? "not found" : strerror(errno));
		return false;
	}
	if (!S_ISREG(st.st_mode)) {
		give_reason(reason, reason_cap, "not a regular file");
		return false;
	}
	if (launched) {
		// The launcher reads it; it needs no execute permission.
		if (access(path, R_OK) == 0)
			return true;
		format_text(reason, reason_cap, "cannot be read: %s", strerror(errno));
		return false;
	}
	if (access(path, X_OK) != 0) {
		give_reason(reason, reason_cap, "not executable");
		return false;
	}
	char head[2];
	if (read_block(path, head, sizeof head) == 2 && head[0] == 'M' && head[1] == 'Z') {
		give_reason(reason, reason_cap, DOS_REASON);
		return false;
	}
	return true;
}

bool working_directory(char *buf, size_t cap)
{
	return getcwd(buf, cap) != nullptr;
}

void keep_from_programs(FILE *f)
{
	int fd = fileno(f);
	int flags = fcntl(fd, F_GETFD);
	if (flags >= 0)
		fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The runner's own terminal, when the runner is in its foreground.
static bool own_terminal()
{
	return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// tcsetpgrp from a group that is not (or no longer) in the foreground is
// answered with SIGTTOU unless that is blocked.
static void hand_terminal(pid_t group)
{
	sigset_t ttou, old;
	sigemptyset(&ttou);
	sigaddset(&ttou, SIGTTOU);
	sigprocmask(SIG_BLOCK, &ttou, &old);
	tcsetpgrp(STDIN_FILENO, group);
	sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Waits for the program's end. A program in its own process group that
// reads from (or writes to) the terminal is stopped by the kernel; when the
// terminal is the runner's, the program then gets it and goes on, and the
// runner takes it back afterwards. A program stopped otherwise stays so. While it holds
// the terminal a Ctrl-C goes to it directly, and is noted when it ends it.
static bool wait_for(pid_t pid, int *status)
{
	bool handed = false;
	for (;;) {
		if (waitpid(pid, status, WUNTRACED) < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		if (!WIFSTOPPED(*status))
			break;
		int sig = WSTOPSIG(*status);
		if ((sig == SIGTTIN || sig == SIGTTOU) && !handed && own_terminal()) {
			hand_terminal(pid);
			handed = true;
			kill(-pid, SIGCONT);
		}
	}
	if (handed) {
		hand_terminal(getpgrp());
		if (WIFSIGNALED(*status))
			for (int sig : stop_signals)
				if (WTERMSIG(*status) == sig && !first_stop)
					first_stop = sig;
	}
	return true;
}

static void killed(RunResult *r, int sig)
{
	char how[REASON_SIZE];
	format_text(how, sizeof how, "killed by signal %d", sig);
	outcome(r, RUN_KILLED, sig, how);
}

const int NAME_TOO_LONG_NUMBER = ENAMETOOLONG;

PathState program_state(const char *path, int *number, char *reason, size_t cap)
{
	struct stat st;
	if (stat(path, &st) == 0)
		return PATH_THERE;
	if (errno == ENOENT || errno == ENOTDIR)
		return PATH_MISSING;
	*number = errno;
	give_reason(reason, cap, strerror(errno));
	return PATH_UNUSABLE;
}

void run_outside_program(const char *const launcher[], const char *name, const char *const args[],
                         RunResult *result)
{
	char path[PATH_CAP];
	if (!ready_to_start(launcher, name, path, sizeof path, result))
		return;

	char *argv[ARGV_MAX + 1];
	int n = 0;
	const char *file = path;
	if (launcher[0]) {
		file = launcher[0];
		for (int i = 0; launcher[i] && n < LAUNCHER_WORDS_MAX; i++)
			argv[n++] = (char *)launcher[i];
		argv[n++] = path;
	} else {
		argv[n++] = (char *)name;
	}
	for (int i = 0; args[i] && n < ARGV_MAX; i++)
		argv[n++] = (char *)args[i];
	argv[n] = nullptr;

	fflush(nullptr);

	// A stop signal is held back until running_group names the program,
	// so that none falls between the start and the note. The program gets
	// the runner's mask as it was, its own process group, and SIGXFSZ at
	// its default (the runner ignores it for itself).
	sigset_t stops, old;
	sigemptyset(&stops);
	for (int sig : stop_signals)
		sigaddset(&stops, sig);
	sigprocmask(SIG_BLOCK, &stops, &old);
	if (first_stop) {
		sigprocmask(SIG_SETMASK, &old, nullptr);
		outcome(result, RUN_SKIPPED, first_stop, "the turn was interrupted");
		return;
	}

	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t defaults;
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGXFSZ);
	posix_spawnattr_setsigdefault(&attr, &defaults);
	posix_spawnattr_setsigmask(&attr, &old);
	posix_spawnattr_setpgroup(&attr, 0);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
	                                    POSIX_SPAWN_SETPGROUP);

	// The program shares the game lock's open file description: the lock
	// then lasts until the program ends, also when the runner is killed
	// (SIGKILL) while it runs. The runner's own release at the end of the
	// pass still ends the lock for all. The copy is not closed on exec.
	int shared_lock = -1;
	if (store_lock_handle() != FILE_LOCK_NONE) {
		shared_lock = fcntl((int)store_lock_handle(), F_DUPFD, 3);
		if (shared_lock < 0) {
			int e = errno;
			posix_spawnattr_destroy(&attr);
			sigprocmask(SIG_SETMASK, &old, nullptr);
			outcome(result, RUN_NOT_STARTED, e, strerror(e));
			return;
		}
	}

	pid_t pid;
	int err = posix_spawn(&pid, file, nullptr, &attr, argv, environ);
	posix_spawnattr_destroy(&attr);
	if (shared_lock >= 0)
		close(shared_lock);
	if (err == 0)
		running_group = pid;
	sigprocmask(SIG_SETMASK, &old, nullptr);
	if (err != 0) {
		outcome(result, RUN_NOT_STARTED, err, strerror(err));
		return;
	}

	int status = 0;
	bool waited = wait_for(pid, &status);
	running_group = 0;
	if (!waited)
		outcome(result, RUN_NOT_STARTED, errno, strerror(errno));
	else if (WIFEXITED(status))
		outcome(result, RUN_EXITED, WEXITSTATUS(status), "");
	else
		killed(result, WTERMSIG(status));
}
