// The door's records in the game's history: a join or a resignation, added
// under the game lock right after player.dat is saved. The history is kept
// only where the sysop set bulletins up, which made the file; without it
// the door writes nothing. A fault is logged and never stops the action.
#include "door.h"

#include "../common/bulletins.h"
#include "../common/store.h"

void note_door_event(HistoryEventKind kind, int k)
{
	char path[PATH_CAP];
	if (!join_path(path, sizeof path, store_dir(), HISTORY_FILE))
		return;
	static HistoryScan scan;
	history_scan(path, &scan);
	if (scan.state == HISTORY_MISSING)
		return;
	char problem[PATH_CAP + 256];
	if (history_problem(path, &scan, problem, sizeof problem))
		host_log(0, "%s", problem);
	static HistoryRecord record;
	history_door_record(kind, k, caller_name(), &record);
	char why[256];
	if (!history_append(path, &scan, &record, why, sizeof why))
		host_log(0, "Cannot add to %s: %s", path, why);
}
