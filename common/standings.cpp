// The standings' texts and the door's colour map, shared by the door's
// listing and the bulletins.
#include "standings.h"

#include "files.h"

// Builds the standings lines as text with one-byte colour codes in it, which door_colour maps to
// ANSI sequences and web colours. standings_row picks the race name by slot number, so k must lie
// within 1 to 11, and colours the player's name by whether the slot is free.
const char *const race_names[RACE_COUNT + 1] = {
    "",
    "The Solar Federation",
    "The Lizards",
    "The Birdmen",
    "The Fascists",
    "The Privateers",
    "The Cyborgs",
    "The Crystals",
    "The Evil Empire",
    "The Robots",
    "The Rebelds",
    "The missing colonies of man",
};

// A hex escape swallows all hex digits after it, so the text behind a colour byte must not start
// with one.
const char STANDINGS_HEAD[] =
    "          \x07Race              \x03-          \x07User            RST's  TRN's  CLT";
const char STANDINGS_RULE[] =
    "\x02============================================================================";
const char STANDINGS_NOTE_RST[] = "Note: RST's = Number of RST downloaded.";
const char STANDINGS_NOTE_TRN[] = "      TRN's = Number of TRN's uploaded.";

bool standings_row(char *buf, size_t cap, int k, const RaceSlot *s, const char *name)
{
	bool is_free = slot_is_free(s);
	// Widths only pad: the longest race name fills its 27 columns exactly, while a 35-character
	// player name pushes the counters 10 columns right.
	return format_text(buf, cap, "\x06%-27s \x03- %s%-25s  \x04%-3d    %-3d   %-3d",
	                   race_names[k], is_free ? "\x04" : "\x07", name, get_i16(s->rst_count),
	                   get_i16(s->trn_count), get_i16(s->lost_turns));
}

bool standings_note_clt(char *buf, size_t cap, int max_lost_turns)
{
	return format_text(buf, cap,
	                   "      CLT   = Number of consecutive lost turns (if > %d player is "
	                   "erased).",
	                   max_lost_turns);
}

// Each sequence starts with 0, a reset, so bold or blinking from the colour before does not carry
// over.
static const DoorColour colours[] = {
    {0x01, "\x1b[0;1;31m", "#ff5555", true, false}, // errors: bright red
    {0x02, "\x1b[0;32m", "#00aa00", false, false},   {0x03, "\x1b[0;1;33m", "#ffff55", true, false},
    {0x04, "\x1b[0;36m", "#00aaaa", false, false},   {0x05, "\x1b[0;1;35m", "#ff55ff", true, false},
    {0x06, "\x1b[0;1;32m", "#55ff55", true, false},  {0x07, "\x1b[0;37m", "#aaaaaa", false, false},
    {0x11, "\x1b[0;1;5;31m", "#ff5555", true, true}, // warnings: blinking red
};

const DoorColour *door_colour(unsigned char c)
{
	for (const DoorColour &colour : colours)
		if (colour.byte == c)
			return &colour;
	return nullptr;
}
