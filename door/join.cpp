// Joining the game: the race list, a free race by one key, or back to the
// race that quit.dat binds the caller to.
#include "door.h"

#include "../common/store.h"

#include <cstring>

// Where the scans of quit.dat have come to in this run.
static QuitScan quit_scan;

// A race outside 1 to 11 (only a damaged file holds one) counts as none.
int8_t find_previous_race()
{
	ResignationRecord r;
	int found = store_find_resignation(&quit_scan, caller_name(), &r);
	if (found == READ_FAILED) {
		log_file_failure("Cannot read", store_path(STORE_QUIT));
		finish("ERROR: cannot read QUIT.DAT file, please inform sysop.");
	}
	if (found == 0)
		return 0;
	return r.race >= 1 && r.race <= RACE_COUNT ? (int8_t)r.race : 0;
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

static void already_playing(int own)
{
	host_log(0, "Already playing as '%s'.", race_names[own]);
	// Also found under the lock, by take_race: shown once it is released.
	show_after_change("You are already playing as '%s'.\n", race_names[own]);
	finish("Sorry, you only can play one race for game.");
}

// Takes race k for the caller on the roster as it is now, under the lock:
// only when the caller still holds no race, no record in quit.dat added
// meanwhile binds the caller to another race, and k is still free.
// Otherwise the caller is told and nothing is written. bound: k is the
// race a record binds the caller to.
static void take_race(int k, bool bound)
{
	begin_change();
	int own = find_own_slot();
	if (own != 0)
		already_playing(own);
	if (!bound) {
		int prev = find_previous_race();
		if (prev != 0 && prev != k) {
			host_log(0, "A resignation record for race '%s' came in meanwhile.",
			         race_names[prev]);
			finish("\n\rSorry, the roster changed while you chose. Please join again.");
		}
	}
	if (!slot_is_free(&slot_table[k])) {
		if (bound)
			finish("Sorry, the only race you can play has been taken by another user.");
		host_log(0, "Race '%s' was taken meanwhile.", race_names[k]);
		finish("\n\rSorry, that race was just taken by another user. Please join again.");
	}
	take_slot(k);
	note_door_event(EVENT_JOINED, k);
	end_change();
}

void join_game()
{
	host_log(0, "Join Game");
	char free_letters[RACE_COUNT + 1] = "";

	int own = find_own_slot();
	if (own != 0)
		already_playing(own);

	int prev = find_previous_race();
	if (prev != 0) {
		host_print("Previous race detected (%s)\n\r", race_names[prev]);
		if (!slot_is_free(&slot_table[prev]))
			finish("Sorry, the only race you can play has been taken by another user.");
		take_race(prev, true);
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
		if (slot_is_free(&slot_table[k]))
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
	take_race(chosen, false);
	host_print("\n\r\x07You are now playing as '\x05%s\x07'.", race_names[chosen]);
	host_log(0, "User is now playing as '%s'", race_names[chosen]);
	closing_block();
}
