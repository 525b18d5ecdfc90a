// The four bulletins of the standings, built in one fixed buffer each and
// replaced whole; and the messages about a history that was not all read.
#include "bulletins.h"

#include "files.h"
#include "standings.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Room for the largest bulletin: the page with HISTORY_KEPT full records.
constexpr size_t BULLETIN_CAP = 512 * 1024;

// A checked writer into the bulletin buffer: text that does not fit makes
// the whole bulletin refused, never cut.
struct Out {
	char *buf;
	size_t cap;
	// Bytes written so far. It grows only in put, after the room was checked, so it never passes
	// cap and cap - len cannot wrap below zero.
	size_t len;
	// Once false it stays false for the rest of the bulletin. The builders therefore need not
	// check each write; write_bulletins looks at it once, at the end.
	bool fits;
};

// Text from the helpers below reaches the buffer here. After one refusal every later call does
// nothing, even for text that would still fit, so no bulletin has a gap in its middle. No NUL is
// stored: the file is written by length.
static void put(Out *o, const char *text, size_t n)
{
	// Comparing n with the room left, not len + n with cap, keeps the sum from overflowing. With
	// cap 524288 and len 524280, 8 bytes still fit and 9 are refused.
	if (!o->fits || n > o->cap - o->len) {
		o->fits = false;
		return;
	}
	memcpy(o->buf + o->len, text, n);
	o->len += n;
}

static void puts_(Out *o, const char *text)
{
	put(o, text, strlen(text));
}

// Declared apart from its body because GCC takes a trailing attribute on a declaration but not on
// a function definition.
static void putf(Out *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void putf(Out *o, const char *fmt, ...)
{
	// Limits what one call may format, not the bulletin. A longer result refuses the whole
	// bulletin, so long fixed text goes through puts_ and names through put_escaped.
	char text[STANDINGS_LINE_CAP * 2];
	va_list ap;
	va_start(ap, fmt);
	bool ok = vformat_text(text, sizeof text, fmt, ap);
	va_end(ap);
	if (!ok)
		o->fits = false;
	else
		puts_(o, text);
}

// Outside text as a bulletin shows it: a control byte would act on the
// reader's terminal, so it shows as '?'. Cut at cap - 1 bytes, which the
// callers size for the whole text.
static void shown_text(const char *text, char *out, size_t cap)
{
	size_t i = 0;
	// The bound keeps one byte for the NUL, so cap must be at least 1. With cap 4, "abcdef"
	// becomes "abc".
	for (; text[i] && i + 1 < cap; i++) {
		// Where char is signed, a CP437 byte from 0x80 up would be negative, pass the test for
		// less than 0x20 and show as '?'.
		unsigned char c = (unsigned char)text[i];
		out[i] = c < 0x20 || c == 0x7f ? '?' : (char)c;
	}
	out[i] = '\0';
}

static void shown_name(const char *name, char out[NAME_SIZE + 1])
{
	shown_text(name, out, NAME_SIZE + 1);
}

// The game's name: the last component of its directory.
static const char *game_name(const BulletinFacts *f)
{
	// A directory given with a final separator has an empty last component; the whole path is
	// shown then, so the name is not blank.
	const char *base = base_name(f->game);
	return base[0] ? base : f->game;
}

// --- The standings screen, as the door draws it ---

enum ScreenMode { SCREEN_ANSI, SCREEN_PLAIN };

// One line of the door's colour bytes and text, with CR LF.
static void screen_line(Out *o, const char *text, ScreenMode mode)
{
	for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
		// A byte that has a colour is never copied itself: it becomes an escape sequence in ANSI
		// mode and vanishes in plain mode. All other bytes pass unchanged, so the text stays
		// CP437.
		const DoorColour *colour = door_colour(*p);
		if (!colour)
			put(o, (const char *)p, 1);
		else if (mode == SCREEN_ANSI)
			puts_(o, colour->ansi);
	}
	puts_(o, "\r\n");
}

