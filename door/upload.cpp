// Receiving the caller's turn file, checking its timestamp against the last
// host run, and moving a fresh one into the game directory.
#include "door.h"

#include "../common/store.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Both timestamps as text: 18 bytes and a NUL; a NUL among the 18 ends
// the text early.
static char last_run_stamp[TIMESTAMP_SIZE + 1];
static char turn_stamp[TIMESTAMP_SIZE + 1];

// The received file, held open from its check to its move, so that the
// file moved is the file checked.
static HeldFile received;

[[noreturn]] static void upload_finish(const char *message)
{
	close_held(&received);
	finish(message);
}

// 0 when the turn file's timestamp equals the last run's (fresh), nonzero
// when they differ or the turn file is too short to hold one (stale). Ends
// the run when either file cannot be had. Only a regular file is taken
// from the upload directory, never one through a symbolic link; it stays
// open in received.
static int check_turn_timestamp(const char *name)
{
	char path[PATH_CAP];
	door_path(path, sizeof path, store_dir(), LAST_TURN_FILE);
	memset(last_run_stamp, 0, sizeof last_run_stamp);
	long got = read_block(path, last_run_stamp, TIMESTAMP_SIZE);
	if (got == READ_FAILED) {
		log_file_failure("Cannot read", path);
		upload_finish("ERROR: cannot read LASTTURN.HST file, please inform sysop.");
	}
	if (got < (long)TIMESTAMP_SIZE)
		upload_finish("This game has not started yet.");

	static char head[TURN_TIMESTAMP_OFFSET + TIMESTAMP_SIZE];
	memset(head, 0, sizeof head);
	door_path(path, sizeof path, upload_dir, name);
	OpenResult opened = open_regular(path, &received);
	if (opened == OPEN_MISSING)
		upload_finish("\n\rCannot find uploaded TRN... aborted?");
	if (opened == OPEN_NOT_REGULAR)
		host_log(0, "Not taken: %s is not a regular file (a symbolic link or a directory)",
		         path);
	got = opened == OPEN_DONE ? read_held(&received, head, sizeof head) : READ_FAILED;
	if (got == READ_FAILED) {
		if (opened != OPEN_NOT_REGULAR)
			log_file_failure("Cannot read", path);
		upload_finish("ERROR: cannot read the uploaded TRN file, please inform sysop.");
	}
	memcpy(turn_stamp, head + TURN_TIMESTAMP_OFFSET, TIMESTAMP_SIZE);
	turn_stamp[TIMESTAMP_SIZE] = '\0';

	// Shown once the lock is released.
	show_after_change("Timestamp on TRN file is %s, expected %s \n\r(otherwise is stale).\n",
	                  turn_stamp, last_run_stamp);
	host_log(0, "Last Turn timestamp: %s", last_run_stamp);
	host_log(0, "%s timestamp : %s", name, turn_stamp);
	if (got < (long)sizeof head)
		return 1;
	return strcmp(last_run_stamp, turn_stamp);
}

// Within the change that the upload began.
[[noreturn]] static void accept_turn_file(int n, const char *name, const char *source)
{
	char destination[PATH_CAP];
	door_path(destination, sizeof destination, store_dir(), name);
	if (move_held(&received, source, destination) == MOVE_FAILED) {
		char why[PATH_CAP + 512];
		describe_failure(why, sizeof why, destination, true, errno);
		host_log(0, "Cannot move %s into the game directory: %s", name, why);
		upload_finish("\n\n\rERROR: your TRN file could not be moved into the game, "
		              "please inform sysop.");
	}
	close_held(&received);
	RaceSlot *s = &slot_table[n];
	if (!s->trn_this_turn)
		put_i16(s->trn_count, get_i16(s->trn_count) + 1);
	s->trn_this_turn = 1;
	end_change();
	finish("\n\n\rYour TRN file was received OK.");
}

void upload_turn_file()
{
	host_log(0, "Upload TRN file");
	int n = find_own_slot();
	if (n == 0)
		finish("You must choose a race first.");
	if (!host_transfer_ready(HOST_RECEIVE_FILE))
		finish(NO_TRANSFERS);

	if (slot_table[n].trn_this_turn) {
		host_print("\x06You have already uploaded your TRN for this turn.\n\r");
		host_print("Overwrite it? (\x07y\x06/\x07n\x06) ");
		char key = host_wait_key("yYnN");
		host_print("\n\r");
		if (toupper((unsigned char)key) == 'N')
			finish("TRN upload was aborted");
	}

	// Without an upload directory the file would be received into the root.
	if (upload_dir[0] == '\0')
		finish("\x01"
		       "ERROR: the upload directory is not set in config.pro, please inform "
		       "sysop.");

	char name[GAME_FILE_NAME_SIZE];
	char parameter[GAME_FILE_NAME_SIZE + 16];
	door_format(name, sizeof name, TURN_FILE_FORMAT, n);
	door_format(parameter, sizeof parameter, "/F=%s /D /Q", name);
	// A turn being processed replaces lastturn.hst: no check can hold now.
	check_still_held(n);
	host_run_function(HOST_RECEIVE_FILE, parameter);

	// The check and the move under the lock: lastturn.hst cannot change
	// in between, nor the roster.
	begin_change();
	if (!holds_slot(n)) {
		host_log(0, "Race '%s' was given up meanwhile: the upload is not taken.",
		         race_names[n]);
		finish(NO_LONGER_YOURS);
	}
	char source[PATH_CAP];
	door_path(source, sizeof source, upload_dir, name);
	if (check_turn_timestamp(name) == 0)
		accept_turn_file(n, name, source);

	close_held(&received);
	remove(source);
	release_game();
	host_log(0, "Uploaded TRN is STALE!");
	host_print("\n\r\x11WARNING\x03: The file you uploaded is STALE.\n\r");
	host_print("That means you used data from another turn or game to create it.\n\r");
	finish("\x03Please check your files and try again.");
}
