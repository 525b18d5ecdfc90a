// The history file: its line format, the scan that reads it back, the
// records of a pass and of the door, and the whole-line append.
#include "history.h"

#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Turns history records into text lines and back, and keeps the running view of the file that a
// new record is built on. history_scan splits the file into lines, history_parse decodes each one
// after the first, and history_keep folds the result into a HistoryScan. A pass record is started
// by history_begin_pass from that scan and completed by history_end_pass, while
// history_door_record builds a door record in one step. history_append then encodes the record
// with history_line and writes it, using the scan to decide what must come before it. Writer and
// reader share event_words and plain_byte, so a change to either alters both directions at once.
static const char *const event_words[EVENT_KINDS] = {"joined", "resigned", "missed", "erased-new",
                                                     "erased-lost"};

const char *history_event_word(HistoryEventKind kind)
{
	// The kind indexes the table directly, so it must be below EVENT_KINDS, and the words must
	// stand in the order of the enum. Changing a word makes lines already written with it
	// unreadable to take_event.
	return event_words[kind];
}

void history_now(char out[HISTORY_TIME_SIZE])
{
	time_t now = time(nullptr);
	const struct tm *utc = gmtime(&now);
	// The text takes 20 characters and its NUL, exactly HISTORY_TIME_SIZE. When the clock cannot
	// be shown in that room, the fallback still has the shape valid_time asks for, so the record
	// can be read back.
	if (!utc || strftime(out, HISTORY_TIME_SIZE, "%Y-%m-%dT%H:%M:%SZ", utc) == 0)
		format_text(out, HISTORY_TIME_SIZE, "1970-01-01T00:00:00Z");
}

// --- The line format ---

// A checked writer into one line buffer.
struct LineOut {
	// Once a byte has been refused, len stays put and fits stays false, so callers can write a
	// whole line and test fits once at the end.
	char *buf;
	size_t cap;
	size_t len;
	bool fits;
};

static void put_byte(LineOut *out, char c)
{
	// One byte is kept back for the NUL: with cap 4, three bytes go in and the fourth is refused.
	// A cap of 0 writes nothing.
	if (out->len + 1 >= out->cap) {
		out->fits = false;
		return;
	}
	out->buf[out->len++] = c;
	out->buf[out->len] = '\0';
}

static void put_text(LineOut *out, const char *text)
{
	for (const char *p = text; *p; p++)
		put_byte(out, *p);
}

static void put_number(LineOut *out, int n)
{
	char digits[16];
	format_text(digits, sizeof digits, "%d", n);
	put_text(out, digits);
}

static bool plain_byte(unsigned char c)
{
	// Space and '/' end fields and '%' starts an escape, so none of them may stand bare in a name.
	return c > 0x20 && c < 0x7f && c != '%' && c != '/';
}

// A name: printable ASCII as it is, every other byte, '%' and '/' as %XX.
static void put_name(LineOut *out, const char *name)
{
	static const char hex[] = "0123456789ABCDEF";
	for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
		if (plain_byte(*p)) {
			put_byte(out, (char)*p);
			continue;
		}
		// A space becomes %20 and '/' becomes %2F: 0x2F gives 2 from the high half and 15, the
		// letter F, from the low one. The digits must be capitals, as hex_value takes no others.
		put_byte(out, '%');
		put_byte(out, hex[*p >> 4]);
		put_byte(out, hex[*p & 15]);
	}
}

static void put_event(LineOut *out, const HistoryEvent *e)
{
	// The leading space parts the event from whatever stands before it, so the line never ends in
	// a space. An event reads like " joined/3/Ann/0".
	put_byte(out, ' ');
	put_text(out, event_words[e->kind]);
	put_byte(out, '/');
	put_number(out, e->slot);
	put_byte(out, '/');
	put_name(out, e->name);
	put_byte(out, '/');
	put_number(out, e->number);
}

