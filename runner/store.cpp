// The runner's side of the record files: the game lock, load, save, erase,
// count, and the test for a race's turn file, on the common record store.
// A step that cannot have its records says why and returns false; the run
// then ends.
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

// The message on standard output of a step that stops the run; false, for
// the step to return.
static bool stop(const char *message)
{
	fputs(message, stdout);
	return false;
}

void say_why(const char *what, const char *reason)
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

// A record file that the run cannot have: its line on standard error and
// the message; false.
static bool stop_on(StoreFile file, bool write, const char *message)
{
	say_file_why(store_path(file), write);
	return stop(message);
}

bool game_file_path(char *buf, size_t cap, const char *name)
{
	if (!join_path(buf, cap, store_dir(), name))
		return stop("ERROR: game path too long.\n");
	return true;
}

bool open_game(const char *dir)
{
	if (store_open(dir))
		return true;
	fputs("ERROR: game path too long.\n", stdout);
	say_why("the game path", "too long");
	return false;
}

bool stopped_before_change()
{
	if (!stop_request())
		return false;
	char reason[REASON_SIZE];
	format_text(reason, sizeof reason, "interrupted by signal %d before any change",
	            stop_request());
	printf("The turn was interrupted (signal %d).\n", stop_request());
	fputs("Nothing was changed; the turn was not run.\n", stdout);
	say_why(store_dir(), reason);
	return true;
}

bool hold_game_lock()
{
	// A stop request (Ctrl-C) ends the wait at the next step.
	LockResult got = store_lock(0);
	for (int waited = 0; got == LOCK_BUSY && waited < RUNNER_LOCK_WAIT_MS && !stop_request();
	     waited += RUNNER_LOCK_STEP_MS)
		got = store_lock(RUNNER_LOCK_STEP_MS);
	if (got == LOCK_BUSY && stopped_before_change())
		return false;
	if (got == LOCK_BUSY)
		return stop("ERROR: the game is in use by another program (a door, or another turn "
		            "run). Nothing was changed; try again later.\n");
	// No game directory: no game.dat either.
	if (got == LOCK_FAILED && (errno == ENOENT || errno == ENOTDIR))
		return stop_on(STORE_GAME, false, "GAME.DAT file not found\n");
	const LockNotes *notes = store_lock_notes();
	if (got == LOCK_FAILED && notes->problem[0]) {
		fputs("ERROR: a change that an earlier run left half made cannot be completed.\n"
		      "Nothing was changed; the turn was not run.\n",
		      stdout);
		say_why(store_dir(), notes->problem);
		return false;
	}
	if (got == LOCK_FAILED) {
		char why[PATH_CAP + 512];
		describe_failure(why, sizeof why, store_path(STORE_LOCK), true, errno);
		printf("ERROR: cannot lock the game: %s: %s\n", store_path(STORE_LOCK), why);
		return false;
	}
	tell_lock_notes();
	return true;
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

bool load_game_file()
{
	if (store_read_game(&current_game) < 0)
		return stop_on(STORE_GAME, false, "GAME.DAT file not found\n");
	return true;
}

bool save_game_file()
{
	if (!dry_run && !store_save_game(&current_game))
		return stop_on(STORE_GAME, true, "ERROR: cannot open GAME.DAT\n");
	return true;
}

bool load_slot_file(bool *missing)
{
	long got = store_read_slots(slot_table);
	*missing = false;
	if (got == READ_FAILED)
		return stop_on(STORE_SLOTS, false, "ERROR: cannot read data file.\n");
	if (got >= 0)
		return true;
	fputs("Creating new game...\n\r", stdout);
	reset_slots(slot_table);
	*missing = true;
	return true;
}

bool create_slot_file()
{
	if (dry_run)
		return true;
	// Only a program that does not take the lock could have made it meanwhile.
	MakeResult made = store_make_slots(slot_table);
	if (made != MAKE_DONE && made != MAKE_FOUND)
		return stop_on(STORE_SLOTS, true, "ERROR: creating new data file");
	return true;
}

void erase_slot(int k)
{
	RaceSlot *s = &slot_table[k];
	if (s->rst_taken && pass_record_count < JOURNAL_RECORDS_MAX)
		build_resignation(&pass_records[pass_record_count++], s, k);
	reset_slot(s);
}

bool save_pass()
{
	// A dry run writes nothing, but a quit.dat that no record can go to
	// stops the pass, and it says so as the pass would.
	if (dry_run && pass_record_count > 0 && file_size(store_path(STORE_QUIT)) < 0 &&
	    errno != ENOENT) {
		say_file_why(store_path(STORE_QUIT), true);
		fputs("ERROR: cannot open QUIT.DAT file.\n", stdout);
		return stop("Nothing was changed; the turn was not run.\n");
	}
	if (dry_run)
		return true;
	StoreChange change;
	change.game = &current_game;
	change.slots = slot_table;
	change.records = pass_records;
	change.record_count = pass_record_count;
	StoreFile failed = STORE_SLOTS;
	CommitResult saved = store_commit(&change, &failed);
	if (saved == COMMIT_DONE) {
		pass_record_count = 0;
		return true;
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
		return stop("Nothing was changed; the turn was not run.\n");
	say_why(store_path(STORE_JOURNAL), "the pass is recorded here and is completed by the "
	                                   "next program that takes the game lock");
	return stop("The pass was not saved whole; the next run of the door or of turnwarden "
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

bool look_for_turn_file(int k, bool *present)
{
	char name[GAME_FILE_NAME_SIZE];
	char path[PATH_CAP];
	*present = false;
	if (!format_text(name, sizeof name, TURN_FILE_FORMAT, k))
		return stop("ERROR: bad slot number.\n");
	if (!game_file_path(path, sizeof path, name))
		return false;
	*present = file_readable(path);
	return true;
}
