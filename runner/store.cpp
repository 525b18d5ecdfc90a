// The runner's side of the record files: load, save, erase, count, and the
// test for a race's turn file. Failures to have the records end the run.
#include "runner.h"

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

void load_game_file()
{
	char path[PATH_CAP];
	game_file_path(path, sizeof path, GAME_FILE);
	if (read_game_file(path) < 0) {
		say_why(path);
		stop("GAME.DAT file not found\n");
	}
}

void save_game_file()
{
	char path[PATH_CAP];
	game_file_path(path, sizeof path, GAME_FILE);
	if (dry_run)
		return;
	if (!write_game_file(path, &current_game)) {
		say_why(path);
		stop("ERROR: cannot open GAME.DAT\n");
	}
}

void load_slot_file()
{
	char path[PATH_CAP];
	game_file_path(path, sizeof path, SLOT_FILE);
	long got = read_slot_file(path);
	if (got == READ_FAILED) {
		say_why(path);
		stop("ERROR: cannot read data file.\n");
	}
	if (got >= 0)
		return;
	fputs("Creating new game...\n\r", stdout);
	reset_all_slots();
	if (dry_run)
		return;
	if (!write_slot_file(path)) {
		say_why(path);
		stop("ERROR: creating new data file");
	}
}

void save_slot_file()
{
	char path[PATH_CAP];
	game_file_path(path, sizeof path, SLOT_FILE);
	if (dry_run)
		return;
	if (!write_slot_file(path)) {
		say_why(path);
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
		char path[PATH_CAP];
		game_file_path(path, sizeof path, QUIT_FILE);
		if (!dry_run && !append_resignation(path, &resignation_buffer)) {
			say_why(path);
			fputs("ERROR: cannot open QUIT.DAT file.\n", stdout);
		}
	}
	reset_slot(k);
}

int8_t count_active_races()
{
	int8_t n = 0;
	for (int k = 1; k <= RACE_COUNT; k++)
		if (!slot_is_free(k))
			n++;
	printf("%d active races.\n", n);
	return n;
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
