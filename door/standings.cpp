// The standings: every race with its holder and counters, and the notes.
#include "door.h"

static const char RULE[] =
    "\x02============================================================================\n\r";

void list_standings()
{
	host_print("          \x07Race              \x03-          \x07User            RST's  "
	           "TRN's  CLT\n\r");
	host_print("%s", RULE);
	for (int k = 1; k <= RACE_COUNT; k++) {
		const RaceSlot *s = &slot_table[k];
		char name[NAME_SIZE + 1];
		copy_name(name, s->player_name);
		host_print("\x06%-27s \x03- %s%-25s  \x04%-3d    %-3d   %-3d\n\r", race_names[k],
		           slot_is_free(s) ? "\x04" : "\x07", name, get_i16(s->rst_count),
		           get_i16(s->trn_count), get_i16(s->lost_turns));
	}
	host_print("%s", RULE);
	host_attribute(7);
	host_print("Note: RST's = Number of RST downloaded.\n");
	host_print("      TRN's = Number of TRN's uploaded.\n");
	host_print("      CLT   = Number of consecutive lost turns (if > %d player is erased).",
	           current_game.max_lost_turns);
	finish("");
}
