// The door's state for one run and the operations that every action shares.
#ifndef DOOR_DOOR_H
#define DOOR_DOOR_H

#include "../common/files.h"
#include "../common/records.h"
#include "host/host.h"

#define DOOR_VERSION "0.06a (alpha)"

// GamePath holds at most 79 characters. It is read with room for one more,
// so that a longer value, which the host cuts, shows and can be refused.
constexpr size_t GAME_PATH_MAX = 79;
constexpr size_t GAME_PATH_SIZE = GAME_PATH_MAX + 2;

extern char game_path[GAME_PATH_SIZE];
extern char upload_dir[PATH_CAP];
extern GameRecord default_game;

// The door's one ResignationRecord: quit.dat is scanned into it, and a
// resignation builds the record it appends in it.
extern ResignationRecord record_buffer;

extern const char *const race_names[RACE_COUNT + 1];

// Shows message, waits for Enter and ends the run.
[[noreturn]] void finish(const char *message);
int find_own_slot();
void take_slot(int k);
void save_slot_file();

// Joins dir and name into buf, or ends the run through finish when the
// path does not fit.
void door_path(char *buf, size_t cap, const char *dir, const char *name);
// The same for any formatted text the door builds.
void door_format(char *buf, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// The actions, chosen by the first letter of the first parameter.
void download_result_file();
void join_game();
void list_standings();
void resign_game();
void upload_turn_file();

int8_t find_previous_race();
int check_turn_timestamp(const char *name);

#endif
