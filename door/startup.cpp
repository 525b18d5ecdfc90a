// The door's entry: greeting, settings, the record files, and the dispatch
// on the action letter. Start reading door_main().
#include "door.h"

#include <cstdlib>
#include <cstring>

// Capacity of the two numbers in planets.ini, with the NUL.
constexpr size_t NUMBER_SIZE = 3;

static void not_finished()
{
	finish("Opcion no terminada.");
}

static const struct {
	char letter;
	void (*action)();
} actions[] = {
    {'d', download_result_file}, {'i', not_finished}, {'j', join_game},
    {'l', list_standings},       {'r', resign_game},  {'s', not_finished},
    {'u', upload_turn_file},
};

static void read_settings()
{
	char path[PATH_CAP];
	char number[NUMBER_SIZE];
	door_path(path, sizeof path, system_dir(), "pex");
	char ini[PATH_CAP];
	door_path(ini, sizeof ini, path, "planets.ini");
	host_read_ini(ini, "GamePath", game_path, sizeof game_path);
	host_read_ini(ini, "DefaultMinPlayers", number, sizeof number);
	default_game.min_players = (int8_t)atoi(number);
	host_read_ini(ini, "DefaultMaxLostTurns", number, sizeof number);
	default_game.max_lost_turns = (int8_t)atoi(number);
	// Without a game directory every record file would land in the root,
	// and a cut one names another directory.
	if (game_path[0] == '\0')
		finish("\x01"
		       "ERROR: GamePath is not set in pex/planets.ini, please inform sysop.");
	if (strlen(game_path) > GAME_PATH_MAX)
		finish("\x01"
		       "ERROR: GamePath in pex/planets.ini is longer than 79 characters, please "
		       "inform sysop.");
}

static void load_game_file()
{
	char path[PATH_CAP];
	door_path(path, sizeof path, game_path, GAME_FILE);
	long got = read_game_file(path);
	if (got == READ_FAILED)
		finish("\x01"
		       "ERROR: cannot read GAME.DAT file.");
	if (got >= 0)
		return;
	host_print("Creating config file.\n\r");
	default_game.started = 0;
	if (!write_game_file(path, &default_game) || read_game_file(path) < 0)
		finish("\x01"
		       "ERROR: Could not create GAME.DAT file.");
}

static void read_host_config()
{
	char path[PATH_CAP];
	door_path(path, sizeof path, system_dir(), CONFIG_FILE);
	long got =
	    read_text_at(path, UPLOAD_DIR_OFFSET, CONFIG_BLOCK, upload_dir, sizeof upload_dir);
	if (got == READ_MISSING || got == READ_FAILED)
		finish("\x01"
		       "ERROR opening proboard config file.");
	if (got == READ_TOO_LONG)
		upload_dir[0] = '\0'; // an unterminated field names no directory
}

static void load_slot_file()
{
	char path[PATH_CAP];
	door_path(path, sizeof path, game_path, SLOT_FILE);
	long got = read_slot_file(path);
	if (got == READ_FAILED)
		finish("\x01"
		       "ERROR: cannot read data file.");
	if (got >= 0)
		return;
	host_print("Creating new game...\n\r");
	reset_all_slots();
	if (!write_slot_file(path)) {
		host_print("\x01"
		           "ERROR: creating new data file");
		door_exit();
	}
}

int door_main(int count, char *params[])
{
	host_print("\n\r\x07ZENTARA DOOR ver. %s", DOOR_VERSION);
	host_print("\n\rA race roster for callers of the game, on this BBS.\n\n\r");
	host_log(0, "========== ZENTARA ver %s ==========", DOOR_VERSION);
	host_attribute(7);
	read_settings();
	load_game_file();
	read_host_config();
	if (count == 0)
		return 0;
	load_slot_file();
	char letter = params[1][0];
	for (const auto &a : actions)
		if (a.letter == letter)
			a.action();
	return 0;
}
