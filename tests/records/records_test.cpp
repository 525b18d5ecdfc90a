// The record images of the shared component, against bytes built by hand.
#include "common/records.h"
#include "support/harness.h"

#include <cstring>
#include <gtest/gtest.h>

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
	memcpy(&slot_table[3], before.data(), sizeof(RaceSlot));
	reset_slot(3);
	std::string after((const char *)&slot_table[3], sizeof(RaceSlot));

	std::string want = before;
	memcpy(&want[0], "No player yet", 14);
	want[36] = 1;
	for (int i = 37; i < 45; i++)
		want[i] = 0;
	EXPECT_EQ(th::show(after), th::show(want));
	EXPECT_TRUE(slot_is_free(3));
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