bool history_line(const HistoryRecord *r, char *buf, size_t cap)
{
	LineOut out = {buf, cap, 0, cap > 0};
	if (cap > 0)
		buf[0] = '\0';
	put_text(&out, r->kind == HISTORY_PASS ? "pass " : "door ");
	put_text(&out, r->time);
	if (r->kind == HISTORY_PASS) {
		put_byte(&out, ' ');
		put_number(&out, r->active);
		// Every slot is written, free ones too, because history_parse expects exactly RACE_COUNT
		// of them before the first event.
		for (int k = 1; k <= RACE_COUNT; k++) {
			const HistorySlot *s = &r->slots[k];
			put_byte(&out, ' ');
			put_name(&out, s->name);
			put_byte(&out, '/');
			put_number(&out, s->rst);
			put_byte(&out, '/');
			put_number(&out, s->trn);
			put_byte(&out, '/');
			put_number(&out, s->clt);
		}
	}
	for (int i = 0; i < r->event_count; i++)
		put_event(&out, &r->events[i]);
	// A partly written line is emptied, so a caller that ignores the result does not get a cut
	// record.
	if (!out.fits && cap > 0)
		buf[0] = '\0';
	return out.fits;
}

// The reader: each field ends at a space, a '/' or the end of the line.
struct LineIn {
	const char *p;
};

// The end of a field of n bytes: a field is never empty, and ends with end
// (a space, a '/' or the end of the line), which is passed.
static bool end_field(LineIn *in, size_t n, char end)
{
	if (n == 0 || *in->p != end)
		return false;
	// At the end of the line the pointer stays on the NUL, so a further field is found empty and
	// refused instead of being read past the end.
	if (*in->p)
		in->p++;
	return true;
}

static bool take_word(LineIn *in, char *out, size_t cap, char end)
{
	size_t n = 0;
	while (*in->p && *in->p != ' ' && *in->p != '/') {
		// A word that does not fit is refused, not shortened; cap counts the NUL.
		if (n + 1 >= cap)
			return false;
		out[n++] = *in->p++;
	}
	out[n] = '\0';
	return end_field(in, n, end);
}

static bool take_number(LineIn *in, int low, int high, int *out, char end)
{
	// At most seven characters get in, enough for "-32768" and too few to overflow strtol.
	char digits[8];
	if (!take_word(in, digits, sizeof digits, end))
		return false;
	// One minus sign may lead, and at least one digit must follow it; "+5" and "-" are refused.
	const char *d = digits[0] == '-' ? digits + 1 : digits;
	if (*d == '\0')
		return false;
	for (const char *p = d; *p; p++)
		if (*p < '0' || *p > '9')
			return false;
	long v = strtol(digits, nullptr, 10);
	if (v < low || v > high)
		return false;
	*out = (int)v;
	return true;
}

static int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

static bool take_name(LineIn *in, char out[NAME_SIZE + 1], char end)
{
	size_t n = 0;
	while (*in->p && *in->p != ' ' && *in->p != '/') {
		int c = (unsigned char)*in->p;
		if (c == '%') {
			int hi = hex_value(in->p[1]);
			// The second digit is looked at only when the first is valid, so a '%' just before the
			// end of the line does not lead past the NUL.
			int lo = hi < 0 ? -1 : hex_value(in->p[2]);
			if (lo < 0)
				return false;
			// For "%2F" this is 2 << 4 | 15, which is 47, the '/'.
			c = hi << 4 | lo;
			// The encoder writes a plain byte as it is; a NUL ends no name.
			if (c == 0 || plain_byte((unsigned char)c))
				return false;
			in->p += 3;
		} else if (!plain_byte((unsigned char)c)) {
			return false;
		} else {
			in->p++;
		}
		// The limit counts decoded bytes, so an escape of three characters uses one place, and the
		// last byte of out is left for the NUL.
		if (n >= NAME_SIZE)
			return false;
		out[n++] = (char)c;
	}
	out[n] = '\0';
	return end_field(in, n, end);
}