static int active_races(const RaceSlot *slots)
{
	// Slots count from 1, as do race_names and the loops that write the tables; element 0 is not
	// looked at.
	int n = 0;
	for (int k = 1; k <= RACE_COUNT; k++)
		if (!slot_is_free(&slots[k]))
			n++;
	return n;
}

// Builds both standings.ans and standings.asc. They share every line and differ only in what
// becomes of the colour bytes, so a change to the layout reaches both.
static void screen(Out *o, const BulletinFacts *f, ScreenMode mode)
{
	char line[STANDINGS_LINE_CAP * 2];
	char game[PATH_CAP];
	shown_text(game_name(f), game, sizeof game);
	// format_text leaves the line empty when the text does not fit, so the failure must be noted
	// or a blank heading would be written. A hex escape takes in every hex digit after it: "\x03Z"
	// ends at the Z, but a text starting with A to F would need a split literal.
	if (!format_text(line, sizeof line,
	                 "\x03ZENTARA standings: \x07%s - last host run %s - %d active races", game,
	                 f->last_host_run[0] ? f->last_host_run : "none yet",
	                 active_races(f->slots)))
		o->fits = false;
	screen_line(o, line, mode);
	screen_line(o, "", mode);
	screen_line(o, STANDINGS_HEAD, mode);
	screen_line(o, STANDINGS_RULE, mode);
	for (int k = 1; k <= RACE_COUNT; k++) {
		char raw[NAME_SIZE + 1], name[NAME_SIZE + 1];
		copy_name(raw, f->slots[k].player_name);
		// Must come before the row is built: a control byte left in a player's name would be taken
		// by screen_line for a colour.
		shown_name(raw, name);
		if (!standings_row(line, sizeof line, k, &f->slots[k], name))
			o->fits = false;
		screen_line(o, line, mode);
	}
	screen_line(o, STANDINGS_RULE, mode);
	char note[STANDINGS_LINE_CAP];
	standings_note_clt(note, sizeof note, f->game_record->max_lost_turns);
	// A one-character string with the colour in which the notes begin. screen_line resets nothing
	// at a line's end, so a colour lasts until the next one.
	const char start[2] = {(char)DOOR_PLAIN_COLOUR, '\0'};
	format_text(line, sizeof line, "%s%s", start, STANDINGS_NOTE_RST);
	screen_line(o, line, mode);
	screen_line(o, STANDINGS_NOTE_TRN, mode);
	screen_line(o, note, mode);
	// Puts the reader's terminal back to its normal colours; the plain screen holds no escape
	// sequence to undo.
	if (mode == SCREEN_ANSI)
		puts_(o, "\x1b[0m");
}

// --- Text for the page and the JSON: CP437 bytes as UTF-8 ---

// The characters of CP437's bytes 0x80 to 0xFF.
static const unsigned short cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes one to three bytes, enough for codes up to 0xFFFF, which covers the whole table above.
// 0x00E9 gives C3 A9 and 0x2588 gives E2 96 88. The shifts bind tighter than & and |, so they need
// no brackets.
static void put_utf8(Out *o, unsigned code)
{
	char b[3];
	if (code < 0x80) {
		b[0] = (char)code;
		put(o, b, 1);
	} else if (code < 0x800) {
		b[0] = (char)(0xC0 | code >> 6);
		b[1] = (char)(0x80 | (code & 0x3F));
		put(o, b, 2);
	} else {
		b[0] = (char)(0xE0 | code >> 12);
		b[1] = (char)(0x80 | (code >> 6 & 0x3F));
		b[2] = (char)(0x80 | (code & 0x3F));
		put(o, b, 3);
	}
}

enum Escape { FOR_HTML, FOR_JSON };

