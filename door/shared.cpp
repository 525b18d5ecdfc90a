// Operations shared by the door's actions: the last message, the caller's
// slot, taking a slot, saving player.dat, and checked paths and texts.
#include "door.h"

#include <cstdarg>

char game_path[GAME_PATH_SIZE];
char upload_dir[PATH_CAP];
GameRecord default_game;
ResignationRecord record_buffer;

void finish(const char *message)
{
	host_print("\x07%s\n\r", message);
	host_print("\n\r\x07Press\x03 ENTER\x07 to continue\n\r");
	host_attribute(7);
	host_wait_key("\r");
	door_exit();
}

int find_own_slot()
{
	int own = 0;
	for (int k = 1; k <= RACE_COUNT; k++)
		if (name_equals(slot_table[k].player_name, caller_name()))
			own = k;
	return own;
}

void take_slot(int k)
{
	reset_slot(k);
	store_name(slot_table[k].player_name, caller_name());
	save_slot_file();
}

void save_slot_file()
{
	char path[PATH_CAP];
	door_path(path, sizeof path, game_path, SLOT_FILE);
	if (!write_slot_file(path))
		finish("\x01"
		       "ERROR: cannot write data file.");
}

void door_path(char *buf, size_t cap, const char *dir, const char *name)
{
	if (!join_path(buf, cap, dir, name))
		finish("\x01"
		       "ERROR: a file path is too long for the door, please inform sysop.");
}

void door_format(char *buf, size_t cap, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	bool ok = vformat_text(buf, cap, fmt, ap);
	va_end(ap);
	if (!ok)
		finish("\x01"
		       "ERROR: a text is too long for the door, please inform sysop.");
}
