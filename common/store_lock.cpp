// The game lock, and what its taker finds and mends before anything else:
// the temporary files of killed saves, and a change that a journal holds
// and a killed program did not finish (store_journal.cpp).
#include "store.h"

#include <cerrno>
#include <cstring>

static FileLock game_lock;
static LockNotes notes;

LockResult store_lock(int wait_ms)
{
	if (game_lock.handle != FILE_LOCK_NONE)
		return LOCK_TAKEN;
	memset(&notes, 0, sizeof notes);
	LockResult got = take_lock(store_path(STORE_LOCK), wait_ms, &game_lock);
	if (got != LOCK_TAKEN)
		return got;
	notes.leftovers =
	    store_clean_leftovers(LEFTOVER_AGE_SECONDS, notes.leftover, sizeof notes.leftover);
	switch (store_recover(notes.problem, sizeof notes.problem)) {
	case RECOVER_NONE:
		return LOCK_TAKEN;
	case RECOVER_DONE:
		notes.recovered = true;
		return LOCK_TAKEN;
	case RECOVER_REFUSED:
		errno = EBADMSG;
		break;
	case RECOVER_FAILED:
		break;
	}
	store_unlock();
	return LOCK_FAILED;
}

const LockNotes *store_lock_notes()
{
	return &notes;
}

void store_unlock()
{
	release_lock(&game_lock);
}

bool store_locked()
{
	return game_lock.handle != FILE_LOCK_NONE;
}

long store_lock_handle()
{
	return game_lock.handle;
}
