// The door's file actions, result file download ('d') and turn file upload
// ('u'), run as the real zentara program on a BBS laid out in a temporary
// directory. The local host's transfer directory plays the caller's side:
// a download arrives there, an upload is taken from there into the upload
// directory named in config.pro.
#include "support/bbs.h"
#include "support/harness.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using bbs::entries;
using bbs::finished;
using bbs::START_LOG;

namespace
{

const std::string TITLE = bbs::TITLE + bbs::CREDIT;
const std::string TS = "12-01-202613:45:07"; // a last-run timestamp, 18 bytes

std::string stamp_line(const std::string &turn, const std::string &last)
{
	return "Timestamp on TRN file is " + turn + ", expected " + last +
	       " \n\r(otherwise is stale).\n";
}

const std::string OVERWRITE = "\x06You have already uploaded your TRN for this turn.\n\r"
                              "Overwrite it? (\x07y\x06/\x07n\x06) ";
const std::string STALE = "\n\r\x11WARNING\x03: The file you uploaded is STALE.\n\r"
                          "That means you used data from another turn or game to create it.\n\r";
const std::string STALE_END = finished("\x03Please check your files and try again.");
const std::string RECEIVED_OK = finished("\n\n\rYour TRN file was received OK.");
const std::string FIRST_RST =
    "This is the first RST you'll download. When you receive this file, \n\r"
    "you will be UNABLE to switch to another race on this game.\n\r"
    "Are you sure you want to receive this RST? (y/n) :";

// A turn file as the game's client writes it: 6 header bytes, the
// timestamp, then orders.
std::string turn_file(const std::string &stamp, const std::string &head = "ORDERS")
{
	return head + stamp + "orders of the turn\r\n";
}

ino_t inode(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Bob in slot k, free slots before him.
std::vector<th::Slot> roster(int k, const th::Slot &s)
{
	std::vector<th::Slot> v(k - 1);
	v.push_back(s);
	return v;
}

th::Slot bob()
{
	th::Slot s;
	s.name = "Bob";
	s.name_tail = "ert Old";
	s.rst_taken = 1;
	s.rst_count = 1;
	s.trn_count = 2;
	s.lost_turns = 1;
	s.reserved = "kept by every rewrite";
	return s;
}

// One BBS with one game, which logs to a file of its own (--log) and takes
// the action behind "--".
struct Bbs : bbs::System {
	std::string log = root / "bbs.log";

	Bbs()
	{
		defaults(2, 3);
		th::write_file(game + "/game.dat", th::game_bytes(2, 1, 3));
		slots({});
	}
	void upload_dir(const std::string &dir)
	{
		config(bbs::config_bytes(dir)); // only the text at byte 300 counts
	}
	void slots(const std::vector<th::Slot> &v)
	{
		th::write_file(game + "/player.dat", th::slots_bytes(v));
	}
	std::string player_dat() const
	{
		return th::read_file(game + "/player.dat");
	}
	th::Run door(const std::string &action, const std::string &keys,
	             const std::string &user = "Bob") const
	{
		return System::door({"--", action}, keys, user, {"--log", log});
	}
	// The log's lines without their date and time.
	std::vector<std::string> log_lines() const
	{
		return bbs::log_texts(log);
	}
	// @G, @U and @C in expected texts stand for the game, upload and caller
	// directories.
	std::string expand(std::string s) const
	{
		const std::string *dirs[] = {&game, &up, &xfer};
		const char *keys[] = {"@G", "@U", "@C"};
		for (int i = 0; i < 3; i++) {
			size_t at;
			while ((at = s.find(keys[i])) != std::string::npos)
				s.replace(at, 2, *dirs[i]);
		}
		return s;
	}
	std::vector<std::string> logged(const std::vector<std::string> &v) const
	{
		std::vector<std::string> out{START_LOG};
		for (const auto &s : v)
			out.push_back(expand(s));
		return out;
	}
};

std::optional<std::string> content(const std::string &path)
{
	if (!th::exists(path))
		return std::nullopt;
	return th::read_file(path);
}

std::string show(const std::optional<std::string> &s)
{
	return s ? th::show(*s) : "(no file)";
}

// The roster after a fresh upload by the holder of slot k.
std::string accepted(std::vector<th::Slot> v, int k)
{
	th::Slot &s = v[k - 1];
	if (!s.trn_this_turn)
		s.trn_count++;
	s.trn_this_turn = 1;
	return th::slots_bytes(v);
}

// ---------------------------------------------------------------- upload

struct UploadRow {
	const char *what;
	bool holds_race;
	int trn_this_turn;
	std::optional<std::string> lastturn;   // game directory's lastturn.hst
	std::optional<std::string> sent;       // what the caller sends
	std::optional<std::string> earlier;    // player1.trn already in the game
	std::string keys;                      // after them, the end of input
	std::string out;                       // after the title
	std::vector<std::string> log;          // after the start line
	std::optional<std::string> left_up;    // player1.trn in the upload dir
	std::optional<std::string> game_after; // player1.trn in the game dir
	bool saved;
};

TEST(DoorUpload, EachOutcomeLeavesItsOutputLogFilesAndRoster)
{
	const std::string fresh = turn_file(TS), stale = turn_file("12-01-202613:45:06");
	const std::string older = turn_file(TS, "EARLY!");
	const std::string got = "Receive done: @C/player1.trn to @U/player1.trn";
	const std::string last = "Last Turn timestamp: " + TS;
	const std::string no_race = finished("You must choose a race first.");
	const std::string declined = OVERWRITE + "\n\r" + finished("TRN upload was aborted");
	const std::string not_started = finished("This game has not started yet.");
	const std::string lost = "Caller lost: end of input.";
	const std::string failed = "Receive failed: @C/player1.trn: No such file or directory";
	const std::string stale_out = stamp_line("12-01-202613:45:06", TS) + STALE + STALE_END;
	const std::string fresh_out = stamp_line(TS, TS) + RECEIVED_OK;
	const std::vector<std::string> stale_log = {"Upload TRN file", got, last,
	                                            "player1.trn timestamp : 12-01-202613:45:06",
	                                            "Uploaded TRN is STALE!"};
	const std::vector<std::string> fresh_log = {"Upload TRN file", got, last,
	                                            "player1.trn timestamp : " + TS};
	const auto none = std::nullopt;
	// clang-format off
	const std::vector<UploadRow> rows = {
	    // what, holds race, trn_this_turn, lastturn.hst, sent, earlier turn file, keys,
	    //   output, log, left in upload dir, in game dir, player.dat saved
	    {"caller holds no race", false, 0, TS, fresh, none, "\r",
	     no_race, {"Upload TRN file"}, none, none, false},
	    {"overwrite declined with n", true, 1, TS, fresh, older, "n\r",
	     declined, {"Upload TRN file"}, none, older, false},
	    {"overwrite declined with N after keys not asked for", true, 1, TS, fresh, older, "x\r N\r",
	     declined, {"Upload TRN file"}, none, older, false},
	    {"caller lost at the overwrite question", true, 1, TS, fresh, older, "",
	     OVERWRITE, {"Upload TRN file", lost}, none, older, false},
	    {"lastturn.hst missing", true, 0, none, fresh, none, "\r",
	     not_started, {"Upload TRN file", got}, fresh, none, false},
	    {"lastturn.hst and the received file missing", true, 0, none, none, none, "\r",
	     not_started, {"Upload TRN file", failed}, none, none, false},
	    {"received file missing", true, 0, TS, none, none, "\r",
	     finished("\n\rCannot find uploaded TRN... aborted?"), {"Upload TRN file", failed},
	     none, none, false},
	    {"stale", true, 0, TS, stale, none, "\r",
	     stale_out, stale_log, none, none, false},
	    {"stale after overwrite Y keeps the earlier turn file", true, 1, TS, stale, older, "Y\r",
	     OVERWRITE + "\n\r" + stale_out, stale_log, none, older, false},
	    {"fresh", true, 0, TS, fresh, none, "\r",
	     fresh_out, fresh_log, none, fresh, true},
	    {"fresh replaces a turn file of an earlier turn", true, 0, TS, fresh, older, "\r",
	     fresh_out, fresh_log, none, fresh, true},
	    {"fresh after overwrite y", true, 1, TS, fresh, older, "y\r",
	     OVERWRITE + "\n\r" + fresh_out, fresh_log, none, fresh, true},
	    {"fresh after overwrite y, flag stored as 2", true, 2, TS, fresh, older, "y\r",
	     OVERWRITE + "\n\r" + fresh_out, fresh_log, none, fresh, true},
	};
	// clang-format on
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		Bbs b;
		std::vector<th::Slot> v;
		if (row.holds_race) {
			th::Slot s = bob();
			s.trn_this_turn = row.trn_this_turn;
			v = roster(1, s);
		} else {
			v = roster(1, th::Slot{}); // Bob in no slot
		}
		b.slots(v);
		const std::string before = b.player_dat();
		const ino_t before_ino = inode(b.game + "/player.dat");
		if (row.lastturn)
			th::write_file(b.game + "/lastturn.hst", *row.lastturn);
		if (row.sent)
			th::write_file(b.xfer + "/player1.trn", *row.sent);
		if (row.earlier)
			th::write_file(b.game + "/player1.trn", *row.earlier);

		th::Run r = b.door("u", row.keys);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(th::show(r.out), th::show(TITLE + row.out));
		EXPECT_EQ(b.log_lines(), b.logged(row.log));
		EXPECT_EQ(show(content(b.up + "/player1.trn")), show(row.left_up));
		EXPECT_EQ(show(content(b.game + "/player1.trn")), show(row.game_after));
		if (row.saved) {
			EXPECT_EQ(th::show(b.player_dat()), th::show(accepted(v, 1)));
		} else {
			EXPECT_EQ(th::show(b.player_dat()), th::show(before));
			EXPECT_EQ(inode(b.game + "/player.dat"), before_ino)
			    << "player.dat rewritten";
		}
		// The caller's copy is never touched.
		EXPECT_EQ(show(content(b.xfer + "/player1.trn")), show(row.sent));
	}
}

// The timestamp check: bytes 6 to 23 of the turn file against bytes 0 to 17
// of lastturn.hst, each as text that ends at its first NUL.
struct StampRow {
	const char *what;
	std::string lastturn, turn;
	bool fresh;
	std::string shown_turn, shown_last;
};

TEST(DoorUpload, TimestampsCompareAsTextOfEighteenBytes)
{
	using namespace std::string_literals;
	const std::vector<StampRow> rows = {
	    {"equal", TS, turn_file(TS), true, TS, TS},
	    {"last byte differs", TS, turn_file("12-01-202613:45:08"), false, "12-01-202613:45:08",
	     TS},
	    {"first byte differs", TS, turn_file("02-01-202613:45:07"), false, "02-01-202613:45:07",
	     TS},
	    {"header bytes zero", TS, turn_file(TS, "\0\0\0\0\0\0"s), true, TS, TS},
	    {"header bytes hold the timestamp's start", TS, turn_file(TS, "12-01-"), true, TS, TS},
	    {"header bytes differ, stale either way", TS,
	     turn_file("12-01-202613:45:06", "\xff\xff\xff\xff\xff\xff"), false,
	     "12-01-202613:45:06", TS},
	    {"turn file of exactly 24 bytes", TS, "ORDERS" + TS, true, TS, TS},
	    {"bytes after the 18 do not count", TS + "\r\n2nd line of the host\r\n",
	     "ORDERS" + TS + "\0\0\0\0"s, true, TS, TS},
	    {"NUL at the same place, different tails", "12-01-2026\0AAAAAAA"s,
	     turn_file("12-01-2026\0BBBBBBB"s), true, "12-01-2026", "12-01-2026"},
	    {"NUL in lastturn.hst only", "12-01-2026\0AAAAAAA"s, turn_file(TS), false, TS,
	     "12-01-2026"},
	    {"NUL in the turn file only", TS, turn_file("12-01-2026\0"s + TS.substr(11)), false,
	     "12-01-2026", TS},
	    {"both begin with NUL", "\0"s + TS.substr(1), turn_file("\0zzzzzzzzzzzzzzzzz"s), true,
	     "", ""},
	    {"NUL at different places", "12-01-2026\0AAAAAAA"s, turn_file("12-01-20261\0BBBBBB"s),
	     false, "12-01-20261", "12-01-2026"},
	    {"format directives are data", "%s%n%s%n%s%n%s%n%x", turn_file("%s%n%s%n%s%n%s%n%x"),
	     true, "%s%n%s%n%s%n%s%n%x", "%s%n%s%n%s%n%s%n%x"},
	    {"format directives, stale", "%s%n%s%n%s%n%s%n%x", turn_file("%n%n%n%n%n%n%n%n%n"),
	     false, "%n%n%n%n%n%n%n%n%n", "%s%n%s%n%s%n%s%n%x"},
	    {"bytes above 0x7f", "\xe9t\xe9 1999 \xff\x80.......",
	     turn_file("\xe9t\xe9 1999 \xff\x80......."), true, "\xe9t\xe9 1999 \xff\x80.......",
	     "\xe9t\xe9 1999 \xff\x80......."},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		ASSERT_GE(row.lastturn.size(), 18u);
		ASSERT_GE(row.turn.size(), 24u);
		Bbs b;
		std::vector<th::Slot> v = roster(1, bob());
		b.slots(v);
		th::write_file(b.game + "/lastturn.hst", row.lastturn);
		th::write_file(b.xfer + "/player1.trn", row.turn);

		th::Run r = b.door("u", "\r");
		std::string out = stamp_line(row.shown_turn, row.shown_last) +
		                  (row.fresh ? RECEIVED_OK : STALE + STALE_END);
		EXPECT_EQ(th::show(r.out), th::show(TITLE + out));
		std::vector<std::string> log = {"Upload TRN file",
		                                "Receive done: @C/player1.trn to @U/player1.trn",
		                                "Last Turn timestamp: " + row.shown_last,
		                                "player1.trn timestamp : " + row.shown_turn};
		if (!row.fresh)
			log.push_back("Uploaded TRN is STALE!");
		EXPECT_EQ(b.log_lines(), b.logged(log));
		EXPECT_FALSE(th::exists(b.up + "/player1.trn"));
		EXPECT_EQ(show(content(b.game + "/player1.trn")),
		          show(row.fresh ? std::optional<std::string>(row.turn) : std::nullopt));
		EXPECT_EQ(th::show(b.player_dat()),
		          th::show(row.fresh ? accepted(v, 1) : th::slots_bytes(v)));
	}
}

// trn_count rises once per turn, however often the turn is sent again.
TEST(DoorUpload, RepeatedUploadsInOneTurnCountOnce)
{
	Bbs b;
	th::Slot s = bob();
	s.trn_count = 0;
	b.slots(roster(1, s));
	th::write_file(b.game + "/lastturn.hst", TS);
	struct Step {
		const char *what;
		std::string sent, keys;
		int trn_count;
		std::string in_game;
	};
	const std::string first = turn_file(TS, "FIRST!"), second = turn_file(TS, "SECND!");
	const std::vector<Step> steps = {
	    {"first fresh upload", first, "\r", 1, first},
	    {"second, overwrite y", second, "y\r", 1, second},
	    {"third, declined", first, "n\r", 1, second},
	    {"fourth, stale", turn_file("12-01-202613:45:00"), "y\r", 1, second},
	    {"fifth, overwrite Y", first, "Y\r", 1, first},
	};
	for (const auto &st : steps) {
		SCOPED_TRACE(st.what);
		th::write_file(b.xfer + "/player1.trn", st.sent);
		th::Run r = b.door("u", st.keys);
		EXPECT_EQ(r.status, 0);
		th::Slot want = s;
		want.trn_this_turn = 1;
		want.trn_count = st.trn_count;
		EXPECT_EQ(th::show(b.player_dat()), th::show(th::slots_bytes(roster(1, want))));
		EXPECT_EQ(show(content(b.game + "/player1.trn")), show(st.in_game));
		EXPECT_FALSE(th::exists(b.up + "/player1.trn"));
	}
}

TEST(DoorUpload, SlotsTenAndElevenUseTwoDigitNames)
{
	// The third case: a caller named in slots 2 and 11 sends for slot 11.
	for (auto [k, also_two] : {std::pair{10, false}, {11, false}, {11, true}}) {
		SCOPED_TRACE(std::to_string(k) + (also_two ? " and 2" : ""));
		Bbs b;
		const std::string name = "player" + std::to_string(k) + ".trn";
		std::vector<th::Slot> v = roster(k, bob());
		if (also_two)
			v[1] = bob();
		b.slots(v);
		th::write_file(b.game + "/lastturn.hst", TS);
		// A file for slot 1 on the caller's side must not be taken instead.
		th::write_file(b.xfer + "/player1.trn", turn_file(TS, "WRONG!"));
		th::write_file(b.xfer + "/" + name, turn_file(TS));

		th::Run r = b.door("u", "\r");
		EXPECT_EQ(th::show(r.out), th::show(TITLE + stamp_line(TS, TS) + RECEIVED_OK));
		EXPECT_EQ(
		    b.log_lines(),
		    b.logged({"Upload TRN file", "Receive done: @C/" + name + " to @U/" + name,
		              "Last Turn timestamp: " + TS, name + " timestamp : " + TS}));
		EXPECT_EQ(show(content(b.game + "/" + name)), show(turn_file(TS)));
		EXPECT_EQ(entries(b.up), std::vector<std::string>{});
		EXPECT_EQ(th::show(b.player_dat()), th::show(accepted(v, k)));
	}
}

// The door finds the received file by its name: one left in the upload
// directory earlier goes through the check when the transfer brings nothing.
TEST(DoorUpload, FileLeftInTheUploadDirectoryIsCheckedWithoutATransfer)
{
	for (bool fresh : {true, false}) {
		SCOPED_TRACE(fresh ? "fresh" : "stale");
		Bbs b;
		std::vector<th::Slot> v = roster(1, bob());
		b.slots(v);
		const std::string left = turn_file(fresh ? TS : "01-01-200000:00:00");
		th::write_file(b.up + "/player1.trn", left);

		// First with no game started: the file stays where it is.
		th::Run r0 = b.door("u", "\r");
		EXPECT_EQ(th::show(r0.out),
		          th::show(TITLE + finished("This game has not started yet.")));
		EXPECT_EQ(show(content(b.up + "/player1.trn")), show(left));

		th::write_file(b.game + "/lastturn.hst", TS);
		th::Run r = b.door("u", "\r");
		const std::string shown = fresh ? TS : "01-01-200000:00:00";
		EXPECT_EQ(th::show(r.out), th::show(TITLE + stamp_line(shown, TS) +
		                                    (fresh ? RECEIVED_OK : STALE + STALE_END)));
		const std::string failed =
		    "Receive failed: @C/player1.trn: No such file or directory";
		std::vector<std::string> log = {"Upload TRN file",
		                                failed,
		                                START_LOG,
		                                "Upload TRN file",
		                                failed,
		                                "Last Turn timestamp: " + TS,
		                                "player1.trn timestamp : " + shown};
		if (!fresh)
			log.push_back("Uploaded TRN is STALE!");
		EXPECT_EQ(b.log_lines(), b.logged(log));
		EXPECT_FALSE(th::exists(b.up + "/player1.trn"));
		EXPECT_EQ(show(content(b.game + "/player1.trn")),
		          show(fresh ? std::optional<std::string>(left) : std::nullopt));
		EXPECT_EQ(th::show(b.player_dat()),
		          th::show(fresh ? accepted(v, 1) : th::slots_bytes(v)));
	}
}

// A turn file too short to hold a timestamp is stale; a lastturn.hst too
// short to hold one means no game has been run yet. The cases are built so
// that missing bytes read as zeros would make them look equal.
TEST(DoorUpload, ShortFiles)
{
	using namespace std::string_literals;
	struct Row {
		const char *what;
		std::string lastturn, turn;
		bool started; // false: lastturn.hst counts as missing
	};
	const std::vector<Row> rows = {
	    {"turn file of 23 bytes", "12-01-202613:45:0\0"s, "ORDERS12-01-202613:45:0", true},
	    {"turn file of 6 bytes", "\0"s + TS.substr(1), "ORDERS", true},
	    {"empty turn file", "\0"s + TS.substr(1), "", true},
	    {"lastturn.hst of 17 bytes", "12-01-202613:45:0", "ORDERS12-01-202613:45:0\0tail"s,
	     false},
	    {"empty lastturn.hst", "", "ORDERS\0rest of the turn file"s, false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		Bbs b;
		std::vector<th::Slot> v = roster(1, bob());
		b.slots(v);
		th::write_file(b.game + "/lastturn.hst", row.lastturn);
		th::write_file(b.xfer + "/player1.trn", row.turn);

		th::Run r = b.door("u", "\r");
		std::vector<std::string> log = b.log_lines();
		if (row.started) {
			// What the timestamp line shows of a short file is the door's
			// choice; the verdict is not.
			const std::string tail = STALE + STALE_END;
			EXPECT_TRUE(r.out.size() >= tail.size() &&
			            r.out.compare(r.out.size() - tail.size(), tail.size(), tail) ==
			                0)
			    << th::show(r.out);
			ASSERT_FALSE(log.empty());
			EXPECT_EQ(log.back(), "Uploaded TRN is STALE!");
			EXPECT_FALSE(th::exists(b.up + "/player1.trn"));
		} else {
			EXPECT_EQ(th::show(r.out),
			          th::show(TITLE + finished("This game has not started yet.")));
			EXPECT_EQ(log,
			          b.logged({"Upload TRN file",
			                    "Receive done: @C/player1.trn to @U/player1.trn"}));
			EXPECT_EQ(show(content(b.up + "/player1.trn")), show(row.turn));
		}
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		EXPECT_EQ(th::show(b.player_dat()), th::show(th::slots_bytes(v)));
		EXPECT_EQ(show(content(b.game + "/lastturn.hst")), show(row.lastturn));
	}
}

// The move into the game directory fails: the file stays in the upload
// directory, the caller is told, the roster is not touched.
TEST(DoorUpload, MoveThatFailsKeepsTheFileAndTheRoster)
{
	Bbs b;
	std::vector<th::Slot> v = roster(1, bob());
	b.slots(v);
	const std::string before = b.player_dat();
	th::write_file(b.game + "/lastturn.hst", TS);
	th::make_dir(b.game + "/player1.trn"); // the name is taken by a directory
	th::write_file(b.game + "/player1.trn/inside", "x");
	th::write_file(b.xfer + "/player1.trn", turn_file(TS));

	th::Run r = b.door("u", "\r");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(th::show(r.out),
	          th::show(TITLE + stamp_line(TS, TS) +
	                   finished("\n\n\rERROR: your TRN file could not be moved into the game, "
	                            "please inform sysop.")));
	std::vector<std::string> log = b.log_lines();
	ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
	EXPECT_EQ(std::vector<std::string>(log.begin(), log.end() - 1),
	          b.logged({"Upload TRN file", "Receive done: @C/player1.trn to @U/player1.trn",
	                    "Last Turn timestamp: " + TS, "player1.trn timestamp : " + TS}));
	const std::string why = "Cannot move player1.trn into the game directory: ";
	// rename(2) of a file onto a directory fails with EISDIR.
	EXPECT_EQ(log.back(), why + strerror(EISDIR));
	EXPECT_EQ(show(content(b.up + "/player1.trn")), show(turn_file(TS)));
	EXPECT_EQ(entries(b.game + "/player1.trn"), std::vector<std::string>{"inside"});
	EXPECT_EQ(entries(b.game), (std::vector<std::string>{"game.dat", "lastturn.hst",
	                                                     "player.dat", "player1.trn"}));
	EXPECT_EQ(th::show(b.player_dat()), th::show(before));
}

// A tmpfs of 1 MiB mounted on dir for the object's lifetime; ok is false when
// it could not be mounted (errno tells why).
struct Tmpfs {
	std::string dir;
	bool ok;
	explicit Tmpfs(const std::string &d)
	    : dir(d), ok(mount("tmpfs", d.c_str(), "tmpfs", 0, "size=1m") == 0)
	{
	}
	~Tmpfs()
	{
		if (ok)
			umount2(dir.c_str(), MNT_DETACH);
	}
	Tmpfs(const Tmpfs &) = delete;
	Tmpfs &operator=(const Tmpfs &) = delete;
};

// An upload directory on another file system: the file is copied over,
// then the source removed; no temporary file is left behind.
TEST(DoorUpload, MoveAcrossFileSystems)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "mounting a tmpfs needs root";
	Bbs b;
	Tmpfs upload(b.up);
	if (!upload.ok)
		GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);

