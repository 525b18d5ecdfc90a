// Operations shared by the door's actions: the last message, the caller's
// slot, changes to player.dat under the game lock, and checked paths and
// texts.
#include "door.h"

#include "../common/store.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

// Gives the door's actions one cycle for changing slot_table: begin_change takes the lock and
// rereads the slots, the action edits them, and a save follows before release_game lets the lock
// go. Text for the caller that falls due meanwhile waits in due_text until that release. Failures
// end the run through finish, which releases the lock first, so error paths need no unlock of
// their own.
char upload_dir[PATH_CAP];
GameRecord current_game;
RaceSlot slot_table[RACE_COUNT + 1];

// Text for the caller that came due while the lock was held.
static char due_text[1024];

void show_after_change(const char *fmt, ...)
{
	char text[sizeof due_text];
	va_list ap;
	va_start(ap, fmt);
	bool fits = vformat_text(text, sizeof text, fmt, ap);
	va_end(ap);
	if (!fits) {
		host_log(0, "A text for the caller was too long to keep and was left out.");
		return;
	}
	if (!store_locked()) {
		host_print("%s", text);
		return;
	}
	size_t held = strlen(due_text), n = strlen(text);
	// The >= leaves room for the NUL: with 1000 bytes held, 23 more fit and 24 do not. A text that
	// does not fit is dropped whole, never cut.
	if (held + n >= sizeof due_text) {
		host_log(0, "A text for the caller was too long to keep and was left out.");
		return;
	}
	memcpy(due_text + held, text, n + 1);
}

void release_game()
{
	// Also reached with no lock held, since finish calls this on every path.
	store_unlock();
	if (due_text[0] == '\0')
		return;
	static char text[sizeof due_text];
	memcpy(text, due_text, sizeof text);
	// Emptied before printing, so a later release, such as the one in finish, cannot show the same
	// text twice.
	due_text[0] = '\0';
	host_print("%s", text);
}

// Callers count on this not returning: begin_change would otherwise go on to read the slots
// without the lock.
void finish(const char *message)
{
	// The Enter prompt may wait for minutes: never with the lock held.
	release_game();
	host_print("\x07%s\n\r", message);
	host_print("\n\r\x07Press\x03 ENTER\x07 to continue\n\r");
	host_attribute(7);
	host_wait_key("\r");
	door_exit();
}

// Takes its reason from errno, so call it before anything else can change that.
void log_file_failure(const char *what, const char *path, FileUse use)
{
	char why[PATH_CAP + 512];
	describe_failure(why, sizeof why, path, use == FOR_WRITING, errno);
	host_log(0, "%s %s: %s", what, path, why);
}

// Returns 0 for a caller without a race, as slots count from 1. Should two slots match, say 3 and
// 7, the later one, 7, is returned.
int find_own_slot()
{
	int own = 0;
	for (int k = 1; k <= RACE_COUNT; k++)
		if (name_equals(slot_table[k].player_name, caller_name()))
			own = k;
	return own;
}

bool holds_slot(int k)
{
	return name_equals(slot_table[k].player_name, caller_name());
}

// Hands a failure back instead of ending the run, because lock_for_making carries on after
// LOCK_FAILED while begin_change does not.
LockResult lock_game()
{
	LockResult got = store_lock(DOOR_LOCK_WAIT_MS);
	const LockNotes *notes = store_lock_notes();
	if (got == LOCK_BUSY)
		host_log(0, "The game is locked: a turn is being processed.");
	if (got == LOCK_FAILED && notes->problem[0])
		host_log(0, "Cannot take the game lock: %s", notes->problem);
	else if (got == LOCK_FAILED)
		log_file_failure("Cannot lock", store_path(STORE_LOCK), FOR_WRITING);
	if (got != LOCK_TAKEN)
		return got;
	if (notes->leftovers > 0)
		host_log(0, "Removed %d temporary file%s that killed saves left in %s, %s first",
		         notes->leftovers, notes->leftovers == 1 ? "" : "s", store_dir(),
		         notes->leftover);
	if (notes->recovered)
		host_log(0,
		         "Completed the change of the records that a killed program left half made "
		         "(from %s)",
		         store_path(STORE_JOURNAL));
	return got;
}

// Replaces slot_table with what is on disk, so a slot number found earlier must pass holds_slot
// again before it is used.
void begin_change()
{
	LockResult got = lock_game();
	if (got == LOCK_BUSY)
		finish(TURN_IN_PROGRESS);
	if (got == LOCK_FAILED)
		finish("\x01"
		       "ERROR: cannot write data file.");
	long read = store_read_slots(slot_table);
	if (read == READ_FAILED) {
		log_file_failure("Cannot read", store_path(STORE_SLOTS));
		finish("\x01"
		       "ERROR: cannot read data file.");
	}
	// Gone since the start (a new game is being set up): the roster it
	// will have, eleven free races.
	if (read == READ_MISSING)
		reset_slots(slot_table);
}

// The answer holds only until the release: the upload asks again after its transfer.
void check_still_held(int k)
{
	begin_change();
	if (!holds_slot(k)) {
		host_log(0, "Race '%s' was given up meanwhile.", race_names[k]);
		finish(NO_LONGER_YOURS);
	}
	release_game();
}

void end_change()
{
	save_slot_file();
	release_game();
}

// On success it returns with the lock still held, and the caller must release it; every other
// result ends the run.
void commit_change(const StoreChange *change, void (*log_change)(int race), int race)
{
	StoreFile failed = STORE_SLOTS;
	CommitResult saved = store_commit(change, &failed);
	// Kept across log_change, whose own calls may overwrite it before the failure is logged.
	int e = errno;
	// The change's own log lines, unless its quit.dat record could not go in.
	if (log_change && !(saved != COMMIT_DONE && failed == STORE_QUIT))
		log_change(race);
	errno = e;
	if (saved == COMMIT_DONE)
		return;
	if (failed == STORE_QUIT)
		log_file_failure("Cannot append to", store_path(STORE_QUIT), FOR_WRITING);
	else
		log_file_failure("Cannot write", store_path(failed), FOR_WRITING);
	if (saved == COMMIT_PENDING) {
		host_log(0,
		         "The change is recorded in %s; the next program that takes the game "
		         "lock completes it.",
		         store_path(STORE_JOURNAL));
		finish("\x01"
		       "ERROR: cannot write data file. Your change is kept and will be completed; "
		       "please inform sysop.");
	}
	if (failed == STORE_QUIT)
		finish("ERROR: cannot open QUIT.DAT file, please inform sysop.");
	finish("\x01"
	       "ERROR: cannot write data file.");
}

// Needs begin_change first and leaves the lock held. The reset precedes the name, which it would
// otherwise wipe.
void take_slot(int k)
{
	reset_slot(&slot_table[k]);
	store_name(slot_table[k].player_name, caller_name());
	save_slot_file();
}

void save_slot_file()
{
	if (!store_save_slots(slot_table)) {
		log_file_failure("Cannot write", store_path(STORE_SLOTS), FOR_WRITING);
		finish("\x01"
		       "ERROR: cannot write data file.");
	}
}

// Returns only when the path fits, so callers use buf unchecked.
void door_path(char *buf, size_t cap, const char *dir, const char *name)
{
	if (!join_path(buf, cap, dir, name))
		finish(PATH_TOO_LONG);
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
