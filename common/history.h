// The game's history: an append-only text file in the game directory, one
// line per record, kept only where the sysop set bulletins up. A turn pass
// appends a "pass" record (the roster after the pass and its events), the
// door a "door" record for each join and resignation. The format is in the
// README ("The game's history").
#ifndef COMMON_HISTORY_H
#define COMMON_HISTORY_H

#include "records.h"

#include <cstddef>

#define HISTORY_FILE "history.txt"
#define HISTORY_MAGIC "zentara-history 1"

// "YYYY-MM-DDTHH:MM:SSZ" and its NUL.
constexpr size_t HISTORY_TIME_SIZE = 21;
// The longest line a reader takes; a longer one is damaged.
constexpr size_t HISTORY_LINE_CAP = 8192;
// Per slot a pass can note: resigned, joined, missed, erased.
constexpr int HISTORY_EVENTS_MAX = 4 * RACE_COUNT;
// The newest records a scan keeps for the bulletins.
constexpr int HISTORY_KEPT = 12;

enum HistoryEventKind {
	EVENT_JOINED,
	EVENT_RESIGNED,
	EVENT_MISSED,      // number: missed turns in a row now
	EVENT_ERASED_NEW,  // a new player sent no turn file
	EVENT_ERASED_LOST, // number: the game's max_lost_turns
	EVENT_KINDS
};

struct HistoryEvent {
	HistoryEventKind kind;
	int slot;
	int number;
	char name[NAME_SIZE + 1];
};

struct HistorySlot {
	char name[NAME_SIZE + 1];
	int rst, trn, clt;
};

enum HistoryKind { HISTORY_PASS, HISTORY_DOOR };

struct HistoryRecord {
	HistoryKind kind;
	char time[HISTORY_TIME_SIZE];
	int active;                        // pass only
	HistorySlot slots[RACE_COUNT + 1]; // pass only; entry 0 unused
	int event_count;
	HistoryEvent events[HISTORY_EVENTS_MAX];
};

enum HistoryState {
	HISTORY_MISSING, // no file, or an empty one
	HISTORY_OK,
	HISTORY_FOREIGN, // its first line is not HISTORY_MAGIC: never read on or written
	HISTORY_FAILED,  // it cannot be read: errno tells why
};

// What a scan of the file found: the last pass record, the newest records
// (oldest first), and how many lines were left out as damaged.
struct HistoryScan {
	HistoryState state;
	int error; // HISTORY_FAILED: the errno of the failure
	bool ends_in_line_end;
	long damaged;
	long first_damaged_line;
	bool has_pass;
	HistoryRecord last_pass;
	// The door's joins since the last pass: the name per slot, or "".
	char joined_since[RACE_COUNT + 1][NAME_SIZE + 1];
	int kept;
	HistoryRecord recent[HISTORY_KEPT];
};

// The text a reader shows for kind, e.g. "joined"; the file's word for it.
const char *history_event_word(HistoryEventKind kind);

// The clock's time now, in the history's form.
void history_now(char out[HISTORY_TIME_SIZE]);

// Reads path into scan. Damaged lines are counted and left out.
void history_scan(const char *path, HistoryScan *scan);
// Notes r in scan as the newest record, as if read after the others.
void history_keep(HistoryScan *scan, const HistoryRecord *r);

// Adds an event to r; false when r holds HISTORY_EVENTS_MAX already.
bool history_add_event(HistoryRecord *r, HistoryEventKind kind, int slot, const char *name,
                       int number);
// A pass record in two steps. history_begin_pass starts r at the pass's
// time with the joins and resignations since the last pass: the holders of
// before (slots 1 to 11, as loaded) against those the last pass record left,
// or, without one, the door's joins since the file began. The pass then adds
// its own events; history_end_pass notes the roster it saved.
void history_begin_pass(const HistoryScan *scan, const RaceSlot before[RACE_COUNT + 1],
                        HistoryRecord *r);
void history_end_pass(const RaceSlot after[RACE_COUNT + 1], HistoryRecord *r);
// A door record of one event, at the time now.
void history_door_record(HistoryEventKind kind, int slot, const char *name, HistoryRecord *r);

// Appends r to path as one whole line, or nothing (the file is cut back);
// the first line of a new file is HISTORY_MAGIC. Refused for a file that
// scan found foreign or unreadable. False: why tells the reason.
bool history_append(const char *path, const HistoryScan *scan, const HistoryRecord *r, char *why,
                    size_t why_cap);

// The record as its line, without the line end. False when it does not fit.
bool history_line(const HistoryRecord *r, char *buf, size_t cap);
// Reads one line (no line end) into r; false when it is damaged.
bool history_parse(const char *line, HistoryRecord *r);

#endif
