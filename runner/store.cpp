// The runner's side of the record files: the game lock, load, save, erase,
// count, and the test for a race's turn file, on the common record store.
// Failures to have the records end the run.
#include "runner.h"

#include "../common/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

GameRecord current_game;
RaceSlot slot_table[RACE_COUNT + 1];
bool dry_run;

// The quit.dat records of this pass, appended when the pass is saved. A
// slot is erased at most twice in a pass, and only the first erasing of a
// slot with a result file taken makes a record.
static ResignationRecord pass_records[JOURNAL_RECORDS_MAX];
static int pass_record_count;

[[noreturn]] static void stop(const char *message)
{
	fputs(message, stdout);
	runner_exit(EXIT_STOPPED);
}

static void say_why(const char *what, const char *reason)
{
	fflush(stdout);
	fprintf(stderr, "turnwarden: %s: %s\n", what, reason);
}

// The line on standard error that goes with a record file's message: the
// file and the system's reason, as errno holds it after the failed call,
// and who was refused (see describe_failure). write: the step makes,
// replaces or changes the file.
static void say_file_why(const char *path, bool write)
{
	char why[PATH_CAP + 512];
	describe_failure(why, sizeof why, path, write, errno);
	say_why(path, why);
}

// A record file that the run cannot have: its line on standard error, the
// message, the end of the run.
[[noreturn]] static void stop_on(StoreFile file, bool write, const char *message)
{
	say_file_why(store_path(file), write);
	stop(message);
}

void game_file_path(char *buf, size_t cap, const char *name)
{
	if (!join_path(buf, cap, store_dir(), name))
		stop("ERROR: game path too long.\n");
}

bool open_game(const char *dir)
{
	if (store_open(dir))
		return true;
	fputs("ERROR: game path too long.\n", stdout);
	say_why("the game path", "too long");
	return false;
}

void hold_game_lock()
{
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
	if (got == LOCK_FAILED && (errno == ENOENT || errno == ENOTDIR))
		stop_on(STORE_GAME, false, "GAME.DAT file not found\n");
	const LockNotes *notes = store_lock_notes();
	if (got == LOCK_FAILED && notes->problem[0]) {
		fputs("ERROR: a change that an earlier run left half made cannot be completed.\n"
		      "Nothing was changed; the turn was not run.\n",
		      stdout);
		say_why(store_dir(), notes->problem);
		runner_exit(EXIT_STOPPED);
	}
	if (got == LOCK_FAILED) {
		char why[PATH_CAP + 512];
		describe_failure(why, sizeof why, store_path(STORE_LOCK), true, errno);
		printf("ERROR: cannot lock the game: %s: %s\n", store_path(STORE_LOCK), why);
		runner_exit(EXIT_STOPPED);
	}
	tell_lock_notes();
}

void tell_lock_notes()
{
	const LockNotes *notes = store_lock_notes();
	if (notes->leftovers > 0) {
		fflush(stdout);
		fprintf(stderr,
		        "turnwarden: %s: removed %d temporary file%s that killed saves left, %s "
		        "first\n",
		        store_dir(), notes->leftovers, notes->leftovers == 1 ? "" : "s",
		        notes->leftover);
	}
	if (notes->recovered)
		say_why(store_dir(), "completed the change of the records that a killed program "
		                     "left half made (from " JOURNAL_FILE ")");
}

void release_game_lock()
{
	store_unlock();
}

void load_game_file()
{
	if (store_read_game(&current_game) < 0)
		stop_on(STORE_GAME, false, "GAME.DAT file not found\n");
}

void save_game_file()
{
	if (dry_run)
		return;
	if (!store_save_game(&current_game))
		stop_on(STORE_GAME, true, "ERROR: cannot open GAME.DAT\n");
}

bool load_slot_file()
{
	long got = store_read_slots(slot_table);
	if (got == READ_FAILED)
		stop_on(STORE_SLOTS, false, "ERROR: cannot read data file.\n");
	if (got >= 0)
		return false;
	fputs("Creating new game...\n\r", stdout);
	reset_slots(slot_table);
	return true;
}

void create_slot_file()
{
	if (dry_run)
		return;
	// Only a program that does not take the lock could have made it meanwhile.
	MakeResult made = store_make_slots(slot_table);
	if (made != MAKE_DONE && made != MAKE_FOUND)
		stop_on(STORE_SLOTS, true, "ERROR: creating new data file");
}

void erase_slot(int k)
{
	RaceSlot *s = &slot_table[k];
	if (s->rst_taken && pass_record_count < JOURNAL_RECORDS_MAX)
		build_resignation(&pass_records[pass_record_count++], s, k);
	reset_slot(s);
}

void save_pass()
{
	// A dry run writes nothing, but a quit.dat that no record can go to
	// stops the pass, and it says so as the pass would.
	if (dry_run && pass_record_count > 0 && file_size(store_path(STORE_QUIT)) < 0 &&
	    errno != ENOENT) {
		say_file_why(store_path(STORE_QUIT), true);
		fputs("ERROR: cannot open QUIT.DAT file.\n", stdout);
		stop("Nothing was changed; the turn was not run.\n");
	}
	if (dry_run)
		return;
	StoreChange change;
	change.game = &current_game;
	change.slots = slot_table;
	change.records = pass_records;
	change.record_count = pass_record_count;
	StoreFile failed = STORE_SLOTS;
	CommitResult saved = store_commit(&change, &failed);
	if (saved == COMMIT_DONE) {
		pass_record_count = 0;
		return;
	}
	say_file_why(store_path(failed), true);
	if (failed == STORE_QUIT)
		fputs("ERROR: cannot open QUIT.DAT file.\n", stdout);
	else if (failed == STORE_GAME)
		fputs("ERROR: cannot open GAME.DAT\n", stdout);
	else if (failed == STORE_JOURNAL)
		fputs("ERROR: cannot write the journal of the pass.\n", stdout);
	else
		fputs("ERROR: cannot write data file.\n", stdout);
	if (saved == COMMIT_FAILED)
		stop("Nothing was changed; the turn was not run.\n");
	say_why(store_path(STORE_JOURNAL), "the pass is recorded here and is completed by the "
	                                   "next program that takes the game lock");
	stop("The pass was not saved whole; the next run of the door or of turnwarden "
	     "completes it. The turn was not run.\n");
}

int8_t occupied_slots()
{
	int8_t n = 0;
	for (int k = 1; k <= RACE_COUNT; k++)
		if (!slot_is_free(&slot_table[k]))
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
