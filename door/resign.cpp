// Giving up the caller's race. After a result file was taken, a record in
// quit.dat binds the caller to the race for the rest of the game.
#include "door.h"

#include <cctype>
#include <cstring>

void resign_game()
{
	int own = find_own_slot();
	if (own == 0)
		finish("You must choose a race first.");
	RaceSlot *s = &slot_table[own];

	if (get_i16(s->rst_count) != 0) {
		host_print("\n\rYou have downloaded a RST file, that means you can only use this "
		           "race if you\n\rwant to play again.\n\r");
		host_print("Are you sure you want to resign from this game? (y/n) ");
		char key = host_wait_key("yYnN");
		if (toupper((unsigned char)key) != 'Y')
			finish("\n\rEXCELLENT!");
		memset(&record_buffer, 0, sizeof record_buffer);
		memcpy(record_buffer.player_name, s->player_name, name_length(s->player_name));
		record_buffer.race = (uint8_t)own;
		char path[PATH_CAP];
		door_path(path, sizeof path, game_path, QUIT_FILE);
		if (!append_resignation(path, &record_buffer))
			finish("ERROR: cannot open QUIT.DAT file, please inform sysop.");
	}
	host_log(0, "%s has retired from game.", caller_name());
	reset_slot(own);
	host_log(0, "Race '%s' is now available.", race_names[own]);
	save_slot_file();
	finish("\n\rYou where erased from game.");
}
