// One run of turnwarden: the start gate, the turn pass over all slots, the
// save, and the game package's three programs. Start reading runner_main().
#include "runner.h"

#include <cstdio>
#include <cstring>

// "/" and one lowercase hex digit per race handed to CPLAYER.EXE.
static char computer_list[14];

static void add_to_computer_list(int k)
{
	char previous[sizeof computer_list];
	memcpy(previous, computer_list, sizeof previous);
	// Eleven digits at most: this always fits.
	format_text(computer_list, sizeof computer_list, "%s%x", previous, k);
}

void settle_slot(int k)
{
	RaceSlot *s = &slot_table[k];
	int present = turn_file_present(k);
	s->trn_this_turn = (uint8_t)present;

	if (!present && !slot_is_free(k)) {
		put_i16(s->lost_turns, get_i16(s->lost_turns) + 1);
	} else {
		put_i16(s->lost_turns, 0);
		put_i16(s->trn_count, get_i16(s->trn_count) + 1);
	}

	char name[NAME_SIZE + 1];
	if (!slot_is_free(k) && get_i16(s->trn_count) == 0 && !s->trn_this_turn) {
		copy_name(name, s->player_name);
		printf("Player %d (%s) didn't upload a TRN file. ERASED.\n", k, name);
		erase_slot(k);
	}
	if (get_i16(s->lost_turns) > current_game.max_lost_turns) {
		copy_name(name, s->player_name);
		printf("Player %d (%s) has loose more than %d turns. ERASED.\n", k, name,
		       current_game.max_lost_turns);
		erase_slot(k);
	}
	if (!s->trn_this_turn && s->autoplay == 1)
		add_to_computer_list(k);
	s->trn_this_turn = 0;
}

static void start_gate()
{
	int8_t n = count_active_races();
	if (n >= current_game.min_players)
		current_game.started = 1;
	save_game_file();
	if (!current_game.started) {
		fputs("There are not enough players to start game.", stdout);
		runner_exit(EXIT_STOPPED);
	}
}

static void run_game_package()
{
	if (strlen(computer_list) > 1) {
		const char *args[] = {game_path, computer_list, nullptr};
		if (!run_outside_program("CPLAYER.EXE", args))
			fputs("ERROR detected running CPLAYER.EXE\n", stdout);
	}
	const char *args[] = {game_path, nullptr};
	if (!run_outside_program("REF.EXE", args))
		fputs("ERROR detectet while running REF.EXE\n", stdout);
	if (!run_outside_program("HOST.EXE", args))
		fputs("ERROR detectet while running HOST.EXE\n", stdout);
}

int runner_main(int argc, char *argv[])
{
	printf("\n\rTURNWARDEN ver. %s", RUNNER_VERSION);
	fputs("\nTurn runner of the ZENTARA door game.\n", stdout);
	if (argc < 2) {
		fputs("Usage: TURNWARDEN <GamePath>\n", stdout);
		return EXIT_DONE;
	}
	if (argv[1][0] == '\0') {
		// It would name files in the root directory.
		fputs("ERROR: the game path is empty.\n", stdout);
		return EXIT_STOPPED;
	}
	// Every name the run builds, temporary ones included, must fit: a path
	// refused halfway through a pass would leave it half done.
	char longest[PATH_CAP];
	if (!format_text(game_path, sizeof game_path, "%s", argv[1]) ||
	    !join_path(longest, sizeof longest - TEMP_SUFFIX_SIZE, game_path, SLOT_FILE)) {
		fputs("ERROR: game path too long.\n", stdout);
		return EXIT_STOPPED;
	}
	// The turn is being processed until the game package is done.
	hold_game_lock();
	load_game_file();
	load_slot_file();
	start_gate();

	format_text(computer_list, sizeof computer_list, "/");
	for (int k = 1; k <= RACE_COUNT; k++)
		settle_slot(k);
	save_slot_file();

	if (count_active_races() >= current_game.min_players)
		current_game.started = 1;
	save_game_file();

	run_game_package();
	release_game_lock();
	return EXIT_DONE;
}
