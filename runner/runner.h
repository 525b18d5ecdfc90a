// The turn runner's state and steps: its record store and the turn pass.
#ifndef RUNNER_RUNNER_H
#define RUNNER_RUNNER_H

#include "../common/files.h"
#include "../common/records.h"

#define RUNNER_VERSION "0.06a (alpha)"

// Exit statuses of turnwarden.
enum { EXIT_DONE = 0, EXIT_STOPPED = 1 };

extern char game_path[PATH_CAP];

// How long a run waits for the game lock while a door changes the records.
constexpr int RUNNER_LOCK_WAIT_MS = 10000;

// Record store. hold_game_lock takes the game lock for the rest of the run
// (the game package's programs included), or ends the program when it
// cannot. The load and save steps end the program with EXIT_STOPPED
// when they cannot have their records.
void hold_game_lock();
void release_game_lock();
void load_game_file();
void save_game_file();
void load_slot_file();
void save_slot_file();
void erase_slot(int k);
int8_t count_active_races();
int turn_file_present(int k);

// Builds "game_path/name" into buf, or ends the program when it does not fit.
void game_file_path(char *buf, size_t cap, const char *name);

// Ends the program with status after flushing the output (main.cpp).
[[noreturn]] void runner_exit(int status);

// Turn pass.
int runner_main(int argc, char *argv[]);
void settle_slot(int k);

// Runs ./name with the given arguments (NULL-terminated) and waits for it.
// True only for a normal exit with status 0.
bool run_outside_program(const char *name, const char *const args[]);

#endif
