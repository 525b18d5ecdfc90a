// Sending the caller's race its result file, with a warning before the
// first one: from then on the caller is bound to the race. Only a send
// that completed counts, and it counts on the roster as it is by then.
// What is sent is a copy of the result file taken under the game lock, so
// a turn processed meanwhile cannot mix two turns' files.
#include "door.h"

#include "../common/store.h"

#include <cctype>
#include <cerrno>

void download_result_file()
{
	int n = find_own_slot();
	if (n == 0)
		finish("You must choose a race first.");
	if (!host_transfer_ready(HOST_SEND_FILE))
		finish(NO_TRANSFERS);

	char name[GAME_FILE_NAME_SIZE];
	char path[PATH_CAP];
	char parameter[PATH_CAP + 16];
	door_format(name, sizeof name, RESULT_FILE_FORMAT, n);
	door_path(path, sizeof path, store_dir(), name);
	door_format(parameter, sizeof parameter, "/F=%s /I /T /Q", path);

	if (get_i16(slot_table[n].rst_count) == 0) {
		host_print("This is the first RST you'll download. When you receive this file, "
		           "\n\ryou will be UNABLE to switch to another race on this game.\n\r");
		host_print("Are you sure you want to receive this RST? (y/n) :");
		char key = host_wait_key("yYnN");
		if (toupper((unsigned char)key) == 'N')
			finish("\n\rOK. You can choose another race from the main menu.");
	}
	// While a turn is processed the result file is being made anew: the
	// file sent is a copy taken under the lock, which is released before
	// the caller is paced. A missing file is left for the send to report.
	begin_change();
	if (!holds_slot(n)) {
		host_log(0, "Race '%s' was given up meanwhile.", race_names[n]);
		finish(NO_LONGER_YOURS);
	}
	bool copied = host_hold_copy(path);
	int why = errno;
	release_game();
	if (!copied && why != ENOENT) {
		errno = why;
		log_file_failure("Cannot take a copy of", path);
		host_log(0, "PLAYER%d.RST was not sent: nothing counted.", n);
		finish("\x01"
		       "ERROR: the RST file was not sent, and nothing was counted. Please try "
		       "again.");
	}
	host_log(0, "Download PLAYER%d.RST file", n);
	if (host_run_function(HOST_SEND_FILE, parameter) != 0) {
		host_log(0, "PLAYER%d.RST was not sent: nothing counted.", n);
		finish("\x01"
		       "ERROR: the RST file was not sent, and nothing was counted. Please try "
		       "again.");
	}
	begin_change();
	if (!holds_slot(n)) {
		host_log(0, "Race '%s' was given up meanwhile: the download is not counted.",
		         race_names[n]);
		finish(NO_LONGER_YOURS);
	}
	RaceSlot *s = &slot_table[n];
	if (!s->rst_taken)
		put_i16(s->rst_count, get_i16(s->rst_count) + 1);
	s->rst_taken = 1;
	end_change();
}