	std::vector<th::Slot> v = roster(1, bob());
	b.slots(v);
	th::write_file(b.game + "/lastturn.hst", TS);
	th::write_file(b.game + "/player1.trn", turn_file(TS, "EARLY!"));
	std::string big = turn_file(TS) + std::string(100000, 'o'); // more than one block
	th::write_file(b.xfer + "/player1.trn", big);
	{
		// Make sure the test really crosses file systems.
		struct stat a, g;
		ASSERT_EQ(stat(b.up.c_str(), &a), 0);
		ASSERT_EQ(stat(b.game.c_str(), &g), 0);
		ASSERT_NE(a.st_dev, g.st_dev);
	}

	th::Run r = b.door("u", "\r");
	EXPECT_EQ(th::show(r.out), th::show(TITLE + stamp_line(TS, TS) + RECEIVED_OK));
	EXPECT_EQ(b.log_lines(),
	          b.logged({"Upload TRN file", "Receive done: @C/player1.trn to @U/player1.trn",
	                    "Last Turn timestamp: " + TS, "player1.trn timestamp : " + TS}));
	EXPECT_EQ(entries(b.up), std::vector<std::string>{});
	EXPECT_EQ(content(b.game + "/player1.trn"), std::optional<std::string>(big));
	EXPECT_EQ(entries(b.game), (std::vector<std::string>{"game.dat", "lastturn.hst",
	                                                     "player.dat", "player1.trn"}));
	EXPECT_EQ(th::show(b.player_dat()), th::show(accepted(v, 1)));
}

