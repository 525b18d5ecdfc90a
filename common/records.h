// The three record files that the door and the turn runner share: their
// exact byte images and the conversion of their fields, the reset of a
// slot and the resignation record. Every multi-byte field is a byte array,
// stored least significant byte first, so the images are the same on every
// host. The files themselves are reached through the store (store.h).
#ifndef COMMON_RECORDS_H
#define COMMON_RECORDS_H

#include <cstddef>
#include <cstdint>

constexpr int RACE_COUNT = 11;        // slots 1 to 11; slot k is race k, letter 'A'+k-1
constexpr size_t NAME_SIZE = 36;      // 35 characters and a NUL
constexpr size_t RESERVED_SIZE = 500; // tail of every record, never interpreted

#define FREE_SLOT_NAME "No player yet"

#define LAST_TURN_FILE "lastturn.hst"
#define TURN_FILE_FORMAT "player%d.trn"
#define RESULT_FILE_FORMAT "player%d.rst"

// Longest file name that TURN_FILE_FORMAT or RESULT_FILE_FORMAT give, plus NUL.
constexpr size_t GAME_FILE_NAME_SIZE = 13;

// Bytes 0 to 17 of lastturn.hst, bytes 6 to 23 of a turn file.
constexpr size_t TIMESTAMP_SIZE = 18;
constexpr size_t TURN_TIMESTAMP_OFFSET = 6;

struct GameRecord {
	int8_t min_players;
	uint8_t started;
	int8_t max_lost_turns;
	uint8_t reserved[RESERVED_SIZE];
};

struct RaceSlot {
	char player_name[NAME_SIZE];
	uint8_t autoplay;
	uint8_t rst_taken;
	uint8_t trn_this_turn;
	uint8_t lost_turns[2];
	uint8_t trn_count[2];
	uint8_t rst_count[2];
	uint8_t reserved[RESERVED_SIZE];
};

struct ResignationRecord {
	char player_name[NAME_SIZE];
	uint8_t race;
	uint8_t reserved[RESERVED_SIZE];
};

static_assert(sizeof(GameRecord) == 503, "game.dat holds a 503-byte record");
static_assert(sizeof(RaceSlot) == 545, "a race slot is 545 bytes");
static_assert(sizeof(ResignationRecord) == 537, "a quit.dat record is 537 bytes");

constexpr size_t SLOT_FILE_SIZE = RACE_COUNT * sizeof(RaceSlot);

// 16-bit signed fields. put_i16 stores the low 16 bits of v.
int get_i16(const uint8_t field[2]);
void put_i16(uint8_t field[2], int v);

// Makes a slot free. Only the name up to its NUL, the flags and the
// counters change; the bytes behind the NUL and the reserved tail stay.
void reset_slot(RaceSlot *s);
// Resets slots 1 to 11 of a table indexed by slot number, as for a new
// player.dat.
void reset_slots(RaceSlot slots[RACE_COUNT + 1]);

// Name fields: only the bytes before the first NUL count, and a damaged
// field without a NUL ends after its 36 bytes.
size_t name_length(const char field[NAME_SIZE]);
bool name_equals(const char field[NAME_SIZE], const char *name);
// Copies the name of a field into out, always NUL-terminated.
void copy_name(char out[NAME_SIZE + 1], const char field[NAME_SIZE]);
// Stores name (at most 35 characters) with its NUL; the bytes behind stay.
void store_name(char field[NAME_SIZE], const char *name);

bool slot_is_free(const RaceSlot *s);

// The quit.dat record that binds the player of slot s to race: the name
// and its NUL, zeros behind it and in the reserved tail (an earlier, longer
// name in the slot's bytes behind the NUL does not reach the record).
void build_resignation(ResignationRecord *r, const RaceSlot *s, int race);

#endif
