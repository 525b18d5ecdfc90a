// The program start's steps that do not depend on the platform.
#include "spawn.h"

// Settles whether a program can be started and, if not, leaves the outcome and its reason in a
// RunResult. ready_to_start checks in turn for a stop request, a path that fits, the program and
// its launcher, ending at the first failure. A reason too long for its field is replaced by "?".
void give_reason(char *reason, size_t cap, const char *text)
{
	if (!format_text(reason, cap, "%s", text))
		format_text(reason, cap, "?");
}

void outcome(RunResult *r, RunOutcome o, int number, const char *reason)
{
	r->outcome = o;
	r->number = number;
	give_reason(r->reason, sizeof r->reason, reason);
}

bool present(const char *path, RunResult *r, const char *missing)
{
	char reason[REASON_SIZE];
	int number = 0;
	switch (program_state(path, &number, reason, sizeof reason)) {
	case PATH_THERE:
		return true;
	case PATH_MISSING:
		outcome(r, RUN_NOT_FOUND, 0, missing);
		return false;
	case PATH_UNUSABLE:
		break;
	}
	outcome(r, RUN_NOT_STARTED, number, reason);
	return false;
}

bool ready_to_start(const char *const launcher[], const char *name, char *path, size_t cap,
                    RunResult *result)
{
	// Fills every field up front, as the successful path sets none.
	outcome(result, RUN_NOT_STARTED, 0, "");
	if (int stop = stop_request()) {
		outcome(result, RUN_SKIPPED, stop, "the turn was interrupted");
		return false;
	}
	if (!join_path(path, cap, ".", name)) {
		outcome(result, RUN_NOT_STARTED, NAME_TOO_LONG_NUMBER, "name too long");
		return false;
	}
	if (!present(path, result, "not found"))
		return false;
	// A null launcher[0] means the program starts by itself.
	return !launcher[0] || present(launcher[0], result, "its launcher is not found");
}