// The upload directory is the game directory, named the same way or
// differently: the received file is already in place and must survive.
TEST(DoorUpload, UploadDirectoryIsTheGameDirectory)
{
	struct Row {
		const char *what;
		std::string (*name)(const Bbs &);
	};
	const std::vector<Row> rows = {
	    {"same text", [](const Bbs &b) { return b.game; }},
	    {"with /. behind it", [](const Bbs &b) { return b.game + "/."; }},
	    {"through .. ", [](const Bbs &b) { return b.up + "/../game"; }},
	    {"through a symbolic link",
	     [](const Bbs &b) {
		     std::string link = b.root / "game-link";
		     if (symlink(b.game.c_str(), link.c_str()) != 0)
			     throw std::runtime_error("symlink failed");
		     return link;
	     }},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		Bbs b;
		const std::string dir = row.name(b);
		b.upload_dir(dir);
		std::vector<th::Slot> v = roster(1, bob());
		b.slots(v);
		th::write_file(b.game + "/lastturn.hst", TS);
		th::write_file(b.xfer + "/player1.trn", turn_file(TS));

		th::Run r = b.door("u", "\r");
		EXPECT_EQ(th::show(r.out), th::show(TITLE + stamp_line(TS, TS) + RECEIVED_OK));
		EXPECT_EQ(
		    b.log_lines(),
		    b.logged({"Upload TRN file",
		              "Receive done: @C/player1.trn to " + dir + "/player1.trn",
		              "Last Turn timestamp: " + TS, "player1.trn timestamp : " + TS}));
		EXPECT_EQ(show(content(b.game + "/player1.trn")), show(turn_file(TS)));
		EXPECT_EQ(th::show(b.player_dat()), th::show(accepted(v, 1)));
	}
}

