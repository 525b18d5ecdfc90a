// The game's record store, the one way both programs reach game.dat,
// player.dat and quit.dat of a game directory: the game lock, reads into
// current_game and slot_table (cleared first, so a short file leaves
// zeros, never an older copy's bytes), saves, the creation of a missing
// file, and appends to quit.dat.
//
// A change is made under the lock: take it, read the file again, change
// the records in memory, save, release. Reads without the lock see a whole
// file, old or new, since saves replace files atomically.
#ifndef COMMON_STORE_H
#define COMMON_STORE_H

#include "files.h"
#include "records.h"

enum StoreFile { STORE_GAME, STORE_SLOTS, STORE_QUIT, STORE_LOCK };

// Names the game directory. False, and nothing named, when a path that
// the store builds from it (temporary ones included) does not fit.
bool store_open(const char *game_dir);
// The path of one of the store's files, for messages and logs.
const char *store_path(StoreFile file);

// Takes the game lock, waiting up to wait_ms while another program holds
// it (see take_lock). Held already: LOCK_TAKEN at once.
LockResult store_lock(int wait_ms);
// Releases the lock when held; safe to call at any time.
void store_unlock();
bool store_locked();
// The platform handle that holds the lock (a descriptor on POSIX), or
// FILE_LOCK_NONE: a program started for the pass may be given it, so that
// the lock lasts while that program runs, even past its starter's end.
long store_lock_handle();

// Read results as read_block: bytes read, READ_MISSING or READ_FAILED.
long store_read_game();
long store_read_slots();
// Saves replace the file whole; false: errno tells why.
bool store_save_game();
bool store_save_slots();
// Creates a missing game.dat holding game, or a missing player.dat with
// eleven free slots (which slot_table then holds). A file that another
// program made meanwhile is never replaced: CREATE_EXISTS.
CreateResult store_create_game(const GameRecord *game);
CreateResult store_create_slots();
// Appends one whole record to quit.dat, or nothing.
bool store_append_resignation(const ResignationRecord *r);

#endif