static bool valid_time(const char *t)
{
	// Only the shape is checked, digit for each 'd' and the rest literally; a month of 99 would
	// pass.
	static const char shape[] = "dddd-dd-ddTdd:dd:ddZ";
	if (strlen(t) != sizeof shape - 1)
		return false;
	for (size_t i = 0; shape[i]; i++)
		if (shape[i] == 'd' ? t[i] < '0' || t[i] > '9' : t[i] != shape[i])
			return false;
	return true;
}

static bool take_event(LineIn *in, HistoryRecord *r)
{
	char word[16];
	if (r->event_count >= HISTORY_EVENTS_MAX || !take_word(in, word, sizeof word, '/'))
		return false;
	HistoryEvent *e = &r->events[r->event_count];
	int kind = 0;
	while (kind < EVENT_KINDS && strcmp(word, event_words[kind]) != 0)
		kind++;
	if (kind == EVENT_KINDS)
		return false;
	e->kind = (HistoryEventKind)kind;
	if (!take_number(in, 1, RACE_COUNT, &e->slot, '/') || !take_name(in, e->name, '/'))
		return false;
	// The last field ends the line or is followed by one space.
	if (!take_number(in, -32768, 32767, &e->number, strchr(in->p, ' ') ? ' ' : '\0'))
		return false;
	// The event counts only after all its fields were read, so a failure leaves event_count as it
	// was.
	r->event_count++;
	return true;
}

bool history_parse(const char *line, HistoryRecord *r)
{
	memset(r, 0, sizeof *r);
	size_t length = strlen(line);
	// A trailing space has to be caught here: the last field would pass over it, the event loop
	// would see the end of the line, and the line would be accepted.
	if (length == 0 || line[length - 1] == ' ')
		return false;
	LineIn in = {line};
	char kind[8];
	if (!take_word(&in, kind, sizeof kind, ' '))
		return false;
	if (strcmp(kind, "pass") == 0)
		r->kind = HISTORY_PASS;
	else if (strcmp(kind, "door") == 0)
		r->kind = HISTORY_DOOR;
	else
		return false;
	// One byte more than a time needs, so that a time one character too long is read whole and
	// then refused by valid_time.
	char time_text[HISTORY_TIME_SIZE + 1];
	const char *rest = in.p;
	if (!take_word(&in, time_text, sizeof time_text, strchr(rest, ' ') ? ' ' : '\0') ||
	    !valid_time(time_text))
		return false;
	memcpy(r->time, time_text, HISTORY_TIME_SIZE);
	if (r->kind == HISTORY_PASS) {
		if (!take_number(&in, 0, RACE_COUNT, &r->active, ' '))
			return false;
		for (int k = 1; k <= RACE_COUNT; k++) {
			HistorySlot *s = &r->slots[k];
			// If a space is left, this slot must end at one; otherwise it must end the line. A
			// line with too few slots then fails on the next, empty name.
			char end = strchr(in.p, ' ') ? ' ' : '\0';
			if (!take_name(&in, s->name, '/') ||
			    !take_number(&in, -32768, 32767, &s->rst, '/') ||
			    !take_number(&in, -32768, 32767, &s->trn, '/') ||
			    !take_number(&in, -32768, 32767, &s->clt, end))
				return false;
		}
	}
	while (*in.p != '\0')
		if (!take_event(&in, r))
			return false;
	// A door record tells exactly one thing.
	return r->kind == HISTORY_PASS || r->event_count == 1;
}

// --- Records ---

bool history_add_event(HistoryRecord *r, HistoryEventKind kind, int slot, const char *name,
                       int number)
{
	if (r->event_count >= HISTORY_EVENTS_MAX)
		return false;
	HistoryEvent *e = &r->events[r->event_count++];
	e->kind = kind;
	e->slot = slot;
	e->number = number;
	// The name should be non-empty and at most NAME_SIZE bytes: format_text stores an empty string
	// for one that does not fit, and take_name refuses an empty field.
	format_text(e->name, sizeof e->name, "%s", name);
	return true;
}

static bool holder(const RaceSlot *s, char out[NAME_SIZE + 1])
{
	// out is filled even when the slot is not held. A slot with an empty name counts as not held.
	copy_name(out, s->player_name);
	return !slot_is_free(s) && out[0] != '\0';
}

