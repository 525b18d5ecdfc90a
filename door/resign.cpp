// Giving up the caller's race. After a result file was taken, a record in
// quit.dat binds the caller to the race for the rest of the game. The
// record and the freed slot are one change of the store, under one hold of
// the game lock.
#include "door.h"

#include "../common/store.h"

#include <cctype>
#include <cstring>

static void confirm_bound_resignation()
{
	host_print("\n\rYou have downloaded a RST file, that means you can only use this "
	           "race if you\n\rwant to play again.\n\r");
	host_print("Are you sure you want to resign from this game? (y/n) ");
	char key = host_wait_key("yYnN");
	if (toupper((unsigned char)key) != 'Y')
		finish("\n\rEXCELLENT!");
}

// The roster as it is now, with the caller still in slot own.
static void begin_resignation(int own)
{
	begin_change();
	if (!holds_slot(own)) {
		host_log(0, "Race '%s' was given up meanwhile.", race_names[own]);
		finish(NO_LONGER_YOURS);
	}
}

static void log_resignation(int race)
{
	host_log(0, "%s has retired from game.", caller_name());
	host_log(0, "Race '%s' is now available.", race_names[race]);
}

void resign_game()
{
	int own = find_own_slot();
	if (own == 0)
		finish("You must choose a race first.");
	bool asked = get_i16(slot_table[own].rst_count) != 0;
	if (asked)
		confirm_bound_resignation();
	begin_resignation(own);
	// A result file taken on another line meanwhile: the question is due
	// after all, and it is never asked with the lock held.
	if (!asked && get_i16(slot_table[own].rst_count) != 0) {
		release_game();
		confirm_bound_resignation();
		begin_resignation(own);
	}
	// The record and the freed slot are one change: both are made or
	// neither, whatever stops the door in between.
	RaceSlot *s = &slot_table[own];
	StoreChange change;
	ResignationRecord r;
	if (get_i16(s->rst_count) != 0) {
		build_resignation(&r, s, own);
		change.records = &r;
		change.record_count = 1;
	}
	reset_slot(s);
	change.slots = slot_table;
	commit_change(&change, log_resignation, own);
	note_door_event(EVENT_RESIGNED, own);
	release_game();
	finish("\n\rYou where erased from game.");
}
