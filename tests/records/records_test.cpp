// The record images of the shared component, against bytes built by hand.
#include "common/records.h"
#include "support/harness.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace std::string_literals;

TEST(Records, SixteenBitFieldsAreLittleEndianAndSigned)
{
	uint8_t f[2];
	put_i16(f, 2);
	EXPECT_EQ(f[0], 2);
	EXPECT_EQ(f[1], 0);
	put_i16(f, -1);
	EXPECT_EQ(f[0], 0xff);
	EXPECT_EQ(f[1], 0xff);
	EXPECT_EQ(get_i16(f), -1);
	put_i16(f, 32768); // wraps like the 16-bit counter it is
	EXPECT_EQ(get_i16(f), -32768);
}

TEST(Records, ResetSlotKeepsTheBytesBehindTheNameAndTheReservedTail)
{
	th::Slot s;
	s.name = "A much longer player name here";
	s.autoplay = 0;
	s.rst_taken = 1;
	s.trn_this_turn = 1;
	s.lost_turns = 5;
	s.trn_count = 300;
	s.rst_count = 1;
	s.reserved = "kept";
	std::string before = th::slot_bytes(s);
	RaceSlot slot;
	memcpy(&slot, before.data(), sizeof(RaceSlot));
	reset_slot(&slot);
	std::string after((const char *)&slot, sizeof(RaceSlot));

	std::string want = before;
	memcpy(&want[0], "No player yet", 14);
	want[36] = 1;
	for (int i = 37; i < 45; i++)
		want[i] = 0;
	EXPECT_EQ(th::show(after), th::show(want));
	EXPECT_TRUE(slot_is_free(&slot));
}

TEST(Records, NamesCountUpToTheirNulOrTheWholeField)
{
	char field[NAME_SIZE];
	memset(field, 'x', sizeof field); // damaged: no NUL at all
	EXPECT_EQ(name_length(field), 36u);
	char out[NAME_SIZE + 1];
	copy_name(out, field);
	EXPECT_EQ(std::string(out), std::string(36, 'x'));
	EXPECT_FALSE(name_equals(field, std::string(35, 'x').c_str()));

	memcpy(field, "No player yet\0junk", 18);
	EXPECT_TRUE(name_equals(field, FREE_SLOT_NAME));
	EXPECT_FALSE(name_equals(field, "no player yet"));
	field[0] = '\0';
	EXPECT_TRUE(name_equals(field, ""));
}

// The record holds the name, its NUL and zeros to the end, whatever the
// slot and the record held before; a damaged name fills the whole field.
TEST(Records, ResignationRecordIsZeroFilledBehindTheName)
{
	struct {
		const char *what;
		std::string name_field; // the slot's 36 name bytes
		int race;
		std::string want_name; // the record's 36 name bytes
	} cases[] = {
	    {"short name, old bytes behind", "Bo\0nger name erased earlier"s, 2, "Bo"},
	    {"35 characters", std::string(35, 'n'), 11, std::string(35, 'n')},
	    {"no NUL in the field", std::string(36, 'd'), 1, std::string(36, 'd')},
	    {"empty name", std::string(36, '\0'), 5, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		RaceSlot slot;
		memset(&slot, 0x55, sizeof slot);
		std::string field = c.name_field;
		field.resize(NAME_SIZE, '\0');
		memcpy(slot.player_name, field.data(), NAME_SIZE);
		ResignationRecord r;
		memset(&r, 0xaa, sizeof r); // what an earlier record left
		build_resignation(&r, &slot, c.race);
		std::string want = c.want_name;
		want.resize(NAME_SIZE, '\0');
		want += (char)c.race;
		want += std::string(RESERVED_SIZE, '\0');
		EXPECT_EQ(th::show(std::string((const char *)&r, sizeof r)), th::show(want));
	}
}
