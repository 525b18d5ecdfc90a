// The standings: every race with its holder and counters, and the notes.
#include "door.h"

void list_standings()
{
	host_print("%s\n\r", STANDINGS_HEAD);
	host_print("%s\n\r", STANDINGS_RULE);
	for (int k = 1; k <= RACE_COUNT; k++) {
		char name[NAME_SIZE + 1];
		char row[STANDINGS_LINE_CAP];
		copy_name(name, slot_table[k].player_name);
		// A name has at most 36 bytes and a counter 6: a row always fits.
		standings_row(row, sizeof row, k, &slot_table[k], name);
		host_print("%s\n\r", row);
	}
	host_print("%s\n\r", STANDINGS_RULE);
	host_attribute(7);
	char note[STANDINGS_LINE_CAP];
	standings_note_clt(note, sizeof note, current_game.max_lost_turns);
	host_print("%s\n", STANDINGS_NOTE_RST);
	host_print("%s\n", STANDINGS_NOTE_TRN);
	host_print("%s", note);
	finish("");
}
