// A whole game on one game directory, across both programs and the stand-in
// game package: set-up, joins, downloads, fresh, stale and overwritten
// uploads, runner passes, erasures with quit.dat records, a re-join bound to
// the race, a resignation, the standings.
#include "support/bbs.h"
#include "support/harness.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace
{

struct SlotView {
	std::string name;
	int autoplay, rst_taken, trn_this_turn, lost_turns, trn_count, rst_count;
};

int i16(const std::string &b, size_t at)
{
	return (int16_t)(uint16_t)((unsigned char)b[at] | (unsigned char)b[at + 1] << 8);
}

class WholeGame : public ::testing::Test
{
      protected:
	th::TempDir dir;
	std::string sys = dir / "bbs", game = dir / "game", upload = dir / "bbs/upload";

	void SetUp() override
	{
		th::Run r = th::run({th::setup_exe(), "--system-dir", sys, "--game-path", game,
		                     "--upload-dir", upload, "--min-players", "2",
		                     "--max-lost-turns", "1"});
		ASSERT_EQ(r.status, 0) << r.err;
		th::install_standin(game);
		ASSERT_EQ(th::run({game + "/HOST.EXE", game}, game).status, 0);
		unlink_log();
	}

	void unlink_log()
	{
		std::remove((game + "/standin.log").c_str());
	}

	std::string caller_dir(const std::string &who)
	{
		std::string d = dir / ("callers-" + who);
		th::make_dir(d);
		return d;
	}

	th::Run door(const std::string &who, const std::string &keys, const std::string &action)
	{
		std::vector<std::string> argv = bbs::door_argv(sys, caller_dir(who), who);
		argv.push_back(action);
		return th::run(argv, "", keys);
	}

	void make_turn(const std::string &who, int race)
	{
		std::string d = caller_dir(who), n = std::to_string(race);
		ASSERT_EQ(th::run({game + "/make-turn", d + "/player" + n + ".rst",
		                   d + "/player" + n + ".trn"},
		                  d)
		              .status,
		          0);
	}

	th::Run runner()
	{
		return th::run({th::turnwarden_exe(), game}, game);
	}

	SlotView slot(int k)
	{
		std::string b = th::read_file(game + "/player.dat");
		EXPECT_EQ(b.size(), 5995u);
		std::string s = b.substr((k - 1) * 545, 545);
		return {s.substr(0, s.find('\0')),
		        (unsigned char)s[36],
		        (unsigned char)s[37],
		        (unsigned char)s[38],
		        i16(s, 39),
		        i16(s, 41),
		        i16(s, 43)};
	}

	std::string log_texts()
	{
		return bbs::log_text(sys + "/zentara.log");
	}

	static bool has(const std::string &hay, const std::string &needle)
	{
		return hay.find(needle) != std::string::npos;
	}
};

TEST_F(WholeGame, ThreeTurnsAcrossBothPrograms)
{
	// Turn 1: three callers join and take their result files.
	EXPECT_TRUE(has(door("Alice", "A\r", "j").out, "You are now playing as '\x05The Solar"));
	EXPECT_TRUE(has(door("Bob", "B\r", "j").out, "You are now playing as '\x05The Lizards"));
	EXPECT_TRUE(has(door("Carol", "K\r", "j").out, "playing as '\x05The missing colonies"));
	for (auto who : {"Alice", "Bob", "Carol"})
		EXPECT_EQ(door(who, "y", "d").status, 0);
	std::string rst1 = th::read_file(game + "/player1.rst");
	EXPECT_EQ(th::read_file(caller_dir("Alice") + "/player1.rst"), rst1);
	EXPECT_EQ(slot(1).rst_count, 1);
	EXPECT_EQ(slot(1).rst_taken, 1);

	// Alice sends a fresh turn, then overwrites it; Bob's turn is stale.
	make_turn("Alice", 1);
	EXPECT_TRUE(has(door("Alice", "\r", "u").out, "Your TRN file was received OK."));
	EXPECT_TRUE(has(door("Alice", "y\r", "u").out, "Overwrite it?"));
	EXPECT_EQ(slot(1).trn_count, 1);
	EXPECT_EQ(slot(1).trn_this_turn, 1);
	th::write_file(caller_dir("Bob") + "/player2.trn",
	               "ORDERS" + std::string("01-01-199900:00:00") + "old orders\n");
	EXPECT_TRUE(has(door("Bob", "\r", "u").out, "The file you uploaded is STALE."));
	EXPECT_FALSE(th::exists(upload + "/player2.trn"));
	EXPECT_FALSE(th::exists(game + "/player2.trn"));
	make_turn("Carol", 11);
	EXPECT_EQ(door("Carol", "\r", "u").status, 0);
	EXPECT_TRUE(th::exists(game + "/player11.trn"));

	// Pass 1: Bob never sent a turn and had his result: erased with a record.
	th::Run r = runner();
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(has(r.out, "3 active races.\nPlayer 2 (Bob) didn't upload a TRN file. ERASED.\n"
	                       "2 active races.\n"))
	    << r.out;
	EXPECT_EQ(th::read_file(game + "/standin.log"), "CPLAYER.EXE\t" + game +
	                                                    "\t/23456789a\nREF.EXE\t" + game +
	                                                    "\nHOST.EXE\t" + game + "\n");
	EXPECT_EQ(th::read_file(game + "/quit.dat"), th::quit_bytes("Bob", 2));
	EXPECT_EQ(th::read_file(game + "/game.dat"), th::game_bytes(2, 1, 1));
	EXPECT_EQ(slot(1).trn_count, 2);
	EXPECT_EQ(slot(1).trn_this_turn, 0);
	EXPECT_EQ(slot(2).name, "No player yet");
	EXPECT_NE(th::read_file(game + "/player1.rst"), rst1); // the host ran a new turn
	unlink_log();

	// Turn 2: Bob may only come back as the Lizards; Alice resigns after a
	// download; Carol sends nothing.
	r = door("Bob", "", "j");
	EXPECT_TRUE(has(r.out, "Previous race detected (The Lizards)\n\r")) << th::show(r.out);
	EXPECT_FALSE(has(r.out, "Races available"));
	EXPECT_EQ(slot(2).name, "Bob");
	EXPECT_EQ(slot(2).rst_count, 0);
	EXPECT_TRUE(has(door("Bob", "y", "d").out, "This is the first RST"));
	make_turn("Bob", 2);
	EXPECT_TRUE(has(door("Bob", "\r", "u").out, "Your TRN file was received OK."));
	EXPECT_TRUE(has(door("Alice", "y\r", "r").out, "You where erased from game."));
	EXPECT_EQ(th::read_file(game + "/quit.dat"),
	          th::quit_bytes("Bob", 2) + th::quit_bytes("Alice", 1));
	EXPECT_EQ(door("Carol", "", "d").status, 0);

	r = runner();
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(has(r.out, "2 active races.\n2 active races.\n")) << r.out;
	EXPECT_EQ(slot(11).lost_turns, 1);
	EXPECT_EQ(slot(2).trn_count, 2);
	EXPECT_TRUE(has(th::read_file(game + "/standin.log"), "\t/13456789ab\n"));
	unlink_log();

	// Alice comes back: bound to her race, which is still free.
	EXPECT_TRUE(
	    has(door("Alice", "", "j").out, "Previous race detected (The Solar Federation)"));
	EXPECT_EQ(slot(1).name, "Alice");

	// Turn 3: Carol misses a second turn in a row (more than 1): erased with a
	// record, since she took a result file. Alice, new in her slot, is erased
	// for never sending a turn: her record is already there, and a new one
	// is not due (no download since she came back).
	r = runner();
	EXPECT_TRUE(has(r.out, "Player 1 (Alice) didn't upload a TRN file. ERASED.\n"
	                       "Player 11 (Carol) has loose more than 1 turns. ERASED.\n"))
	    << r.out;
	EXPECT_EQ(th::read_file(game + "/quit.dat"), th::quit_bytes("Bob", 2) +
	                                                 th::quit_bytes("Alice", 1) +
	                                                 th::quit_bytes("Carol", 11));
	EXPECT_TRUE(has(door("Carol", "", "j").out, "Previous race detected (The missing"));

	// The standings show what the road left, and the log tells the story.
	r = door("Dave", "\r", "l");
	EXPECT_TRUE(has(r.out, "\x06The Lizards                 \x03- \x07"
	                       "Bob                        \x04"
	                       "1      2     1  \n\r"))
	    << th::show(r.out);
	EXPECT_TRUE(has(r.out, "(if > 1 player is erased)."));
	std::string log = log_texts();
	for (const char *line :
	     {"User is now playing as 'The Lizards'\n", "Download PLAYER2.RST file\n",
	      "Uploaded TRN is STALE!\n", "User is playing again as 'The Lizards'\n",
	      "Alice has retired from game.\nRace 'The Solar Federation' is now available.\n"})
		EXPECT_TRUE(has(log, line)) << line;
}

} // namespace