// Files that open but cannot be read end the upload with our own messages;
// nothing is moved or deleted.
TEST(DoorUpload, FilesThatCannotBeReadEndTheUpload)
{
	struct Row {
		const char *what;
		bool lastturn_dir, turn_dir; // a directory in place of the file
		std::string out;
		std::vector<std::string> log;
	};
	const std::vector<Row> rows = {
	    {"lastturn.hst is a directory",
	     true,
	     false,
	     finished("ERROR: cannot read LASTTURN.HST file, please inform sysop."),
	     {"Upload TRN file", "Receive done: @C/player1.trn to @U/player1.trn",
	      "Cannot read @G/lastturn.hst: " + std::string(strerror(EISDIR))}},
	    {"the received turn file is a directory",
	     false,
	     true,
	     finished("ERROR: cannot read the uploaded TRN file, please inform sysop."),
	     {"Upload TRN file", "Receive failed: @C/player1.trn: No such file or directory",
	      "Not taken: @U/player1.trn is not a regular file (a symbolic link or a "
	      "directory)"}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		Bbs b;
		std::vector<th::Slot> v = roster(1, bob());
		b.slots(v);
		if (row.lastturn_dir)
			th::make_dir(b.game + "/lastturn.hst");
		else
			th::write_file(b.game + "/lastturn.hst", TS);
		if (row.turn_dir)
			th::make_dir(b.up + "/player1.trn"); // empty: a remove() would take it
		else
			th::write_file(b.xfer + "/player1.trn", turn_file(TS));

		th::Run r = b.door("u", "\r");
		EXPECT_EQ(th::show(r.out), th::show(TITLE + row.out));
		EXPECT_EQ(b.log_lines(), b.logged(row.log));
		EXPECT_TRUE(th::exists(b.up + "/player1.trn"));
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		EXPECT_EQ(th::show(b.player_dat()), th::show(th::slots_bytes(v)));
	}
}

// A copy across file systems whose last step fails leaves no temporary
// file in the game directory and keeps the received file.
TEST(DoorUpload, MoveAcrossFileSystemsThatFails)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "mounting a tmpfs needs root";
	Bbs b;
	Tmpfs upload(b.up);
	if (!upload.ok)
		GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);

	std::vector<th::Slot> v = roster(1, bob());
	b.slots(v);
	th::write_file(b.game + "/lastturn.hst", TS);
	th::make_dir(b.game + "/player1.trn");
	th::write_file(b.xfer + "/player1.trn", turn_file(TS));

	th::Run r = b.door("u", "\r");
	EXPECT_EQ(th::show(r.out),
	          th::show(TITLE + stamp_line(TS, TS) +
	                   finished("\n\n\rERROR: your TRN file could not be moved into the game, "
	                            "please inform sysop.")));
	std::vector<std::string> log = b.log_lines();
	ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
	const std::string why = "Cannot move player1.trn into the game directory: ";
	EXPECT_EQ(log.back(), why + strerror(EISDIR));
	EXPECT_EQ(show(content(b.up + "/player1.trn")), show(turn_file(TS)));
	EXPECT_EQ(entries(b.game), (std::vector<std::string>{"game.dat", "lastturn.hst",
	                                                     "player.dat", "player1.trn"}));
	EXPECT_EQ(entries(b.game + "/player1.trn"), std::vector<std::string>{});
	EXPECT_EQ(th::show(b.player_dat()), th::show(th::slots_bytes(v)));
}

