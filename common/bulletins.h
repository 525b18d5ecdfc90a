// The bulletins: the standings written for the BBS and its web site, into
// a directory the sysop names. standings.ans (CP437, ANSI colours, CR LF),
// standings.asc (the same without escape sequences), standings.html (one
// self-contained page with the history below) and standings.json (the same
// facts; its schema is doc/standings.schema.json). Each file is replaced
// whole, so a reader never sees a torn one.
#ifndef COMMON_BULLETINS_H
#define COMMON_BULLETINS_H

#include "history.h"
#include "records.h"

// What the bulletins show.
struct BulletinFacts {
	const char *game;                       // the game directory
	char last_host_run[TIMESTAMP_SIZE + 1]; // from lastturn.hst; "" when unknown
	char generated[HISTORY_TIME_SIZE];
	const GameRecord *game_record;
	const RaceSlot *slots;      // slots 1 to 11
	const HistoryScan *history; // nullptr when no history is kept
};

// Fills facts for the game in game_dir, with its records and history.
void bulletin_facts(BulletinFacts *facts, const char *game_dir, const GameRecord *game,
                    const RaceSlot *slots, const HistoryScan *history);

// Writes the four bulletins into dir. A file that cannot be written is told
// on standard error as "program: path: reason" and the others are still
// written. Returns the number of files that could not be written.
int write_bulletins(const char *program, const char *dir, const BulletinFacts *facts);

// Tells on standard error what a scan of the history at path left out:
// a foreign or unreadable file, damaged lines. Nothing when all was read.
void report_history(const char *program, const char *path, const HistoryScan *scan);
// The same text in buf, for a log; false when there is nothing to tell.
bool history_problem(const char *path, const HistoryScan *scan, char *buf, size_t cap);

#endif
