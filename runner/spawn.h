// What the program start's platform files (spawn_posix.cpp, spawn_win.cpp)
// share through spawn.cpp: the reason texts, the outcome of a start and the
// look at a program before it starts.
#ifndef RUNNER_SPAWN_H
#define RUNNER_SPAWN_H

#include "runner.h"

#include <cstddef>

// Copies text into reason (cap bytes); "?" when it does not fit.
void give_reason(char *reason, size_t cap, const char *text);

// Fills r: its outcome, number and reason.
void outcome(RunResult *r, RunOutcome o, int number, const char *reason);

// What the platform finds at a program's path before it starts it.
enum PathState {
	PATH_THERE,    // something is there to start
	PATH_MISSING,  // no such file
	PATH_UNUSABLE, // it cannot be looked at or started: number, reason say why
};
PathState program_state(const char *path, int *number, char *reason, size_t cap);

// The number of a RUN_NOT_STARTED for a name too long (the platform's).
extern const int NAME_TOO_LONG_NUMBER;

// The steps before any start: no stop request has come, ./name (into path,
// cap bytes) fits, and it and the launcher are there. False with result
// telling why not; result says RUN_NOT_STARTED with no reason otherwise.
bool ready_to_start(const char *const launcher[], const char *name, char *path, size_t cap,
                    RunResult *result);

// True when path is there to start; otherwise r tells: RUN_NOT_FOUND with
// missing as its reason, or RUN_NOT_STARTED with the platform's.
bool present(const char *path, RunResult *r, const char *missing);

#endif
