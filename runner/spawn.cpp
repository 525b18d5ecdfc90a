// The program start's steps that do not depend on the platform.
#include "spawn.h"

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