void history_begin_pass(const HistoryScan *scan, const RaceSlot before[RACE_COUNT + 1],
                        HistoryRecord *r)
{
	memset(r, 0, sizeof *r);
	r->kind = HISTORY_PASS;
	history_now(r->time);
	for (int k = 1; k <= RACE_COUNT; k++) {
		char now[NAME_SIZE + 1];
		bool held = holder(&before[k], now);
		// Without an earlier roster to compare with, a holder is reported only if the door noted
		// that same name joining; players from before the file began give no event.
		if (!scan->has_pass) {
			if (held && strcmp(scan->joined_since[k], now) == 0)
				history_add_event(r, EVENT_JOINED, k, now, 0);
			continue;
		}
		const char *was = scan->last_pass.slots[k].name;
		bool was_held = strcmp(was, FREE_SLOT_NAME) != 0;
		// The same name in both rosters means no change. If slot 3 went from Ann to Bob, Ann's
		// resignation is added first and then Bob's join.
		if (held && strcmp(was, now) == 0)
			continue;
		if (was_held)
			history_add_event(r, EVENT_RESIGNED, k, was, 0);
		if (held)
			history_add_event(r, EVENT_JOINED, k, now, 0);
	}
}

void history_end_pass(const RaceSlot after[RACE_COUNT + 1], HistoryRecord *r)
{
	// Kind, time and events are left as history_begin_pass and the pass set them, so this must
	// come after history_begin_pass.
	r->active = 0;
	for (int k = 1; k <= RACE_COUNT; k++) {
		HistorySlot *s = &r->slots[k];
		char name[NAME_SIZE + 1];
		if (holder(&after[k], name))
			r->active++;
		copy_name(s->name, after[k].player_name);
		// An empty name (a damaged slot) is written as the free one's.
		if (s->name[0] == '\0')
			format_text(s->name, sizeof s->name, "%s", FREE_SLOT_NAME);
		s->rst = get_i16(after[k].rst_count);
		s->trn = get_i16(after[k].trn_count);
		s->clt = get_i16(after[k].lost_turns);
	}
}

void history_door_record(HistoryEventKind kind, int slot, const char *name, HistoryRecord *r)
{
	memset(r, 0, sizeof *r);
	r->kind = HISTORY_DOOR;
	history_now(r->time);
	history_add_event(r, kind, slot, name, 0);
}

// --- The scan ---

void history_keep(HistoryScan *scan, const HistoryRecord *r)
{
	// When all 12 places are taken, the oldest record drops out, the other 11 move down, and r
	// goes into the last place.
	if (scan->kept == HISTORY_KEPT) {
		memmove(&scan->recent[0], &scan->recent[1],
		        sizeof scan->recent[0] * (HISTORY_KEPT - 1));
		scan->kept--;
	}
	scan->recent[scan->kept++] = *r;
	if (r->kind == HISTORY_PASS) {
		scan->has_pass = true;
		scan->last_pass = *r;
		// The roster in last_pass now covers these joins, so the door's notes start afresh.
		memset(scan->joined_since, 0, sizeof scan->joined_since);
	} else if (r->events[0].kind == EVENT_JOINED) {
		// A door record must hold an event with a slot from 1 to RACE_COUNT, since both are used
		// unchecked; history_parse ensures this for lines read from the file.
		memcpy(scan->joined_since[r->events[0].slot], r->events[0].name, NAME_SIZE + 1);
	} else if (r->events[0].kind == EVENT_RESIGNED) {
		scan->joined_since[r->events[0].slot][0] = '\0';
	}
}

static void take_line(HistoryScan *scan, const char *line, long number, HistoryRecord *r)
{
	if (number == 1) {
		if (strcmp(line, HISTORY_MAGIC) != 0)
			scan->state = HISTORY_FOREIGN;
		return;
	}
	if (history_parse(line, r)) {
		history_keep(scan, r);
		return;
	}
	// The old value is tested, so only the first damaged line sets first_damaged_line while every
	// one is counted.
	if (scan->damaged++ == 0)
		scan->first_damaged_line = number;
}

