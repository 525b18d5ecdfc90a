// Joining the game: the race list, a free race by one key, or back to the
// race that quit.dat binds the caller to. Also the table of race names.
#include "door.h"

#include <cstring>

const char *const race_names[RACE_COUNT + 1] = {
    "",
    "The Solar Federation",
    "The Lizards",
    "The Birdmen",
    "The Fascists",
    "The Privateers",
    "The Cyborgs",
    "The Crystals",
    "The Evil Empire",
    "The Robots",
    "The Rebelds",
    "The missing colonies of man",
};

// quit.dat is read in blocks of whole records.
constexpr size_t QUIT_BLOCK_RECORDS = 64;

// The race of the first record in quit.dat that holds the caller's name, or
// 0. A trailing piece shorter than a record is not a record, and a race
// outside 1 to 11 (only a damaged file holds one) counts as none.
int8_t find_previous_race()
{
	char path[PATH_CAP];
	door_path(path, sizeof path, game_path, QUIT_FILE);
	static ResignationRecord block[QUIT_BLOCK_RECORDS];
	size_t offset = 0;
	for (;;) {
		long got = read_block_at(path, offset, block, sizeof block);
		if (got == READ_FAILED)
			finish("ERROR: cannot read QUIT.DAT file, please inform sysop.");
		if (got <= 0)
			return 0;
		size_t records = (size_t)got / sizeof(ResignationRecord);
		for (size_t i = 0; i < records; i++) {
			if (!name_equals(block[i].player_name, caller_name()))
				continue;
			record_buffer = block[i];
			int race = record_buffer.race;
			return race >= 1 && race <= RACE_COUNT ? (int8_t)race : 0;
		}
		if ((size_t)got < sizeof block)
			return 0;
		offset += sizeof block;
	}
}

static void closing_block()
{
	if (current_game.started) {
		host_print(
		    "\n\n\rPlease be sure to upload your turn before the next run of the HOST "
		    "program,\n\r");
		host_print("otherwise you will be erased from the game and we'll leave this race "
		           "available\n\r");
		host_print("for another user.\n\r");
	} else {
		host_print("\n\n\rThis game has not started yet.\n");
		host_print("Please be sure to upload your TRN before the first run of the HOST "
		           "program,\n");
		host_print("otherwise your race will become available to another user.\n");
	}
	finish("");
}

void join_game()
{
	host_log(0, "Join Game");
	char free_letters[RACE_COUNT + 1] = "";

	int own = find_own_slot();
	if (own != 0) {
		host_log(0, "Already playing as '%s'.", race_names[own]);
		host_print("You are already playing as '%s'.\n", race_names[own]);
		finish("Sorry, you only can play one race for game.");
	}

	int prev = find_previous_race();
	if (prev != 0) {
		host_print("Previous race detected (%s)\n\r", race_names[prev]);
		if (!slot_is_free(prev))
			finish("Sorry, the only race you can play has been taken by another user.");
		take_slot(prev);
		host_log(0, "User is playing again as '%s'", race_names[prev]);
		host_print("\n\r\x07You are now playing as '\x05%s\x07'.", race_names[prev]);
		return;
	}

	host_print("Races available:\n\n\r");
	size_t n = 0;
	for (int k = 1; k <= RACE_COUNT; k++) {
		char name[NAME_SIZE + 1];
		copy_name(name, slot_table[k].player_name);
		host_print("\x04[\x03%c\x04] \x02%-27s \x05- \x06%s\n\r", 'A' + k - 1,
		           race_names[k], name);
		if (slot_is_free(k))
			free_letters[n++] = (char)('A' + k - 1);
	}
	free_letters[n] = '\0';
	if (n == 0)
		finish("\n\rSorry, there are no races available.");

	host_print("\n\r\x07"
	           "Choose a race (\x03%s\x07) : ",
	           free_letters);
	char key = host_wait_key(free_letters);
	if (key == '\0' || !strchr(free_letters, key))
		door_exit(); // the host lost the caller: nothing is taken
	int chosen = key - 64;
	take_slot(chosen);
	host_print("\n\r\x07You are now playing as '\x05%s\x07'.", race_names[chosen]);
	host_log(0, "User is now playing as '%s'", race_names[chosen]);
	closing_block();
}