// Outside text (CP437) as HTML text or as the inside of a JSON string.
static void put_escaped(Out *o, const char *text, Escape how)
{
	for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
		unsigned c = *p;
		// Tested first because high bytes are treated alike in both formats. Subtracting 0x80
		// gives an index from 0 to 127, just the table's size.
		if (c >= 0x80) {
			put_utf8(o, cp437_high[c - 0x80]);
		} else if (how == FOR_HTML) {
			if (c == '<')
				puts_(o, "&lt;");
			else if (c == '>')
				puts_(o, "&gt;");
			else if (c == '&')
				puts_(o, "&amp;");
			else if (c == '"')
				puts_(o, "&quot;");
			else if (c == '\'')
				puts_(o, "&#39;");
			else if (c < 0x20 || c == 0x7f)
				puts_(o, "?");
			else
				put_utf8(o, c);
		} else {
			if (c == '"' || c == '\\') {
				char b[2] = {'\\', (char)c};
				put(o, b, 2);
			} else if (c < 0x20 || c == 0x7f) {
				putf(o, "\\u%04x", c);
			} else {
				put_utf8(o, c);
			}
		}
	}
}

// --- History texts ---

static void event_text(Out *o, const HistoryEvent *e)
{
	// Only the name is escaped. The race name goes out as it is, so race_names must hold no
	// markup, and the event's slot must be a valid index into it.
	put_escaped(o, e->name, FOR_HTML);
	const char *race = race_names[e->slot];
	switch (e->kind) {
	case EVENT_JOINED:
		putf(o, " joined as %s.", race);
		break;
	case EVENT_RESIGNED:
		putf(o, " left %s.", race);
		break;
	case EVENT_MISSED:
		putf(o, " (%s) sent no turn: %d missed in a row.", race, e->number);
		break;
	case EVENT_ERASED_NEW:
		putf(o, " (%s) was erased: a new player who sent no turn file.", race);
		break;
	case EVENT_ERASED_LOST:
		putf(o, " (%s) was erased: more than %d turns missed in a row.", race, e->number);
		break;
	// No sentence belongs to this value. Naming it, with no default case, lets the compiler warn
	// when a new kind of event has no text here.
	case EVENT_KINDS:
		break;
	}
}

static void html_history(Out *o, const HistoryScan *h)
{
	puts_(o, "<h2>The last turns</h2>\n");
	if (!h || h->kept == 0) {
		puts_(o, "<p>Nothing has been noted yet.</p>\n");
		return;
	}
	puts_(o, "<ul class=\"history\">\n");
	// Runs from the last record kept to the first, the same order as json_history.
	for (int i = h->kept - 1; i >= 0; i--) {
		const HistoryRecord *r = &h->recent[i];
		// Cuts the time by position: characters 0 to 9 are the date, number 10 is skipped, and 11
		// to 18 are the time of day. The full text stays in the datetime attribute.
		putf(o, "<li><time datetime=\"%s\">%.10s %.8s UTC</time> ", r->time, r->time,
		     r->time + 11);
		if (r->kind == HISTORY_PASS)
			putf(o, "<b class=\"c3\">Turn run</b>: %d active races.", r->active);
		else
			puts_(o, "<b class=\"c4\">At the door</b>:");
		if (r->event_count == 0)
			puts_(o, " Nobody joined, left, missed a turn or was erased.");
		// A lone event at the door continues its line. A turn run gets a nested list even for one
		// event, because its line already ends in a full sentence.
		if (r->kind == HISTORY_DOOR && r->event_count == 1) {
			puts_(o, " ");
			event_text(o, &r->events[0]);
		} else if (r->event_count > 0) {
			puts_(o, "\n<ul>\n");
			for (int j = 0; j < r->event_count; j++) {
				puts_(o, "<li>");
				event_text(o, &r->events[j]);
				puts_(o, "</li>\n");
			}
			puts_(o, "</ul>");
		}
		puts_(o, "</li>\n");
	}
	puts_(o, "</ul>\n");
}

// --- The page ---

static void html_colours(Out *o)
{
	// The class name is the colour byte in hex, so 0x0e would become ".ce". The markup below uses
	// c2, c3, c4, c6 and c7 by number and depends on these rules.
	for (int c = 0; c < 0x20; c++) {
		const DoorColour *colour = door_colour((unsigned char)c);
		if (colour)
			putf(o, ".c%x{color:%s%s}\n", c, colour->css,
			     colour->bold ? ";font-weight:bold" : "");
	}
}