void history_scan(const char *path, HistoryScan *scan)
{
	memset(scan, 0, sizeof *scan);
	// This stands until the first bytes arrive, so an empty file counts as missing and
	// history_append gives it its first line.
	scan->state = HISTORY_MISSING;
	scan->ends_in_line_end = true;
	HeldFile file;
	OpenResult opened = open_file(path, &file);
	if (opened == OPEN_MISSING)
		return;
	if (opened != OPEN_DONE) {
		scan->state = HISTORY_FAILED;
		scan->error = errno;
		return;
	}
	// Static buffers keep this much data off the stack, but two scans must not run at the same
	// time.
	static char block[65536];
	static char line[HISTORY_LINE_CAP];
	static HistoryRecord record;
	size_t length = 0;
	bool too_long = false;
	long number = 0;
	long got;
	bool any = false;
	while ((got = read_held(&file, block, sizeof block)) > 0) {
		any = true;
		scan->state = HISTORY_OK;
		for (long i = 0; i < got && scan->state == HISTORY_OK; i++) {
			char c = block[i];
			if (c != '\n') {
				if (length + 1 < sizeof line)
					line[length++] = c;
				else
					too_long = true;
				continue;
			}
			line[length] = '\0';
			number++;
			// A NUL inside a line, or a line too long, is damage.
			if (too_long || strlen(line) != length)
				line[0] = '\x7f';
			take_line(scan, line, number, &record);
			length = 0;
			too_long = false;
		}
		if (scan->state != HISTORY_OK)
			break;
	}
	// Saved before the close, which may change errno.
	int e = errno;
	close_held(&file);
	if (got == READ_FAILED) {
		scan->error = e;
		scan->state = HISTORY_FAILED;
		return;
	}
	if (!any || scan->state != HISTORY_OK)
		return;
	if (length > 0) {
		// A last line without its line end was cut short: never a record.
		scan->ends_in_line_end = false;
		number++;
		if (number == 1) {
			line[length] = '\0';
			if (strcmp(line, HISTORY_MAGIC) != 0)
				scan->state = HISTORY_FOREIGN;
		} else if (scan->damaged++ == 0) {
			scan->first_damaged_line = number;
		}
	}
}

// --- The append ---

bool history_append(const char *path, const HistoryScan *scan, const HistoryRecord *r, char *why,
                    size_t why_cap)
{
	if (scan->state == HISTORY_FOREIGN) {
		format_text(why, why_cap,
		            "not a history file of this system (its first line is not "
		            "\"" HISTORY_MAGIC "\"); left as it is");
		return false;
	}
	if (scan->state == HISTORY_FAILED) {
		format_text(why, why_cap, "cannot be read: %s", strerror(scan->error));
		return false;
	}
	static char text[HISTORY_LINE_CAP + sizeof HISTORY_MAGIC + 2];
	size_t n = 0;
	if (scan->state == HISTORY_MISSING) {
		// The sizeof counts the NUL of the 17-character text, so 18 bytes copy the text and its
		// line end without a NUL.
		memcpy(text, HISTORY_MAGIC "\n", sizeof HISTORY_MAGIC);
		n = sizeof HISTORY_MAGIC;
	} else if (!scan->ends_in_line_end) {
		// The cut line stays apart from this record.
		text[n++] = '\n';
	}
	if (!history_line(r, text + n, HISTORY_LINE_CAP - 1)) {
		format_text(why, why_cap, "the record is too long");
		return false;
	}
	n += strlen(text + n);
	text[n++] = '\n';
	// Any first line or line end needed goes out in the same call as the record. The scan must
	// match the file as it is now: reusing a HISTORY_MISSING scan for a second append would write
	// the first line again.
	if (!append_record(path, text, n)) {
		format_text(why, why_cap, "%s", strerror(errno));
		return false;
	}
	return true;
}