// The longest game path the settings can carry (79 characters) works for
// slot 11 in both directions: the names built from it are not cut.
TEST(DoorFiles, LongestGamePathForSlotEleven)
{
	Bbs b;
	std::string game = b.root.path + "/";
	game += std::string(79 - game.size(), 'g');
	ASSERT_EQ(game.size(), 79u);
	th::make_dir(game);
	th::write_file(b.sys + "/pex/planets.ini", "GamePath=" + game + "\n");
	th::write_file(game + "/game.dat", th::game_bytes(2, 1, 3));
	th::Slot s = bob();
	s.rst_taken = 0;
	s.rst_count = 0;
	std::vector<th::Slot> v = roster(11, s);
	th::write_file(game + "/player.dat", th::slots_bytes(v));
	th::write_file(game + "/lastturn.hst", TS);
	th::write_file(game + "/player11.rst", "RESULT" + TS + "race 11\n");

	th::Run d = b.door("d", "y");
	EXPECT_EQ(th::show(d.out), th::show(TITLE + FIRST_RST));
	th::write_file(b.xfer + "/player11.trn", turn_file(TS));
	th::Run u = b.door("u", "\r");
	EXPECT_EQ(th::show(u.out), th::show(TITLE + stamp_line(TS, TS) + RECEIVED_OK));
	EXPECT_EQ(b.log_lines(),
	          b.logged({"Download PLAYER11.RST file",
	                    "Send done: " + game + "/player11.rst to @C/player11.rst", START_LOG,
	                    "Upload TRN file", "Receive done: @C/player11.trn to @U/player11.trn",
	                    "Last Turn timestamp: " + TS, "player11.trn timestamp : " + TS}));
	EXPECT_EQ(show(content(b.xfer + "/player11.rst")), show("RESULT" + TS + "race 11\n"));
	EXPECT_EQ(show(content(game + "/player11.trn")), show(turn_file(TS)));
	v[10].rst_taken = 1;
	v[10].rst_count = 1;
	EXPECT_EQ(th::show(th::read_file(game + "/player.dat")), th::show(accepted(v, 11)));
}

