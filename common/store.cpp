// The record store of one game directory, shared by the door and the runner.
#include "store.h"

#include <cstring>

static char paths[STORE_LOCK + 1][PATH_CAP];
static FileLock game_lock;

static const char *const names[STORE_LOCK + 1] = {GAME_FILE, SLOT_FILE, QUIT_FILE, LOCK_FILE};

bool store_open(const char *game_dir)
{
	for (int f = STORE_GAME; f <= STORE_LOCK; f++)
		if (!join_path(paths[f], sizeof paths[f] - TEMP_SUFFIX_SIZE, game_dir, names[f])) {
			memset(paths, 0, sizeof paths);
			return false;
		}
	return true;
}

const char *store_path(StoreFile file)
{
	return paths[file];
}

LockResult store_lock(int wait_ms)
{
	if (game_lock.handle != FILE_LOCK_NONE)
		return LOCK_TAKEN;
	return take_lock(paths[STORE_LOCK], wait_ms, &game_lock);
}

void store_unlock()
{
	release_lock(&game_lock);
}

bool store_locked()
{
	return game_lock.handle != FILE_LOCK_NONE;
}

long store_lock_handle()
{
	return game_lock.handle;
}

long store_read_game()
{
	memset(&current_game, 0, sizeof current_game);
	return read_game_file(paths[STORE_GAME]);
}

long store_read_slots()
{
	memset(&slot_table[1], 0, SLOT_FILE_SIZE);
	return read_slot_file(paths[STORE_SLOTS]);
}

bool store_save_game()
{
	return write_game_file(paths[STORE_GAME], &current_game);
}

bool store_save_slots()
{
	return write_slot_file(paths[STORE_SLOTS]);
}

CreateResult store_create_game(const GameRecord *game)
{
	return create_file(paths[STORE_GAME], game, sizeof *game);
}

CreateResult store_create_slots()
{
	memset(&slot_table[1], 0, SLOT_FILE_SIZE);
	reset_all_slots();
	return create_file(paths[STORE_SLOTS], &slot_table[1], SLOT_FILE_SIZE);
}

bool store_append_resignation(const ResignationRecord *r)
{
	return append_resignation(paths[STORE_QUIT], r);
}
