// The runner's side of the record files: the game lock, load, save, erase,
// count, and the test for a race's turn file, on the common record store.
// Failures to have the records end the run.
#include "runner.h"

#include "../common/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

char game_path[PATH_CAP];
bool dry_run;

static ResignationRecord resignation_buffer;

[[noreturn]] static void stop(const char *message)
{
	fputs(message, stdout);
	runner_exit(EXIT_STOPPED);
}

// The line on standard error that goes with a record file's message: the
// file and the system's reason, as errno holds it after the failed call.
static void say_why(const char *path)
{
	const char *reason = strerror(errno);
	fflush(stdout);
	fprintf(stderr, "turnwarden: %s: %s\n", path, reason);
}

void game_file_path(char *buf, size_t cap, const char *name)
{
	if (!join_path(buf, cap, game_path, name))
		stop("ERROR: game path too long.\n");
}

void hold_game_lock(bool names_only)
{
	if (!store_open(game_path))
		stop("ERROR: game path too long.\n");
	if (names_only)
		return;
	// A stop request (Ctrl-C) ends the wait at the next step.
	LockResult got = store_lock(0);
	for (int waited = 0; got == LOCK_BUSY && waited < RUNNER_LOCK_WAIT_MS && !stop_request();
	     waited += RUNNER_LOCK_STEP_MS)
		got = store_lock(RUNNER_LOCK_STEP_MS);
	if (got == LOCK_BUSY)
		stop_if_requested();
	if (got == LOCK_BUSY)
		stop("ERROR: the game is in use by another program (a door, or another turn "
		     "run). Nothing was changed; try again later.\n");
	// No game directory: no game.dat either.
	if (got == LOCK_FAILED && (errno == ENOENT || errno == ENOTDIR)) {
		say_why(store_path(STORE_GAME));
		stop("GAME.DAT file not found\n");
	}
	if (got == LOCK_FAILED) {
		printf("ERROR: cannot lock the game: %s: %s\n", store_path(STORE_LOCK),
		       strerror(errno));
		runner_exit(EXIT_STOPPED);
	}
}

void release_game_lock()
{
	store_unlock();
}

void load_game_file()
{
	if (store_read_game() < 0) {
		say_why(store_path(STORE_GAME));
		stop("GAME.DAT file not found\n");
	}
}

void save_game_file()
{
	if (dry_run)
		return;
	if (!store_save_game()) {
		say_why(store_path(STORE_GAME));
		stop("ERROR: cannot open GAME.DAT\n");
	}
}

bool load_slot_file()
{
	long got = store_read_slots();
	if (got == READ_FAILED) {
		say_why(store_path(STORE_SLOTS));
		stop("ERROR: cannot read data file.\n");
	}
	if (got >= 0)
		return false;
	fputs("Creating new game...\n\r", stdout);
	// As store_create_slots makes them.
	memset(&slot_table[1], 0, SLOT_FILE_SIZE);
	reset_all_slots();
	return true;
}

void create_slot_file()
{
	if (dry_run)
		return;
	CreateResult made = store_create_slots();
	// Only a program that does not take the lock could have made it.
	if (made == CREATE_EXISTS && store_read_slots() >= 0)
		return;
	if (made != CREATE_DONE) {
		say_why(store_path(STORE_SLOTS));
		stop("ERROR: creating new data file");
	}
}

void save_slot_file()
{
	if (dry_run)
		return;
	if (!store_save_slots()) {
		say_why(store_path(STORE_SLOTS));
		stop("ERROR: cannot write data file.\n");
	}
}

void erase_slot(int k)
{
	RaceSlot *s = &slot_table[k];
	if (s->rst_taken) {
		// The bytes behind the NUL may still hold a longer name erased
		// earlier in this run; they carry no meaning.
		size_t n = name_length(s->player_name);
		memcpy(resignation_buffer.player_name, s->player_name,
		       n < NAME_SIZE ? n + 1 : NAME_SIZE);
		resignation_buffer.race = (uint8_t)k;
		if (!dry_run && !store_append_resignation(&resignation_buffer)) {
			say_why(store_path(STORE_QUIT));
			fputs("ERROR: cannot open QUIT.DAT file.\n", stdout);
		}
	}
	reset_slot(k);
}

int8_t occupied_slots()
{
	int8_t n = 0;
	for (int k = 1; k <= RACE_COUNT; k++)
		if (!slot_is_free(k))
			n++;
	return n;
}

int8_t count_active_races()
{
	int8_t n = occupied_slots();
	printf("%d active races.\n", n);
	return n;
}

bool first_turn_missing()
{
	char path[PATH_CAP];
	char byte;
	game_file_path(path, sizeof path, LAST_TURN_FILE);
	return read_block(path, &byte, 1) == READ_MISSING;
}

int turn_file_present(int k)
{
	char name[GAME_FILE_NAME_SIZE];
	char path[PATH_CAP];
	if (!format_text(name, sizeof name, TURN_FILE_FORMAT, k))
		stop("ERROR: bad slot number.\n");
	game_file_path(path, sizeof path, name);
	return file_readable(path) ? 1 : 0;
}
