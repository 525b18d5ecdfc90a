// Changes of more than one record file made whole through a redo journal,
// and the removal of what killed saves left in the game directory.
//
// The journal is one file, written whole (replace_file) before any record
// file is touched, so it is either there complete or not at all:
//
//   offset  size  field
//        0    16  "ZENTARA JOURNAL\n"
//       16     4  layout version, 1
//       20     4  parts: 1 game.dat, 2 player.dat
//       24     8  quit.dat's length before the change
//       32     4  records appended to quit.dat (at most JOURNAL_RECORDS_MAX)
//       36     4  zero
//       40   503  the new game.dat (zeros when not a part)
//      543  5995  the new player.dat (zeros when not a part)
//     6538 n*537  the records
//      end     4  CRC-32 of every byte before it
//
// Every number is stored least significant byte first.
#include "store.h"

#include "temp_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

static const char JOURNAL_MAGIC[16] = {'Z', 'E', 'N', 'T', 'A', 'R', 'A', ' ',
                                       'J', 'O', 'U', 'R', 'N', 'A', 'L', '\n'};
constexpr uint32_t JOURNAL_VERSION = 1;
constexpr uint32_t PART_GAME = 1, PART_SLOTS = 2;
constexpr size_t HEAD_SIZE = 40;
constexpr size_t GAME_AT = HEAD_SIZE;
constexpr size_t SLOTS_AT = GAME_AT + sizeof(GameRecord);
constexpr size_t RECORDS_AT = SLOTS_AT + SLOT_FILE_SIZE;
constexpr size_t CHECK_SIZE = 4;
constexpr size_t JOURNAL_MAX =
    RECORDS_AT + JOURNAL_RECORDS_MAX * sizeof(ResignationRecord) + CHECK_SIZE;

// A journal as it lies in its file.
struct Journal {
	unsigned char bytes[JOURNAL_MAX];
	size_t size;
};

static void put_u32(unsigned char *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (unsigned char)(v >> (8 * i));
}

static uint32_t get_u32(const unsigned char *p)
{
	uint32_t v = 0;
	for (int i = 0; i < 4; i++)
		v |= (uint32_t)p[i] << (8 * i);
	return v;
}

static void put_u64(unsigned char *p, uint64_t v)
{
	for (int i = 0; i < 8; i++)
		p[i] = (unsigned char)(v >> (8 * i));
}

static uint64_t get_u64(const unsigned char *p)
{
	uint64_t v = 0;
	for (int i = 0; i < 8; i++)
		v |= (uint64_t)p[i] << (8 * i);
	return v;
}

// CRC-32 as zip and PNG have it (reflected, polynomial 0xEDB88320).
static uint32_t crc32_of(const unsigned char *p, size_t n)
{
	uint32_t crc = 0xFFFFFFFFu;
	for (size_t i = 0; i < n; i++) {
		crc ^= p[i];
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
	}
	return ~crc;
}

static size_t journal_size(uint32_t records)
{
	return RECORDS_AT + records * sizeof(ResignationRecord) + CHECK_SIZE;
}

static void build_journal(const StoreChange *c, long long quit_length, Journal *j)
{
	memset(j->bytes, 0, sizeof j->bytes);
	memcpy(j->bytes, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC);
	put_u32(j->bytes + 16, JOURNAL_VERSION);
	put_u32(j->bytes + 20, (c->game ? PART_GAME : 0) | (c->slots ? PART_SLOTS : 0));
	put_u64(j->bytes + 24, (uint64_t)quit_length);
	put_u32(j->bytes + 32, (uint32_t)c->record_count);
	if (c->game)
		memcpy(j->bytes + GAME_AT, c->game, sizeof(GameRecord));
	if (c->slots)
		memcpy(j->bytes + SLOTS_AT, &c->slots[1], SLOT_FILE_SIZE);
	if (c->record_count > 0)
		memcpy(j->bytes + RECORDS_AT, c->records,
		       (size_t)c->record_count * sizeof(ResignationRecord));
	j->size = journal_size((uint32_t)c->record_count);
	put_u32(j->bytes + j->size - CHECK_SIZE, crc32_of(j->bytes, j->size - CHECK_SIZE));
}

static uint32_t parts_of(const Journal *j)
{
	return get_u32(j->bytes + 20);
}

static long long quit_length_of(const Journal *j)
{
	return (long long)get_u64(j->bytes + 24);
}

static uint32_t records_of(const Journal *j)
{
	return get_u32(j->bytes + 32);
}