// -------------------------------------------------------------- download

struct DownloadRow {
	const char *what;
	bool holds_race;
	int rst_taken, rst_count;
	bool result_file; // player1.rst lies in the game directory
	std::string keys;
	std::string out; // after the title
	std::vector<std::string> log;
	bool sent;
	int rst_count_after; // -1000: player.dat not written
};

TEST(DoorDownload, EachCaseLeavesItsOutputLogFileAndCounters)
{
	const std::string sent = "Send done: @G/player1.rst to @C/player1.rst";
	const std::string asked = "Download PLAYER1.RST file";
	const std::string no = finished("\n\rOK. You can choose another race from the main menu.");
	const std::string NOT_SENT = finished("\x01"
	                                      "ERROR: the RST file was not sent, and nothing was "
	                                      "counted. Please try again.");
	const std::string not_counted = "PLAYER1.RST was not sent: nothing counted.";
	const int unwritten = -1000;
	const std::vector<DownloadRow> rows = {
	    {"caller holds no race",
	     false,
	     0,
	     0,
	     true,
	     "\r",
	     finished("You must choose a race first."),
	     {},
	     false,
	     unwritten},
	    {"first download declined with n",
	     true,
	     0,
	     0,
	     true,
	     "n\r",
	     FIRST_RST + no,
	     {},
	     false,
	     unwritten},
	    {"first download declined with N",
	     true,
	     0,
	     0,
	     true,
	     "N\r",
	     FIRST_RST + no,
	     {},
	     false,
	     unwritten},
	    {"first download with y", true, 0, 0, true, "y", FIRST_RST, {asked, sent}, true, 1},
	    {"first download with Y", true, 0, 0, true, "Y", FIRST_RST, {asked, sent}, true, 1},
	    {"later download asks nothing", true, 1, 1, true, "", "", {asked, sent}, true, 1},
	    // A send that did not complete counts nothing.
	    {"first download before any host run",
	     true,
	     0,
	     0,
	     false,
	     "y\r",
	     FIRST_RST + NOT_SENT,
	     {asked, "Send failed: @G/player1.rst: No such file or directory", not_counted},
	     false,
	     unwritten},
	    {"later download before any host run",
	     true,
	     1,
	     1,
	     false,
	     "\r",
	     NOT_SENT,
	     {asked, "Send failed: @G/player1.rst: No such file or directory", not_counted},
	     false,
	     unwritten},
	    // Counters that this system would not write: the question follows
	    // rst_count, the count follows rst_taken.
	    {"rst_taken set, rst_count 0",
	     true,
	     1,
	     0,
	     true,
	     "y",
	     FIRST_RST,
	     {asked, sent},
	     true,
	     0},
	    {"rst_taken clear, rst_count 1", true, 0, 1, true, "", "", {asked, sent}, true, 2},
	    {"rst_taken clear, rst_count -1", true, 0, -1, true, "", "", {asked, sent}, true, 0},
	    {"rst_taken stored as 2", true, 2, 1, true, "", "", {asked, sent}, true, 1},
	    {"keys not asked for are passed over",
	     true,
	     0,
	     0,
	     true,
	     "x\r q y",
	     FIRST_RST,
	     {asked, sent},
	     true,
	     1},
	    {"caller lost at the question",
	     true,
	     0,
	     0,
	     true,
	     "",
	     FIRST_RST,
	     {"Caller lost: end of input."},
	     false,
	     unwritten},
	};
	const std::string rst = "RESULT" + TS + "race 1\n";
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		Bbs b;
		th::Slot s = bob();
		s.rst_taken = row.rst_taken;
		s.rst_count = row.rst_count;
		std::vector<th::Slot> v = roster(1, row.holds_race ? s : th::Slot{});
		b.slots(v);
		const std::string before = b.player_dat();
		const ino_t before_ino = inode(b.game + "/player.dat");
		if (row.result_file)
			th::write_file(b.game + "/player1.rst", rst);

		th::Run r = b.door("d", row.keys);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(th::show(r.out), th::show(TITLE + row.out));
		EXPECT_EQ(b.log_lines(), b.logged(row.log));
		EXPECT_EQ(show(content(b.xfer + "/player1.rst")),
		          show(row.sent ? std::optional<std::string>(rst) : std::nullopt));
		if (row.result_file) {
			EXPECT_EQ(show(content(b.game + "/player1.rst")), show(rst));
		}
		if (row.rst_count_after == unwritten) {
			EXPECT_EQ(th::show(b.player_dat()), th::show(before));
			EXPECT_EQ(inode(b.game + "/player.dat"), before_ino)
			    << "player.dat rewritten";
		} else {
			v[0].rst_taken = 1;
			v[0].rst_count = row.rst_count_after;
			EXPECT_EQ(th::show(b.player_dat()), th::show(th::slots_bytes(v)));
		}
	}
}

