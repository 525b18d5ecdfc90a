// The door's state for one run and the operations that every action shares.
#ifndef DOOR_DOOR_H
#define DOOR_DOOR_H

#include "../common/files.h"
#include "../common/history.h"
#include "../common/records.h"
#include "../common/settings.h"
#include "../common/standings.h"
#include "../common/store.h"
#include "host/host.h"

extern char upload_dir[PATH_CAP];
// The door's copy of game.dat and player.dat for one run. slot_table is
// indexed by slot number; entry 0 is unused, so slots 1 to 11 lie one after
// another exactly as in player.dat.
extern GameRecord current_game;
extern RaceSlot slot_table[RACE_COUNT + 1];

// How long an action waits for the game lock before it tells the caller
// that a turn is being processed: a door's own change takes milliseconds,
// a turn run minutes.
constexpr int DOOR_LOCK_WAIT_MS = 3000;
#define TURN_IN_PROGRESS "The turn is being processed right now. Please try again in a few minutes."

// What an action says when the caller's race was freed (by a turn run or
// on another line) after the action began.
#define NO_LONGER_YOURS                                                                            \
	"\n\rYou no longer play this race (it was freed meanwhile): nothing was changed."

// Shows message, waits for Enter and ends the run. Releases the game lock
// first.
[[noreturn]] void finish(const char *message);
// Nothing is written to the caller while the game lock is held, since a
// caller who stops reading would keep it held: show_after_change keeps a
// text (formatted, as host_print) until release_game releases the lock,
// and prints it at once when the lock is not held. finish releases it too.
void show_after_change(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void release_game();
// Logs what failed on path, with the reason errno gives (and who was
// refused, see describe_failure); FOR_WRITING when the step makes,
// replaces or changes path.
enum FileUse { FOR_READING, FOR_WRITING };
void log_file_failure(const char *what, const char *path, FileUse use = FOR_READING);
int find_own_slot();
// Whether slot k holds the caller's name.
bool holds_slot(int k);

// A change of player.dat: begin_change takes the game lock and reads the
// file again, so that the change applies to what is on disk now; the
// action then changes only what it means to, and end_change saves and
// releases. Both end the run through finish when they cannot: a lock held
// for longer than DOOR_LOCK_WAIT_MS means a turn is being processed. No
// key is waited for in between.
void begin_change();
void end_change();
// Takes the game lock, waiting up to DOOR_LOCK_WAIT_MS; logs when it is
// busy or cannot be had.
LockResult lock_game();
// Before a transfer that would be in vain: ends the run as begin_change
// does while a turn is being processed, or when slot k is no longer the
// caller's. Holds no lock when it returns.
void check_still_held(int k);
// Saves a change of more than one record file whole (store_commit), still
// within the lock, or ends the run saying which file failed. log_change
// (may be null) logs what the change does to race: after it is made, or
// before the failure's line, unless it was its quit.dat record that failed.
void commit_change(const StoreChange *change, void (*log_change)(int race), int race);
// Gives slot k to the caller and saves; within a change.
void take_slot(int k);
void save_slot_file();

// What the caller is told when the host cannot move files at all (the
// host has told the sysop why).
#define NO_TRANSFERS                                                                               \
	"\x01"                                                                                     \
	"File transfers are not available right now. The sysop has been told."

// Adds the caller's join or resignation of race k to the game's history,
// when the game keeps one; within a change, after the save.
void note_door_event(HistoryEventKind kind, int k);

// What the caller is told when a path that the door builds does not fit.
#define PATH_TOO_LONG                                                                              \
	"\x01"                                                                                     \
	"ERROR: a file path is too long for the door, please inform sysop."

// Joins dir and name into buf, or ends the run through finish when the
// path does not fit.
void door_path(char *buf, size_t cap, const char *dir, const char *name);
// The same for any formatted text the door builds.
void door_format(char *buf, size_t cap, const char *fmt, ...) PRINTF_LIKE(3, 4);

// The actions, chosen by the first letter of the first parameter.
void download_result_file();
void join_game();
void list_standings();
void resign_game();
void upload_turn_file();

// The race of the first record in quit.dat that holds the caller's name,
// or 0. A second call reads only the records added since the first.
int8_t find_previous_race();

#endif