// Why the journal's bytes are not one this store wrote, or nullptr.
static const char *journal_fault(const Journal *j)
{
	if (j->size < HEAD_SIZE || memcmp(j->bytes, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC) != 0)
		return "it is not a journal of this door";
	if (get_u32(j->bytes + 16) != JOURNAL_VERSION)
		return "it is of another layout version";
	uint32_t parts = parts_of(j), records = records_of(j);
	if ((parts & ~(PART_GAME | PART_SLOTS)) != 0 || records > (uint32_t)JOURNAL_RECORDS_MAX ||
	    get_u32(j->bytes + 36) != 0 || quit_length_of(j) < 0)
		return "its header holds values this door never writes";
	if (j->size != journal_size(records))
		return "its size does not match its header (cut short, or with bytes added)";
	if (crc32_of(j->bytes, j->size - CHECK_SIZE) != get_u32(j->bytes + j->size - CHECK_SIZE))
		return "its check sum does not match its bytes";
	return nullptr;
}

// One record file's new image, written and synced under a temporary name.
struct Prepared {
	TempFile temp;
	bool open = false;
};

static bool prepare(StoreFile file, const void *data, size_t size, Prepared *p)
{
	if (!temp_open(store_path(file), &p->temp))
		return false;
	if (!temp_write(&p->temp, data, size)) {
		temp_drop(&p->temp);
		return false;
	}
	if (!temp_close(&p->temp))
		return false;
	p->open = true;
	return true;
}

static void drop_prepared(Prepared *p)
{
	if (p->open)
		temp_drop(&p->temp);
	p->open = false;
}

// Whether quit.dat ends with exactly the journal's records, just after
// the length it had before the change.
static bool records_in_place(const Journal *j)
{
	uint32_t records = records_of(j);
	size_t size = records * sizeof(ResignationRecord);
	long long length = quit_length_of(j);
	if (records == 0 || file_size(store_path(STORE_QUIT)) != length + (long long)size)
		return false;
	static ResignationRecord found[JOURNAL_RECORDS_MAX];
	return read_block_at(store_path(STORE_QUIT), (size_t)length, found, size) == (long)size &&
	       memcmp(found, j->bytes + RECORDS_AT, size) == 0;
}

enum ApplyResult { APPLY_DONE, APPLY_UNTOUCHED, APPLY_HALF };

// Makes the change the journal records. APPLY_UNTOUCHED: a call failed
// before any record file had its new bytes, and quit.dat is back at its
// old length; APPLY_HALF: a call failed after. *failed names the file.
// first: the change is made for the first time, not completed after a
// kill, so that what it did to quit.dat alone may be taken back.
static ApplyResult apply(const Journal *j, bool first, StoreFile *failed)
{
	uint32_t parts = parts_of(j), records = records_of(j);
	Prepared game, slots;
	if ((parts & PART_GAME) &&
	    !prepare(STORE_GAME, j->bytes + GAME_AT, sizeof(GameRecord), &game)) {
		*failed = STORE_GAME;
		return APPLY_UNTOUCHED;
	}
	if ((parts & PART_SLOTS) &&
	    !prepare(STORE_SLOTS, j->bytes + SLOTS_AT, SLOT_FILE_SIZE, &slots)) {
		drop_prepared(&game);
		*failed = STORE_SLOTS;
		return APPLY_UNTOUCHED;
	}
	const char *quit = store_path(STORE_QUIT);
	long long length = quit_length_of(j);
	// The records go after quit.dat's old end, whatever a killed run
	// appended of them before; when all of them are there already, they
	// stay as they are.
	bool appended = records_in_place(j) ||
	                (cut_file(quit, length) &&
	                 (records == 0 || append_record(quit, j->bytes + RECORDS_AT,
	                                                records * sizeof(ResignationRecord))));
	if (!appended) {
		int e = errno;
		drop_prepared(&game);
		drop_prepared(&slots);
		*failed = STORE_QUIT;
		errno = e;
		return APPLY_UNTOUCHED;
	}
	int placed = 0;
	Prepared *order[2] = {&slots, &game};
	const StoreFile files[2] = {STORE_SLOTS, STORE_GAME};
	for (int i = 0; i < 2; i++) {
		Prepared *p = order[i];
		StoreFile file = files[i];
		if (!p->open)
			continue;
		p->open = false; // the temporary name is gone however the move ends
		if (temp_place(&p->temp, store_path(file), true) != PLACE_DONE) {
			int e = errno;
			drop_prepared(&game);
			// Nothing has its new bytes yet but quit.dat: that much can be
			// taken back.
			bool back = first && placed == 0 && cut_file(quit, length);
			*failed = file;
			errno = e;
			return back ? APPLY_UNTOUCHED : APPLY_HALF;
		}
		placed++;
	}
	return APPLY_DONE;
}

// One file's change, as it has always been made.
static bool save_one(const StoreChange *c, StoreFile *failed)
{
	if (c->game) {
		*failed = STORE_GAME;
		return store_save_game(c->game);
	}
	if (c->slots) {
		*failed = STORE_SLOTS;
		return store_save_slots(c->slots);
	}
	*failed = STORE_QUIT;
	return append_record(store_path(STORE_QUIT), c->records,
	                     (size_t)c->record_count * sizeof(ResignationRecord));
}