static void html_page(Out *o, const BulletinFacts *f)
{
	puts_(o, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
	         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
	         "<title>ZENTARA standings: ");
	put_escaped(o, game_name(f), FOR_HTML);
	puts_(o, "</title>\n<style>\n"
	         "body{background:#000;color:#aaaaaa;margin:0;padding:1em;"
	         "font-family:\"DejaVu Sans Mono\",\"Liberation Mono\",monospace;line-height:1.4}\n"
	         "h1{font-size:1.3em;margin:0 0 .3em}\nh2{font-size:1.1em;color:#ffff55;"
	         "margin:1.2em 0 .4em}\n"
	         ".scroll{overflow-x:auto}\n"
	         "table{border-collapse:collapse;border-top:2px solid #00aa00;"
	         "border-bottom:2px solid #00aa00}\n"
	         "th,td{padding:.15em .7em;text-align:left;white-space:nowrap}\n"
	         "th{border-bottom:2px solid #00aa00}\ntd.n,th.n{text-align:right}\n"
	         "ul.history{list-style:none;padding-left:0}\nul.history ul{padding-left:1.6em}\n"
	         "ul.history li{margin:.2em 0}\n"
	         "time{color:#00aaaa}\n"
	         "@media (max-width:40em){body{padding:.4em;font-size:90%}"
	         "th,td{padding:.15em .3em}}\n");
	// Has to run while the style element is still open; the next text closes it.
	html_colours(o);
	puts_(o, "</style>\n</head>\n<body>\n<h1 class=\"c3\">ZENTARA standings</h1>\n"
	         "<p class=\"c7\">Game <b>");
	put_escaped(o, game_name(f), FOR_HTML);
	puts_(o, "</b> &middot; last host run <b>");
	put_escaped(o, f->last_host_run[0] ? f->last_host_run : "none yet", FOR_HTML);
	putf(o, "</b> &middot; <b>%d</b> active races</p>\n", active_races(f->slots));
	puts_(o, "<div class=\"scroll\">\n<table>\n<thead><tr><th class=\"c7\" scope=\"col\">"
	         "Race</th><th class=\"c7\" scope=\"col\">User</th><th class=\"c7 n\" "
	         "scope=\"col\">RST's</th><th class=\"c7 n\" scope=\"col\">TRN's</th>"
	         "<th class=\"c7 n\" scope=\"col\">CLT</th></tr></thead>\n<tbody>\n");
	for (int k = 1; k <= RACE_COUNT; k++) {
		const RaceSlot *s = &f->slots[k];
		char name[NAME_SIZE + 1];
		copy_name(name, s->player_name);
		bool is_free = slot_is_free(s);
		// The user cell of a free slot takes colour 4, a taken one colour 7. Both are below 10, so
		// %d here matches the hex class names.
		putf(o, "<tr><td class=\"c6\">%s</td><td class=\"c%d\">", race_names[k],
		     is_free ? 4 : 7);
		put_escaped(o, name, FOR_HTML);
		putf(o,
		     "</td><td class=\"c4 n\">%d</td><td class=\"c4 n\">%d</td>"
		     "<td class=\"c4 n\">%d</td></tr>\n",
		     get_i16(s->rst_count), get_i16(s->trn_count), get_i16(s->lost_turns));
	}
	char note[STANDINGS_LINE_CAP];
	standings_note_clt(note, sizeof note, f->game_record->max_lost_turns);
	puts_(o, "</tbody>\n</table>\n</div>\n<p class=\"c7\">RST's: result files downloaded. "
	         "TRN's: turn files uploaded. CLT: consecutive lost turns");
	putf(o, " (a player with more than %d is erased).</p>\n", f->game_record->max_lost_turns);
	html_history(o, f->history);
	putf(o, "<p class=\"c2\">Written %.10s %.8s UTC.</p>\n</body>\n</html>\n", f->generated,
	     f->generated + 11);
}

// --- The JSON ---

static void json_string(Out *o, const char *text)
{
	puts_(o, "\"");
	put_escaped(o, text, FOR_JSON);
	puts_(o, "\"");
}

