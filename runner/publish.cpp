// The runner's bulletins and history (--bulletins DIR): the pass's record
// begun when the roster is loaded, its events noted while the slots are
// settled, appended to the history once the records are saved; and the
// bulletins written then and again after the game package has run. Nothing
// here can fail the pass: every fault is told on standard error.
#include "runner.h"

#include "../common/bulletins.h"
#include "../common/store.h"

#include <cstdio>
#include <cstring>

static const char PROGRAM[] = "turnwarden";

void publish_begin(Publication *p)
{
	if (!p->dir)
		return;
	if (!join_path(p->history_path, sizeof p->history_path - TEMP_SUFFIX_SIZE, store_dir(),
	               HISTORY_FILE)) {
		fflush(stdout);
		fprintf(stderr, "%s: %s: the history's path is too long (no record is added)\n",
		        PROGRAM, store_dir());
		p->history_path[0] = '\0';
	}
	history_scan(p->history_path, &p->scan);
	report_history(PROGRAM, p->history_path, &p->scan);
	history_begin_pass(&p->scan, slot_table, &p->record);
}

HistoryRecord *publish_events(Publication *p)
{
	return p->dir ? &p->record : nullptr;
}

static void write_all(Publication *p)
{
	BulletinFacts facts;
	bulletin_facts(&facts, store_dir(), &current_game, slot_table, &p->scan);
	write_bulletins(PROGRAM, p->dir, &facts);
}

void publish_saved(Publication *p)
{
	if (!p->dir)
		return;
	history_end_pass(slot_table, &p->record);
	char why[256];
	if (p->history_path[0] &&
	    !history_append(p->history_path, &p->scan, &p->record, why, sizeof why)) {
		fflush(stdout);
		fprintf(stderr, "%s: %s: %s (the pass's record was not added)\n", PROGRAM,
		        p->history_path, why);
	}
	// The bulletins show the pass whether or not the file took it.
	history_keep(&p->scan, &p->record);
	write_all(p);
}

void publish_package_done(Publication *p)
{
	if (p->dir)
		write_all(p);
}