CommitResult store_commit(const StoreChange *c, StoreFile *failed)
{
	int parts = (c->game != nullptr) + (c->slots != nullptr) + (c->record_count > 0);
	if (parts == 0)
		return COMMIT_DONE;
	if (c->record_count < 0 || c->record_count > JOURNAL_RECORDS_MAX) {
		*failed = STORE_QUIT;
		errno = EINVAL;
		return COMMIT_FAILED;
	}
	if (parts == 1)
		return save_one(c, failed) ? COMMIT_DONE : COMMIT_FAILED;

	long long length = file_size(store_path(STORE_QUIT));
	if (length < 0 && errno != ENOENT) {
		*failed = STORE_QUIT;
		return COMMIT_FAILED;
	}
	if (length < 0)
		length = 0;
	// A torn record at the end (a program that does not lock) stays where
	// it is: the records go behind it, as an append has always put them.
	static Journal j;
	build_journal(c, length, &j);
	if (!replace_file(store_path(STORE_JOURNAL), j.bytes, j.size)) {
		*failed = STORE_JOURNAL;
		return COMMIT_FAILED;
	}
	ApplyResult applied = apply(&j, true, failed);
	int e = errno;
	if (applied == APPLY_HALF)
		return COMMIT_PENDING;
	// Done or not begun: the journal has no more to say.
	if (!remove_file(store_path(STORE_JOURNAL))) {
		if (applied == APPLY_DONE)
			return COMMIT_DONE; // completed again, to the same bytes, by the next
			                    // holder
		*failed = STORE_JOURNAL;
		return COMMIT_PENDING;
	}
	errno = e;
	return applied == APPLY_DONE ? COMMIT_DONE : COMMIT_FAILED;
}

RecoverResult store_recover(char *why, size_t cap)
{
	why[0] = '\0';
	const char *path = store_path(STORE_JOURNAL);
	HeldFile held;
	OpenResult opened = open_regular(path, &held);
	if (opened == OPEN_MISSING)
		return RECOVER_NONE;
	if (opened == OPEN_NOT_REGULAR) {
		format_text(
		    why, cap,
		    "%s is not a regular file (a link, a directory...): it was not applied; "
		    "remove it",
		    path);
		return RECOVER_REFUSED;
	}
	static Journal j;
	long got =
	    opened == OPEN_DONE ? read_held_whole(&held, j.bytes, sizeof j.bytes) : READ_FAILED;
	close_held(&held);
	if (got == READ_FAILED) {
		format_text(why, cap, "cannot read %s: %s", path, strerror(errno));
		return RECOVER_FAILED;
	}
	// One byte more than it may hold tells journal_fault that it is too long.
	j.size = got == READ_TOO_LONG ? sizeof j.bytes + 1 : (size_t)got;
	const char *fault = journal_fault(&j);
	if (fault) {
		format_text(
		    why, cap,
		    "%s, the record of a change that a killed program left half made, "
		    "was not applied: %s. game.dat, player.dat and quit.dat may hold part of "
		    "that change; check them, then remove the journal",
		    path, fault);
		return RECOVER_REFUSED;
	}
	long long now = file_size(store_path(STORE_QUIT));
	if (now < 0 && errno == ENOENT)
		now = 0;
	if (now >= 0 && now < quit_length_of(&j)) {
		format_text(why, cap,
		            "%s was not applied: it records %lld bytes of quit.dat before its "
		            "change, but quit.dat has %lld now (cut by another program?); check "
		            "quit.dat, then remove the journal",
		            path, quit_length_of(&j), now);
		return RECOVER_REFUSED;
	}
	StoreFile failed;
	if (apply(&j, false, &failed) != APPLY_DONE) {
		int e = errno;
		format_text(why, cap, "cannot complete the change recorded in %s: %s: %s", path,
		            store_path(failed), strerror(e));
		errno = e;
		return RECOVER_FAILED;
	}
	if (!remove_file(path)) {
		int e = errno;
		format_text(why, cap,
		            "the change recorded in %s was completed, but it cannot be "
		            "removed: %s",
		            path, strerror(e));
		errno = e;
		return RECOVER_FAILED;
	}
	return RECOVER_DONE;
}

bool store_journal_pending()
{
	return file_size(store_path(STORE_JOURNAL)) >= 0 || (errno != ENOENT && errno != ENOTDIR);
}

int store_clean_leftovers(int older_than_seconds, char *first, size_t cap)
{
	static char turn_names[RACE_COUNT][GAME_FILE_NAME_SIZE];
	const char *names[3 + RACE_COUNT] = {store_file_name(STORE_GAME),
	                                     store_file_name(STORE_SLOTS),
	                                     store_file_name(STORE_JOURNAL)};
	int count = 3;
	for (int k = 1; k <= RACE_COUNT; k++)
		if (format_text(turn_names[k - 1], sizeof turn_names[k - 1], TURN_FILE_FORMAT, k))
			names[count++] = turn_names[k - 1];
	return remove_temp_leftovers(store_dir(), names, count, older_than_seconds, first, cap);
}