static void json_history(Out *o, const HistoryScan *h)
{
	puts_(o, "  \"history\": [");
	// Without a scan the index starts at -1, so the body, which reads through the pointer, is not
	// entered. The comma goes before each record but the first one written.
	for (int i = h ? h->kept - 1 : -1; i >= 0; i--) {
		const HistoryRecord *r = &h->recent[i];
		putf(o, "%s\n    {\"kind\": \"%s\", \"time\": \"%s\"", i == h->kept - 1 ? "" : ",",
		     r->kind == HISTORY_PASS ? "pass" : "door", r->time);
		if (r->kind == HISTORY_PASS)
			putf(o, ", \"active_races\": %d", r->active);
		puts_(o, ", \"events\": [");
		for (int j = 0; j < r->event_count; j++) {
			const HistoryEvent *e = &r->events[j];
			putf(o,
			     "%s{\"event\": \"%s\", \"slot\": %d, \"race\": \"%s\", \"player\": ",
			     j ? ", " : "", history_event_word(e->kind), e->slot,
			     race_names[e->slot]);
			json_string(o, e->name);
			putf(o, ", \"number\": %d}", e->number);
		}
		puts_(o, "]}");
	}
	// With records the closing bracket gets its own line; otherwise it follows the opening one
	// directly, as an empty array. No comma follows, since history is the last member of the
	// object.
	puts_(o, h && h->kept ? "\n  ]\n" : "]\n");
}

static void json_file(Out *o, const BulletinFacts *f)
{
	puts_(o, "{\n  \"format\": \"zentara-standings 1\",\n  \"game\": ");
	json_string(o, game_name(f));
	puts_(o, ",\n  \"game_directory\": ");
	json_string(o, f->game);
	putf(o, ",\n  \"generated\": \"%s\",\n  \"last_host_run\": ", f->generated);
	// An unknown host run is written as null, not as an empty string or the "none yet" of the
	// other bulletins, so a program can test for it.
	if (f->last_host_run[0])
		json_string(o, f->last_host_run);
	else
		puts_(o, "null");
	const GameRecord *g = f->game_record;
	putf(o,
	     ",\n  \"started\": %s,\n  \"min_players\": %d,\n  \"max_lost_turns\": %d,\n"
	     "  \"active_races\": %d,\n  \"races\": [",
	     g->started ? "true" : "false", g->min_players, g->max_lost_turns,
	     active_races(f->slots));
	for (int k = 1; k <= RACE_COUNT; k++) {
		const RaceSlot *s = &f->slots[k];
		char name[NAME_SIZE + 1];
		copy_name(name, s->player_name);
		// The letter follows from the slot: slot 1 is A, slot 2 is B, and slot 11 is K.
		putf(o, "%s\n    {\"slot\": %d, \"letter\": \"%c\", \"race\": \"%s\", \"player\": ",
		     k > 1 ? "," : "", k, 'A' + k - 1, race_names[k]);
		json_string(o, name);
		putf(o, ", \"free\": %s, \"rst\": %d, \"trn\": %d, \"clt\": %d}",
		     slot_is_free(s) ? "true" : "false", get_i16(s->rst_count),
		     get_i16(s->trn_count), get_i16(s->lost_turns));
	}
	puts_(o, "\n  ],\n");
	json_history(o, f->history);
	puts_(o, "}\n");
}

// --- Writing ---

void bulletin_facts(BulletinFacts *facts, const char *game_dir, const GameRecord *game,
                    const RaceSlot *slots, const HistoryScan *history)
{
	// Clearing first makes last_host_run an empty string on each early return below. The
	// directory, records and history are kept as pointers, so they must outlive facts.
	memset(facts, 0, sizeof *facts);
	facts->game = game_dir;
	facts->game_record = game;
	facts->slots = slots;
	facts->history = history;
	// Set before the host's timestamp is read, because a missing or unusable one ends the function
	// early.
	history_now(facts->generated);
	char path[PATH_CAP], stamp[TIMESTAMP_SIZE];
	if (!join_path(path, sizeof path, game_dir, LAST_TURN_FILE) ||
	    read_block(path, stamp, sizeof stamp) != (long)sizeof stamp)
		return;
	// Only a printable timestamp is shown; anything else is no host run.
	for (char c : stamp)
		if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7f)
			return;
	// The timestamp in the file carries no NUL; the field has one byte more than the stamp to take
	// it.
	memcpy(facts->last_host_run, stamp, sizeof stamp);
	facts->last_host_run[TIMESTAMP_SIZE] = '\0';
}

