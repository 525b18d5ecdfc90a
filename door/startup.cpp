// The door's entry: greeting, settings, the record files, and the dispatch
// on the action letter. Start reading door_main().
#include "door.h"

#include "../common/settings.h"
#include "../common/store.h"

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

// A letter that picks no action runs none; the menu line that passed it
// is the sysop's to mend, so the log names it and the letters there are.
static void log_unknown_action(char letter)
{
	char known[2 * sizeof actions / sizeof actions[0] + 1];
	size_t n = 0;
	for (const auto &a : actions) {
		known[n++] = a.letter;
		known[n++] = ' ';
	}
	known[n - 1] = '\0';
	unsigned char c = (unsigned char)letter;
	if (c == '\0')
		host_log(0, "No action: the parameter is empty; the actions are %s", known);
	else if (c > ' ' && c < 0x7f)
		host_log(0, "No action for the letter '%c'; the actions are %s (lower case)",
		         letter, known);
	else
		host_log(0, "No action for the byte 0x%02x; the actions are %s", c, known);
}

// GamePath is read with room for one more character than it may hold, so
// that a longer value, which the host cuts, shows and can be refused.
constexpr size_t GAME_PATH_SIZE = GAME_PATH_MAX + 2;

// What a game.dat that the door makes holds: the defaults of planets.ini.
static GameRecord default_game;

static void read_settings(char game_path[GAME_PATH_SIZE])
{
	char number[NUMBER_SIZE];
	char ini[PATH_CAP];
	if (!settings_path(ini, sizeof ini, system_dir()))
		finish(PATH_TOO_LONG);
	host_read_ini(ini, GAME_PATH_KEY, game_path, GAME_PATH_SIZE);
	host_read_ini(ini, MIN_PLAYERS_KEY, number, sizeof number);
	default_game.min_players = (int8_t)atoi(number);
	host_read_ini(ini, MAX_LOST_TURNS_KEY, number, sizeof number);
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

// A missing record file is made under the game lock, and only when it is
// still missing then; a file that another program made meanwhile is read.
// The lock is released before the run goes on. Without a lock (the
// directory refuses the lock file) nothing can be made.
static LockResult lock_for_making()
{
	LockResult lock = lock_game();
	if (lock == LOCK_BUSY)
		finish(TURN_IN_PROGRESS);
	return lock;
}

static long make_game_file()
{
	LockResult lock = lock_for_making();
	long got = lock == LOCK_TAKEN ? store_read_game(&current_game) : READ_MISSING;
	if (got != READ_MISSING) {
		release_game();
		return got;
	}
	show_after_change("Creating config file.\n\r");
	current_game = default_game;
	current_game.started = 0;
	MakeResult made = lock == LOCK_TAKEN ? store_make_game(&current_game) : MAKE_FAILED;
	if (made == MAKE_FAILED && lock == LOCK_TAKEN)
		log_file_failure("Cannot create", store_path(STORE_GAME), FOR_WRITING);
	if (made == MAKE_UNREADABLE)
		log_file_failure("Cannot read", store_path(STORE_GAME));
	release_game();
	if (made == MAKE_FAILED || made == MAKE_UNREADABLE)
		finish("\x01"
		       "ERROR: Could not create GAME.DAT file.");
	return (long)sizeof current_game;
}

static void load_game_file(const char *game_path)
{
	if (!store_open(game_path))
		finish(PATH_TOO_LONG);
	// A change that a killed program left half made is completed before
	// anything is read; while a turn is processed the runner completes it.
	if (store_journal_pending() && lock_game() == LOCK_FAILED)
		finish("\x01"
		       "ERROR: cannot read data file.");
	release_game();
	long got = store_read_game(&current_game);
	if (got == READ_MISSING)
		got = make_game_file();
	if (got == READ_FAILED) {
		log_file_failure("Cannot read", store_path(STORE_GAME));
		finish("\x01"
		       "ERROR: cannot read GAME.DAT file.");
	}
}

static void read_host_config()
{
	char path[PATH_CAP];
	if (!config_path(path, sizeof path, system_dir()))
		finish(PATH_TOO_LONG);
	long got = read_upload_dir(path, upload_dir, sizeof upload_dir);
	if (got == READ_MISSING || got == READ_FAILED) {
		log_file_failure("Cannot read", path);
		finish("\x01"
		       "ERROR opening proboard config file.");
	}
	if (got == READ_TOO_LONG)
		upload_dir[0] = '\0'; // an unterminated field names no directory
}

// No finish when player.dat cannot be made: the run ends at once.
static long make_slot_file()
{
	LockResult lock = lock_for_making();
	long got = lock == LOCK_TAKEN ? store_read_slots(slot_table) : READ_MISSING;
	if (got != READ_MISSING) {
		release_game();
		return got;
	}
	show_after_change("Creating new game...\n\r");
	MakeResult made = lock == LOCK_TAKEN ? store_make_slots(slot_table) : MAKE_FAILED;
	if (made == MAKE_FAILED && lock == LOCK_TAKEN)
		log_file_failure("Cannot create", store_path(STORE_SLOTS), FOR_WRITING);
	if (made == MAKE_UNREADABLE)
		log_file_failure("Cannot read", store_path(STORE_SLOTS));
	release_game();
	if (made == MAKE_FAILED || made == MAKE_UNREADABLE) {
		host_print("\x01"
		           "ERROR: creating new data file");
		door_exit();
	}
	return 0;
}

static void load_slot_file()
{
	long got = store_read_slots(slot_table);
	if (got == READ_MISSING)
		got = make_slot_file();
	if (got == READ_FAILED) {
		log_file_failure("Cannot read", store_path(STORE_SLOTS));
		finish("\x01"
		       "ERROR: cannot read data file.");
	}
}

int door_main(int count, char *params[])
{
	host_print("\n\r\x07ZENTARA DOOR ver. %s", ZENTARA_VERSION);
	host_print("\n\rA race roster for callers of the game, on this BBS.\n\n\r");
	host_log(0, "========== ZENTARA ver %s ==========", ZENTARA_VERSION);
	host_attribute(7);
	char game_path[GAME_PATH_SIZE] = "";
	read_settings(game_path);
	load_game_file(game_path);
	read_host_config();
	if (count == 0)
		return 0;
	load_slot_file();
	char letter = params[1][0];
	for (const auto &a : actions)
		if (a.letter == letter) {
			a.action();
			return 0;
		}
	log_unknown_action(letter);
	return 0;
}
