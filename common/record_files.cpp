// Reading and writing game.dat, player.dat and quit.dat as byte images.
#include "files.h"
#include "records.h"

// Moves records between files and memory as raw bytes, converting no field. Reads fill the shared
// current_game and slot_table, while write_game_file and append_resignation take the caller's
// record.
long read_game_file(const char *path)
{
	return read_block(path, &current_game, sizeof current_game);
}

bool write_game_file(const char *path, const GameRecord *game)
{
	return replace_file(path, game, sizeof *game);
}

long read_slot_file(const char *path)
{
	return read_block(path, &slot_table[1], SLOT_FILE_SIZE);
}

bool write_slot_file(const char *path)
{
	// Starting at entry 1 keeps entry 0 out of the file.
	return replace_file(path, &slot_table[1], SLOT_FILE_SIZE);
}

void reset_all_slots()
{
	for (int k = 1; k <= RACE_COUNT; k++)
		reset_slot(k);
}

bool append_resignation(const char *path, const ResignationRecord *r)
{
	return append_record(path, r, sizeof *r);
}