enum BulletinKind { BULLETIN_ANS, BULLETIN_ASC, BULLETIN_HTML, BULLETIN_JSON };

// Indexed by BulletinKind, so both lists must keep the same order.
static const char *const bulletin_names[] = {"standings.ans", "standings.asc", "standings.html",
                                             "standings.json"};

int write_bulletins(const char *program, const char *dir, const BulletinFacts *facts)
{
	// Static because half a megabyte is much for a stack. The four bulletins use it in turn, each
	// written out before the next begins, so two calls must not run at once.
	static char buf[BULLETIN_CAP];
	int failed = 0;
	for (int b = BULLETIN_ANS; b <= BULLETIN_JSON; b++) {
		// A fresh writer for each bulletin: one that grew too long does not spoil those after it.
		Out o = {buf, sizeof buf, 0, true};
		if (b == BULLETIN_ANS)
			screen(&o, facts, SCREEN_ANSI);
		else if (b == BULLETIN_ASC)
			screen(&o, facts, SCREEN_PLAIN);
		else if (b == BULLETIN_HTML)
			html_page(&o, facts);
		else
			json_file(&o, facts);
		char path[PATH_CAP];
		const char *why = nullptr;
		// The path is held 10 bytes short of PATH_CAP, leaving room for the suffix of the
		// temporary file that replace_file makes beside it.
		if (!join_path(path, sizeof path - TEMP_SUFFIX_SIZE, dir, bulletin_names[b])) {
			// A failed join leaves path empty, so the bare file name is put there for the message.
			format_text(path, sizeof path, "%s", bulletin_names[b]);
			why = "the bulletin directory's path is too long";
		} else if (!o.fits) {
			// Tested before replace_file, so a bulletin that did not fit leaves the old file in
			// place.
			why = "the bulletin is too long";
		} else if (!replace_file(path, buf, o.len)) {
			// The reason is fetched at once, before the flush and the print below can change
			// errno.
			why = strerror(errno);
		}
		if (why) {
			// Sends out earlier normal output first, so that the message keeps its place when both
			// streams go to one terminal or log.
			fflush(stdout);
			fprintf(stderr, "%s: %s: %s (the bulletin was not written)\n", program,
			        path, why);
			failed++;
		}
	}
	return failed;
}

bool history_problem(const char *path, const HistoryScan *scan, char *buf, size_t cap)
{
	// The state is judged before the damage count, and only one problem is told. Each branch
	// returns format_text's result, so false can also mean that the text did not fit buf.
	if (scan->state == HISTORY_FOREIGN)
		return format_text(buf, cap,
		                   "%s: not a history file of this system (its first line is not "
		                   "\"" HISTORY_MAGIC "\"): left out, and nothing is added to it",
		                   path);
	if (scan->state == HISTORY_FAILED)
		return format_text(buf, cap, "%s: cannot be read: %s", path, strerror(scan->error));
	if (scan->damaged == 1)
		return format_text(buf, cap, "%s: line %ld is damaged and was left out", path,
		                   scan->first_damaged_line);
	if (scan->damaged > 1)
		return format_text(buf, cap,
		                   "%s: %ld damaged lines were left out (the first is line %ld)",
		                   path, scan->damaged, scan->first_damaged_line);
	return false;
}

void report_history(const char *program, const char *path, const HistoryScan *scan)
{
	// Room for the longest path and the sentence around it.
	char text[PATH_CAP + 256];
	if (!history_problem(path, scan, text, sizeof text))
		return;
	fflush(stdout);
	fprintf(stderr, "%s: %s\n", program, text);
}
