// The standings as the door shows them: the column head, the rule, one row
// per race and the notes, as texts in the door's colour bytes; the race
// names; and the one map from those colour bytes to ANSI sequences and to
// the colours of the web page. The door's 'l' and the bulletins draw from
// here, so both show the same screen.
#ifndef COMMON_STANDINGS_H
#define COMMON_STANDINGS_H

#include "records.h"

#include <cstddef>

extern const char *const race_names[RACE_COUNT + 1];

// Room for any one standings line: a row with the longest name and counters.
constexpr size_t STANDINGS_LINE_CAP = 256;

// The texts carry no line end: the door ends them with "\n\r" (the notes
// with "\n"), the bulletins with CR LF.
extern const char STANDINGS_HEAD[];
extern const char STANDINGS_RULE[];
extern const char STANDINGS_NOTE_RST[];
extern const char STANDINGS_NOTE_TRN[];

// The row of race k holding slot s, with name shown for its player. False,
// buf empty, when it does not fit cap bytes.
bool standings_row(char *buf, size_t cap, int k, const RaceSlot *s, const char *name);
// The third note, with the game's max_lost_turns.
bool standings_note_clt(char *buf, size_t cap, int max_lost_turns);

// One colour byte of the door's texts: the ANSI sequence it selects, and
// the same colour for a web page (CSS colour, bold, blinking).
struct DoorColour {
	unsigned char byte;
	const char *ansi;
	const char *css;
	bool bold;
	bool blink;
};
// The colour of byte c, or nullptr when c selects none.
const DoorColour *door_colour(unsigned char c);
// The colour that the door's output starts in (byte 0x07).
constexpr unsigned char DOOR_PLAIN_COLOUR = 0x07;

#endif
