// Record fields, the slot reset and the resignation record, shared by the
// door and the runner.
#include "records.h"

#include <cstring>

// Works on the records' fields in place: counters as two bytes, low byte first, and names as fixed
// arrays. Readers of a name field measure it through name_length, so none runs past a field
// without a NUL. A slot counts as free when its name equals FREE_SLOT_NAME; no separate flag says
// so.
int get_i16(const uint8_t field[2])
{
	// The int16_t cast restores the sign: bytes FF FF make 65535, which becomes -1.
	return (int16_t)(uint16_t)(field[0] | field[1] << 8);
}

void put_i16(uint8_t field[2], int v)
{
	field[0] = (uint8_t)(v & 0xff);
	field[1] = (uint8_t)(v >> 8 & 0xff);
}

size_t name_length(const char field[NAME_SIZE])
{
	const void *nul = memchr(field, '\0', NAME_SIZE);
	return nul ? (size_t)((const char *)nul - field) : NAME_SIZE;
}

bool name_equals(const char field[NAME_SIZE], const char *name)
{
	size_t n = name_length(field);
	return strlen(name) == n && memcmp(field, name, n) == 0;
}

void copy_name(char out[NAME_SIZE + 1], const char field[NAME_SIZE])
{
	size_t n = name_length(field);
	memcpy(out, field, n);
	out[n] = '\0';
}

void store_name(char field[NAME_SIZE], const char *name)
{
	size_t n = strlen(name);
	if (n > NAME_SIZE - 1)
		n = NAME_SIZE - 1;
	memcpy(field, name, n);
	field[n] = '\0';
}

bool slot_is_free(const RaceSlot *s)
{
	return name_equals(s->player_name, FREE_SLOT_NAME);
}

void reset_slot(RaceSlot *s)
{
	store_name(s->player_name, FREE_SLOT_NAME);
	s->autoplay = 1;
	s->rst_taken = 0;
	s->trn_this_turn = 0;
	put_i16(s->lost_turns, 0);
	put_i16(s->trn_count, 0);
	put_i16(s->rst_count, 0);
}

void reset_slots(RaceSlot slots[RACE_COUNT + 1])
{
	for (int k = 1; k <= RACE_COUNT; k++)
		reset_slot(&slots[k]);
}

void build_resignation(ResignationRecord *r, const RaceSlot *s, int race)
{
	memset(r, 0, sizeof *r);
	// The memset has already supplied the NUL and the zeros behind a shorter name.
	memcpy(r->player_name, s->player_name, name_length(s->player_name));
	r->race = (uint8_t)race;
}
