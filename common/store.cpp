// The record store of one game directory, shared by the door, the runner
// and zentara-setup.
#include "store.h"

#include <cerrno>
#include <cstring>

// The game directory and the paths of its files, held one after another
// so that the names of a directory of common length share one page.
static char held_names[(STORE_JOURNAL + 2) * PATH_CAP];
static const char *dir = "";
static const char *paths[STORE_JOURNAL + 1] = {"", "", "", "", ""};

static const char *const names[STORE_JOURNAL + 1] = {GAME_FILE, SLOT_FILE, QUIT_FILE, LOCK_FILE,
                                                     JOURNAL_FILE};

// quit.dat is read through one descriptor in blocks of whole records.
constexpr size_t QUIT_BLOCK_RECORDS = 1024;

bool store_open(const char *game_dir)
{
	// Each name takes at most PATH_CAP bytes, so all of them fit.
	char *at = held_names;
	bool fits = format_text(at, PATH_CAP, "%s", game_dir);
	dir = at;
	for (int f = STORE_GAME; f <= STORE_JOURNAL && fits; f++) {
		at += strlen(at) + 1;
		// A save's temporary file adds to the name: that must fit too.
		fits = join_path(at, PATH_CAP - TEMP_SUFFIX_SIZE, game_dir, names[f]);
		paths[f] = at;
	}
	if (!fits) {
		dir = "";
		for (const char *&path : paths)
			path = "";
	}
	return fits;
}

const char *store_dir()
{
	return dir;
}

const char *store_path(StoreFile file)
{
	return paths[file];
}

const char *store_file_name(StoreFile file)
{
	return names[file];
}

long store_read_game(GameRecord *game)
{
	memset(game, 0, sizeof *game);
	return read_block(paths[STORE_GAME], game, sizeof *game);
}

long store_read_slots(RaceSlot slots[RACE_COUNT + 1])
{
	memset(&slots[1], 0, SLOT_FILE_SIZE);
	return read_block(paths[STORE_SLOTS], &slots[1], SLOT_FILE_SIZE);
}

bool store_save_game(const GameRecord *game)
{
	return replace_file(paths[STORE_GAME], game, sizeof *game);
}

bool store_save_slots(const RaceSlot slots[RACE_COUNT + 1])
{
	return replace_file(paths[STORE_SLOTS], &slots[1], SLOT_FILE_SIZE);
}

// Creates file with size bytes of record; when it is there already,
// record is read from it (cleared first).
static MakeResult make_file(StoreFile file, void *record, size_t size)
{
	switch (create_file(paths[file], record, size)) {
	case CREATE_DONE:
		return MAKE_DONE;
	case CREATE_EXISTS:
		memset(record, 0, size);
		return read_block(paths[file], record, size) >= 0 ? MAKE_FOUND : MAKE_UNREADABLE;
	case CREATE_FAILED:
		break;
	}
	return MAKE_FAILED;
}

MakeResult store_make_game(GameRecord *game)
{
	return make_file(STORE_GAME, game, sizeof *game);
}

MakeResult store_make_slots(RaceSlot slots[RACE_COUNT + 1])
{
	memset(&slots[1], 0, SLOT_FILE_SIZE);
	reset_slots(slots);
	return make_file(STORE_SLOTS, &slots[1], SLOT_FILE_SIZE);
}

bool store_append_resignation(const ResignationRecord *r)
{
	return append_record(paths[STORE_QUIT], r, sizeof *r);
}

int store_find_resignation(QuitScan *scan, const char *name, ResignationRecord *found)
{
	HeldFile quit;
	OpenResult opened = open_file(paths[STORE_QUIT], &quit);
	if (opened == OPEN_MISSING)
		return 0;
	static ResignationRecord block[QUIT_BLOCK_RECORDS];
	long got = opened == OPEN_DONE ? read_held_at(&quit, scan->scanned, block, sizeof block)
	                               : READ_FAILED;
	while (got > 0) {
		size_t records = (size_t)got / sizeof(ResignationRecord);
		for (size_t i = 0; i < records; i++) {
			if (!name_equals(block[i].player_name, name))
				continue;
			close_held(&quit);
			*found = block[i];
			return 1;
		}
		scan->scanned += records * sizeof(ResignationRecord);
		if ((size_t)got < sizeof block)
			break;
		got = read_held(&quit, block, sizeof block);
	}
	int e = errno;
	close_held(&quit);
	errno = e;
	return got == READ_FAILED ? (int)READ_FAILED : 0;
}