TEST(DoorDownload, RepeatedDownloadsAskOnceAndCountOnce)
{
	Bbs b;
	th::Slot s = bob();
	s.rst_taken = 0;
	s.rst_count = 0;
	b.slots(roster(1, s));
	th::write_file(b.game + "/player1.rst", "RESULT" + TS + "turn one\n");
	EXPECT_EQ(th::show(b.door("d", "y").out), th::show(TITLE + FIRST_RST));
	th::write_file(b.game + "/player1.rst", "RESULT" + TS + "turn two\n");
	EXPECT_EQ(th::show(b.door("d", "").out), th::show(TITLE));
	EXPECT_EQ(th::show(b.door("d", "").out), th::show(TITLE));
	s.rst_taken = 1;
	s.rst_count = 1;
	EXPECT_EQ(th::show(b.player_dat()), th::show(th::slots_bytes(roster(1, s))));
	EXPECT_EQ(show(content(b.xfer + "/player1.rst")), show("RESULT" + TS + "turn two\n"));
	const std::string d = "Download PLAYER1.RST file",
	                  sent = b.expand("Send done: @G/player1.rst to @C/player1.rst");
	EXPECT_EQ(b.log_lines(), (std::vector<std::string>{START_LOG, d, sent, START_LOG, d, sent,
	                                                   START_LOG, d, sent}));
}

