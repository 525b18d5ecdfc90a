// The turn runner's state and steps: its record store, the turn pass, and
// the platform seam through which it starts the game package's programs.
#ifndef RUNNER_RUNNER_H
#define RUNNER_RUNNER_H

#include "../common/files.h"
#include "../common/history.h"
#include "../common/records.h"

#include <cstdio>

// Exit statuses of turnwarden.
enum {
	EXIT_DONE = 0,           // a completed pass, the usage text, --help, --version
	EXIT_STOPPED = 1,        // no records, the start gate, a failed check, an interrupt
	EXIT_USAGE = 2,          // a bad command line
	EXIT_PROGRAM_FAILED = 3, // the pass is saved, but a program of the package failed
};

// The runner's copy of game.dat and player.dat for one run. slot_table is
// indexed by slot number; entry 0 is unused, so slots 1 to 11 lie one after
// another exactly as in player.dat.
extern GameRecord current_game;
extern RaceSlot slot_table[RACE_COUNT + 1];
// --dry-run: the pass runs in memory only; no file is written, no program started.
extern bool dry_run;

// How long a run waits for the game lock while a door changes the records,
// in steps after each of which a stop request ends the wait.
constexpr int RUNNER_LOCK_WAIT_MS = 10000;
constexpr int RUNNER_LOCK_STEP_MS = 200;

// Record store. Each step returns true when the run goes on, and false
// when it cannot have its records, having said why: the run then ends with
// EXIT_STOPPED. open_game names the game directory. hold_game_lock takes
// the game lock for the rest of the run (the game package's programs
// included); a stop request ends its wait (stopped_before_change).
bool open_game(const char *dir);
bool hold_game_lock();
void release_game_lock();
bool load_game_file();
bool save_game_file();
// Reads player.dat; a missing one is announced and its free slots are set
// up in memory (*missing true), and create_slot_file then makes the file.
bool load_slot_file(bool *missing);
bool create_slot_file();
// Frees slot k; the quit.dat record that binds its player, if due, is
// kept for save_pass.
void erase_slot(int k);
// Saves the pass whole: its quit.dat records, player.dat and game.dat, all
// or none of them (store_commit); false saying which file failed.
bool save_pass();
// True when a stop request has come, having said that nothing was changed:
// the run then ends with EXIT_STOPPED. Asked before the pass writes its
// first record, so that nothing is changed.
bool stopped_before_change();
// The lines on standard error for what taking the lock put right.
void tell_lock_notes();
// The occupied slots; count_active_races also prints the count line.
int8_t occupied_slots();
int8_t count_active_races();
// Whether race k's turn file is there to read, into *present.
bool look_for_turn_file(int k, bool *present);

// The line on standard error that tells why a step failed:
// "turnwarden: what: reason", after what standard output holds so far.
void say_why(const char *what, const char *reason);
// Builds "GAMEDIR/name" into buf; false when it does not fit.
bool game_file_path(char *buf, size_t cap, const char *name);

// Turn pass: returns the exit status, which main() ends the program with.
// Every step below it returns whether the run goes on.
int runner_main(int argc, char *argv[]);
// Settles slot k; notes what happened in history (nullptr: none kept).
bool settle_slot(int k, HistoryRecord *history);

// --bulletins DIR (runner/publish.cpp). With dir nullptr every step does
// nothing. publish_begin scans the history and starts the pass's record
// from the roster just loaded; publish_events is that record for
// settle_slot; publish_saved appends it and writes the bulletins once the
// records are saved; publish_package_done writes them again.
struct Publication {
	const char *dir;
	char history_path[PATH_CAP];
	HistoryScan scan;
	HistoryRecord record;
};
void publish_begin(Publication *p);
HistoryRecord *publish_events(Publication *p);
void publish_saved(Publication *p);
void publish_package_done(Publication *p);

// --- Platform seam: runner/spawn_posix.cpp, runner/spawn_win.cpp ---

// Room for a reason text ("not found", an OS error text, ...).
constexpr size_t REASON_SIZE = 256;
// Words of a launcher (--launcher "PROGRAM ARGS"), PROGRAM included.
constexpr int LAUNCHER_WORDS_MAX = 16;

// Finds the launcher's program: a word with a directory separator names
// that file; a bare word is looked up on the search path (PATH). True with
// the program's full name in path (cap bytes); false with why in reason.
bool find_launcher(const char *word, char *path, size_t cap, char *reason, size_t reason_cap);

// The check before a pass changes anything: true when name, in the current
// working directory, is a regular file that this platform can start, by
// itself (launched false) or as the launcher's argument (launched true).
// False with why in reason: "not found", "not a regular file", ...
bool check_outside_program(const char *name, bool launched, char *reason, size_t reason_cap);

// The current working directory into buf (cap bytes); false when unknown.
bool working_directory(char *buf, size_t cap);

// Keeps the open file f (the --log file) from the programs the runner starts.
void keep_from_programs(FILE *f);

// From the call on, a stop request (SIGINT, SIGTERM, SIGHUP; on Windows
// Ctrl-C, Ctrl-Break, the console's close) no longer ends the runner: it is
// noted, reaches the program that runs at that moment (POSIX passes it on
// to the program's whole process group; on Windows the console sends it to
// the program directly), and no further program is started. A request the
// runner was started to ignore (nohup; Ctrl-C turned off) stays ignored.
void catch_stop_requests();
// The first stop request noted (a signal number), or 0.
int stop_request();

// What became of one start of a program.
enum RunOutcome {
	RUN_EXITED,      // it ended by itself; number is its exit status
	RUN_KILLED,      // a signal ended it (on Windows: Ctrl-C, an exception);
	                 // number is the signal, reason says how, in full
	RUN_NOT_FOUND,   // there is no such file (or no launcher)
	RUN_NOT_STARTED, // it is there but could not be started; reason says why
	RUN_SKIPPED,     // not started: a stop request came before
};
struct RunResult {
	RunOutcome outcome;
	int number;
	char reason[REASON_SIZE];
};

// Runs ./name (the current directory only, no search path, no extension
// added) with args (NULL-terminated, each one argument, no shell) and waits
// for its end. With a launcher (launcher[0] not NULL, the full name from
// find_launcher, then its own arguments; NULL-terminated) it runs
// launcher[0] with launcher[1..], "./name" (.\name on Windows), args
// instead. The program inherits the environment, the current directory and
// the standard files; on POSIX it runs in a process group of its own, on
// Windows in the runner's console and process group. Output printed before
// is flushed.
void run_outside_program(const char *const launcher[], const char *name, const char *const args[],
                         RunResult *result);

#endif
