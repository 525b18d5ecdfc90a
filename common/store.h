// The game's record store, the one way the door, the runner and the set-up
// reach game.dat, player.dat and quit.dat of a game directory: the game
// directory's name, the game lock, reads into the records the caller gives
// (cleared first, so a short file leaves zeros, never an older copy's
// bytes), saves of the records given, the creation of a missing file, the
// scan of quit.dat and appends to it. The records are the files' byte
// images (records.h); their fields are converted there, not here.
//
// A change is made under the lock: take it, read the file again, change
// the records in memory, save, release. Reads without the lock see a whole
// file, old or new, since saves replace files atomically.
#ifndef COMMON_STORE_H
#define COMMON_STORE_H

#include "files.h"
#include "records.h"

#define GAME_FILE "game.dat"
#define SLOT_FILE "player.dat"
#define QUIT_FILE "quit.dat"
#define LOCK_FILE "zentara.lck"    // the game lock: held while the records change or a turn runs
#define JOURNAL_FILE "zentara.jnl" // a change of more than one record file, while it is made

// The three record files come first, in this order.
enum StoreFile { STORE_GAME, STORE_SLOTS, STORE_QUIT, STORE_LOCK, STORE_JOURNAL };
constexpr int STORE_RECORD_FILES = STORE_QUIT + 1;

// Names the game directory. False, and nothing named, when the directory's
// name or a path that the store builds from it (temporary ones included)
// does not fit.
bool store_open(const char *game_dir);
// The game directory as store_open was given it.
const char *store_dir();
// The path of one of the store's files, for messages and logs, and its
// name within the game directory.
const char *store_path(StoreFile file);
const char *store_file_name(StoreFile file);

// Takes the game lock, waiting up to wait_ms while another program holds
// it (see take_lock). Held already: LOCK_TAKEN at once.
//
// On taking it, the store first puts right what a program that was killed
// while it held the lock left: the temporary files of its saves go
// (store_clean_leftovers), and a change it left half made is completed
// from its journal (store_recover). When a journal is there but cannot be
// applied, the lock is released again and LOCK_FAILED returned, with
// errno EBADMSG (damaged or foreign) or the errno of the failed call;
// store_lock_notes() then says why.
LockResult store_lock(int wait_ms);

// What the last store_lock found on taking the lock, for the program's
// log or standard error.
struct LockNotes {
	int leftovers;      // temporary files of killed saves removed
	char leftover[256]; // the first of them, as printable text
	bool recovered;     // a half-made change was completed from its journal
	char problem[1024]; // not empty: why the lock was given up again
};
const LockNotes *store_lock_notes();

// A temporary file older than this cannot belong to a save that still
// runs: every save is made under the lock, in well under a second.
constexpr int LEFTOVER_AGE_SECONDS = 60;
// Removes the temporary files of killed saves from the game directory
// (see remove_temp_leftovers): those of game.dat, player.dat, the
// journal and the turn files, older than older_than_seconds. Within the
// lock. Returns how many went; the first is named in first.
int store_clean_leftovers(int older_than_seconds, char *first, size_t cap);

// True when a journal is in the game directory: a change was left half
// made, and the next program that takes the lock completes it.
bool store_journal_pending();
// Releases the lock when held; safe to call at any time.
void store_unlock();
bool store_locked();
// The platform handle that holds the lock (a descriptor on POSIX), or
// FILE_LOCK_NONE: a program started for the pass may be given it, so that
// the lock lasts while that program runs, even past its starter's end.
long store_lock_handle();

// Read results as read_block: bytes read, READ_MISSING or READ_FAILED.
// slots: a table indexed by slot number (entry 0 unused); slots 1 to 11
// are read, one after another as in player.dat.
long store_read_game(GameRecord *game);
long store_read_slots(RaceSlot slots[RACE_COUNT + 1]);
// Saves replace the file whole; false: errno tells why.
bool store_save_game(const GameRecord *game);
bool store_save_slots(const RaceSlot slots[RACE_COUNT + 1]);

// The creation of a missing record file, within the game lock.
// MAKE_DONE: made from the records given. MAKE_FOUND: another program made
// it meanwhile (one that does not take the lock); the records hold what it
// wrote. MAKE_FAILED: not made; MAKE_UNREADABLE: found but not readable;
// errno tells why for both.
enum MakeResult { MAKE_DONE, MAKE_FOUND, MAKE_FAILED, MAKE_UNREADABLE };
// game.dat holding *game.
MakeResult store_make_game(GameRecord *game);
// player.dat with eleven free slots, which slots then hold.
MakeResult store_make_slots(RaceSlot slots[RACE_COUNT + 1]);

// Appends one whole record to quit.dat, or nothing.
bool store_append_resignation(const ResignationRecord *r);

// A change of the records made whole: the new game.dat, the new player.dat
// (a table indexed by slot number), records to append to quit.dat; a null
// or empty part is left as it is. Within the lock.
constexpr int JOURNAL_RECORDS_MAX = 2 * RACE_COUNT;
struct StoreChange {
	const GameRecord *game = nullptr;
	const RaceSlot *slots = nullptr;
	const ResignationRecord *records = nullptr;
	int record_count = 0;
};
// COMMIT_DONE: all of it is made. COMMIT_FAILED: none of it (errno, and
// *failed names the file whose call failed). COMMIT_PENDING: the change is
// recorded in the journal but not all of it could be made; the next
// program that takes the lock completes it (*failed, errno as for FAILED).
//
// A change of one file is a plain save or append. A change of more first
// writes the journal (the new images, the records and quit.dat's length),
// synced, then makes the change, then removes the journal: a kill at any
// point leaves either no journal and none or all of the change, or the
// journal, from which store_recover makes all of it, each record once.
enum CommitResult { COMMIT_DONE, COMMIT_FAILED, COMMIT_PENDING };
CommitResult store_commit(const StoreChange *change, StoreFile *failed);

// Completes the change that a journal in the game directory records:
// quit.dat is cut back to its length before the change, the records are
// appended again, and the images saved. Within the lock (store_lock calls
// it). RECOVER_REFUSED: the journal is damaged, foreign or does not fit
// the files; nothing is changed and why says so. RECOVER_FAILED: a file
// call failed (errno); the journal stays for another try.
enum RecoverResult { RECOVER_NONE, RECOVER_DONE, RECOVER_REFUSED, RECOVER_FAILED };
RecoverResult store_recover(char *why, size_t cap);

// Where a scan of quit.dat has come to: quit.dat only grows, so a second
// scan with the same QuitScan reads only the records added since the end of
// the whole records the first one passed.
struct QuitScan {
	size_t scanned = 0;
};
// Looks for the first record in quit.dat that holds name, from where scan
// stands. 1, with the record in *found; 0: none (a missing file holds none;
// a trailing piece shorter than a record is not a record); READ_FAILED:
// errno tells why.
int store_find_resignation(QuitScan *scan, const char *name, ResignationRecord *found);

#endif