TEST(DoorDownload, SlotsTenAndEleven)
{
	for (int k : {10, 11}) {
		SCOPED_TRACE(k);
		Bbs b;
		th::Slot s = bob();
		s.rst_taken = 0;
		s.rst_count = 0;
		std::vector<th::Slot> v = roster(k, s);
		b.slots(v);
		const std::string n = std::to_string(k);
		for (const std::string &other : {std::string("1"), n})
			th::write_file(b.game + "/player" + other + ".rst",
			               "RESULT" + TS + "race " + other);

		th::Run r = b.door("d", "y");
		EXPECT_EQ(th::show(r.out), th::show(TITLE + FIRST_RST));
		EXPECT_EQ(b.log_lines(), b.logged({"Download PLAYER" + n + ".RST file",
		                                   "Send done: @G/player" + n +
		                                       ".rst to @C/player" + n + ".rst"}));
		EXPECT_EQ(entries(b.xfer), std::vector<std::string>{"player" + n + ".rst"});
		EXPECT_EQ(show(content(b.xfer + "/player" + n + ".rst")),
		          show("RESULT" + TS + "race " + n));
		v[k - 1].rst_taken = 1;
		v[k - 1].rst_count = 1;
		EXPECT_EQ(th::show(b.player_dat()), th::show(th::slots_bytes(v)));
	}
}

// ------------------------------------------------------- across programs

// A turn sent through the door is in the game directory where the runner's
// next pass finds it: the race is not handed to the computer player.
TEST(DoorAndRunner, FreshUploadIsFoundByTheNextPass)
{
	Bbs b;
	th::install_standin(b.root.path);
	th::Slot s = bob();
	s.rst_taken = 0;
	s.rst_count = 0;
	s.trn_count = 1;
	s.lost_turns = 0;
	th::Slot ann;
	ann.name = "Ann";
	ann.trn_count = 1;
	std::vector<th::Slot> v = roster(3, s);
	v.resize(10);
	v.push_back(ann);
	b.slots(v);
	// Not started yet as far as game.dat goes: the upload looks only at
	// lastturn.hst, and this pass's start gate starts the game.
	th::write_file(b.game + "/game.dat", th::game_bytes(2, 0, 3));

	// The game's host runs once, giving every race its result file.
	th::Run host =
	    th::run({b.root / "HOST.EXE", b.game}, b.root.path, "", {"STANDIN_TIMESTAMP=" + TS});
	ASSERT_EQ(host.status, 0) << host.err;

	th::Run d = b.door("d", "y");
	EXPECT_EQ(th::show(d.out), th::show(TITLE + FIRST_RST));
	th::Run mt = th::run(
	    {b.root / "make-turn", b.xfer + "/player3.rst", b.xfer + "/player3.trn"}, b.root.path);
	ASSERT_EQ(mt.status, 0) << mt.err;
	th::Run u = b.door("u", "\r");
	EXPECT_EQ(th::show(u.out), th::show(TITLE + stamp_line(TS, TS) + RECEIVED_OK));
	ASSERT_TRUE(th::exists(b.game + "/player3.trn"));

	th::write_file(b.root / "standin.log", "");
	th::Run tw = th::run({th::turnwarden_exe(), b.game}, b.root.path);
	EXPECT_EQ(tw.status, 0) << tw.out;
	EXPECT_EQ(th::read_file(b.root / "standin.log"), "CPLAYER.EXE\t" + b.game +
	                                                     "\t/12456789ab\nREF.EXE\t" + b.game +
	                                                     "\nHOST.EXE\t" + b.game + "\n");

	// Bob: the door's +1 and the pass's +1, no lost turn; Ann lost one.
	std::vector<th::Slot> want = v;
	for (int k = 1; k <= 11; k++)
		if (k != 3 && k != 11)
			want[k - 1].trn_count++;
	want[2].rst_taken = 1;
	want[2].rst_count = 1;
	want[2].trn_count = 3;
	want[10].lost_turns = 1;
	EXPECT_EQ(th::show(b.player_dat()), th::show(th::slots_bytes(want)));
	EXPECT_EQ(th::show(th::read_file(b.game + "/game.dat")), th::show(th::game_bytes(2, 1, 3)));
}

} // namespace
