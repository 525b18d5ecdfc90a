// The roster actions of the door: joining ('j'), resigning ('r') and the
// standings ('l'). Each test runs the real zentara program on record files
// built byte by byte in a temporary system directory, and compares the
// whole output, the log lines of the run and the record files afterwards.
#include "support/bbs.h"
#include "support/harness.h"

#include <cstdio>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace
{

using th::RACE_NAMES;

// One player.dat record in bytes. Slots are numbered from 1, so slot k starts at (k - 1) * 545:
// slot 3 at byte 1090, and the eleven slots together take 5995 bytes.
const int SLOT_SIZE = 545;
// This exact text in the name field is what marks a slot as free. An empty name is not the mark,
// so a slot with an empty name counts as held.
const std::string FREE = "No player yet";

// What every run shows and logs before its action.
const std::string STARTUP = bbs::TITLE + bbs::CREDIT;
using bbs::START_LOG;

// Text wider than the column comes back whole and pushes the rest of the row to the right; "The
// Lizards" at width 27 gets 16 spaces.
std::string pad(const std::string &s, size_t width)
{
	return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// The text of a name field: the bytes before its NUL, at most 36.
std::string field_name(const th::Slot &s)
{
	// Building the result from c_str() stops at the first NUL. If the 36 bytes hold none, the
	// terminator of the substring ends the name, so a damaged field never runs on into the bytes
	// behind it.
	return th::slot_bytes(s).substr(0, 36).c_str();
}

bool is_free(const th::Slot &s)
{
	return field_name(s) == FREE;
}

// Eleven slots: free ones, and the named ones held by the given names.
std::vector<th::Slot> roster(const std::vector<std::pair<int, std::string>> &held)
{
	// A default-constructed slot carries the free name, so the slots not listed in held stay free.
	// The numbers in held count from 1.
	std::vector<th::Slot> slots(11);
	for (const auto &h : held)
		slots[h.first - 1].name = h.second;
	return slots;
}

std::vector<th::Slot> all_held()
{
	std::vector<th::Slot> slots(11);
	const char *names[11] = {"Ann", "Cid", "Dee", "Eve", "Fay", "Gus",
	                         "Hal", "Ivy", "Jon", "Kim", ""};
	// The empty eleventh name still makes the slot a held one. Callers free single slots again by
	// writing FREE over the name.
	for (int k = 0; k < 11; k++)
		slots[k].name = names[k];
	return slots;
}

// ---- the join's texts ----

std::string race_list(const std::vector<th::Slot> &slots)
{
	// Lists all eleven races, held or not, each with the name in its slot. Letters follow the slot
	// number, 'A' for 1 to 'K' for 11, and RACE_NAMES is indexed from 1 while the slots vector is
	// indexed from 0.
	std::string s = "Races available:\n\n\r";
	for (int k = 1; k <= 11; k++)
		s += std::string("\x04[\x03") + (char)('A' + k - 1) + "\x04] \x02" +
		     pad(RACE_NAMES[k], 27) + " \x05- \x06" + field_name(slots[k - 1]) + "\n\r";
	return s;
}

std::string choose(const std::string &letters)
{
	// The literal is split after \x07 because C is a hex digit: written in one piece, \x07C would
	// be read as a single character.
	return "\n\r\x07"
	       "Choose a race (\x03" +
	       letters + "\x07) : ";
}

std::string now_playing(int k)
{
	// Follows a fresh choice and a return to an earlier race alike. Only the fresh choice is
	// followed by closing().
	return std::string("\n\r\x07You are now playing as '\x05") + RACE_NAMES[k] + "\x07'.";
}

std::string closing(bool started)
{
	// The two texts differ in their line ends as well: the started one uses \n\r throughout, the
	// other a bare \n after its first line. The comparison is byte for byte, so these must stay as
	// they are.
	if (started)
		return "\n\n\rPlease be sure to upload your turn before the next run of the HOST "
		       "program,\n\r"
		       "otherwise you will be erased from the game and we'll leave this race "
		       "available\n\r"
		       "for another user.\n\r" +
		       bbs::finished("");
	return "\n\n\rThis game has not started yet.\n"
	       "Please be sure to upload your TRN before the first run of the HOST program,\n"
	       "otherwise your race will become available to another user.\n" +
	       bbs::finished("");
}

std::string previous(int k)
{
	return std::string("Previous race detected (") + RACE_NAMES[k] + ")\n\r";
}

// ---- expected record images ----

// The roster after slot k was reset: the free name with its NUL, autoplay
// 1, flags and counters 0; the bytes behind the NUL and the reserved tail
// stay.
std::string after_reset(std::string dat, int k)
{
	// k counts from 1; passing 0 would wrap the offset round to a huge value, so callers check for
	// "no slot" first.
	size_t o = (size_t)(k - 1) * SLOT_SIZE;
	// Replaces 14 bytes, the 13 of the name and its NUL, with the same number, so the length of
	// the image and the offsets of the later slots do not move. The other 22 bytes of the name
	// field keep their old content.
	dat.replace(o, FREE.size() + 1, FREE + '\0');
	// Byte 36, directly behind the name field, is autoplay. Bytes 37 to 44 hold the flags and
	// counters, and the 500 bytes from 45 on are the reserved tail, which is left alone.
	dat[o + 36] = 1;
	for (size_t i = 37; i < 45; i++)
		dat[o + i] = 0;
	return dat;
}

std::string after_take(const std::string &dat, int k, const std::string &name)
{
	// A take is a reset with the new name laid over it, so remains of the free name stay behind
	// the NUL: for "Bob" the field begins with Bob, NUL, "layer yet", NUL. A name of 35 characters
	// and its NUL fill the field exactly.
	std::string out = after_reset(dat, k);
	out.replace((size_t)(k - 1) * SLOT_SIZE, name.size() + 1, name + '\0');
	return out;
}

// ---- a system directory with a game in it ----

struct Outcome {
	th::Run run;
	std::vector<std::string> log; // the text of each line, after the time stamp
};

// Each run logs to a file of its own (--log), emptied before the run, and
// takes the action behind "--".
struct Door : bbs::System {
	// The log lies in the root and not in the game directory, so it does not turn up in the file
	// lists the tests compare.
	std::string log = root / "bbs.log";

	Door()
	{
		defaults(2, 3);
	}
	std::string path(const std::string &name) const
	{
		return game + "/" + name;
	}
	void put(const std::string &name, const std::string &bytes) const
	{
		th::write_file(path(name), bytes);
	}
	std::string get(const std::string &name) const
	{
		return th::read_file(path(name));
	}
	// wrapper: a program and its options that start the door, such as a
	// resource limit.
	Outcome run(const std::string &user, const std::string &action, const std::string &keys,
	            std::vector<std::string> wrapper = {})
	{
		// A Door may be run several times in one test, and each Outcome must hold the lines of its
		// own run only. The result is ignored because there is no log yet before the first run.
		std::remove(log.c_str());
		// The wrapper's words go first, so that its program is the one started and the door's
		// whole command line becomes its argument.
		std::vector<std::string> argv = wrapper;
		for (const auto &a : door_argv({"--", action}, user, {"--log", log}))
			argv.push_back(a);
		Outcome o;
		o.run = th::run(argv, root.path, keys);
		o.log = bbs::log_texts(log);
		return o;
	}
};

std::vector<std::string> with_start(std::vector<std::string> lines)
{
	// The list is taken by value, so cases can name just the lines of their action and reuse their
	// vectors unchanged.
	lines.insert(lines.begin(), START_LOG);
	return lines;
}

// Every entry of the game directory, so that a stray temporary file shows.
std::vector<std::string> game_files(const Door &d)
{
	return bbs::entries(d.game);
}

// ---- joining ----

struct QuitRec {
	// The race is a plain int so that a case can also store numbers that are no race, such as 0,
	// 12 or 255.
	std::string name;
	int race;
};

std::string quit_file(const std::vector<QuitRec> &recs)
{
	// Records stand back to back without a header or separator. Their order in the list is their
	// order in the file, which matters because the first record with the caller's name decides.
	std::string s;
	for (const auto &r : recs)
		s += th::quit_bytes(r.name, r.race);
	return s;
}

// One run of the join with its input files, its keys and all that is expected afterwards. The
// quit.dat bytes are input and expectation at once, since a join must leave that file as it was.
struct JoinCase {
	const char *label;
	std::vector<th::Slot> slots;
	// Kept apart from the bytes because an empty quit.dat and a missing one are different inputs.
	bool has_quit;
	std::string quit;
	// The byte stored in game.dat; any value but 0 means the game has started and selects the
	// other closing text.
	int started;
	std::string user;
	std::string keys;
	std::string shown; // everything after the start-up block
	std::vector<std::string> log;
	int taken; // the slot the caller gets, 0 for none
};

std::vector<JoinCase> join_cases()
{
	// The expected output is put together from the same roster that is written to player.dat, so a
	// case changes its slots before it builds the text.
	std::vector<JoinCase> c;
	const std::string all = "ABCDEFGHIJK";
	auto free11 = roster({});

	c.push_back({"FirstRaceNotStarted",
	             free11,
	             false,
	             "",
	             0,
	             "Bob",
	             "A\r",
	             race_list(free11) + choose(all) + now_playing(1) + closing(false),
	             {"Join Game", "User is now playing as 'The Solar Federation'"},
	             1});
	c.push_back({"LastRaceStarted",
	             free11,
	             false,
	             "",
	             1,
	             "Bob",
	             "K\r",
	             race_list(free11) + choose(all) + now_playing(11) + closing(true),
	             {"Join Game", "User is now playing as 'The missing colonies of man'"},
	             11});
	// 0x80 is negative when read as a signed char, so a test for "greater than 0" would take this
	// game for one not yet started.
	c.push_back({"StartedByteWithHighBit",
	             free11,
	             false,
	             "",
	             0x80,
	             "Bob",
	             "E\r",
	             race_list(free11) + choose(all) + now_playing(5) + closing(true),
	             {"Join Game", "User is now playing as 'The Privateers'"},
	             5});

	// Slots 2 and 11 free; slot 11 holds old bytes that the take resets.
	// Lower-case and taken letters are not accepted as a choice.
	{
		// Of the keys "kaCbK", k, a and b are refused for being lower case and C for being taken;
		// K is accepted. The refused keys leave nothing in the output.
		auto s = all_held();
		s[1].name = FREE;
		th::Slot &k = s[10];
		k.name = FREE;
		k.name_tail = "old tail";
		k.reserved = "kept reserved bytes";
		k.autoplay = 0;
		k.rst_taken = 1;
		k.trn_this_turn = 1;
		k.lost_turns = 4;
		k.trn_count = 9;
		k.rst_count = 2;
		c.push_back({"OnlyBAndKFree",
		             s,
		             false,
		             "",
		             0,
		             "Bob",
		             "kaCbK\r",
		             race_list(s) + choose("BK") + now_playing(11) + closing(false),
		             {"Join Game", "User is now playing as 'The missing colonies of man'"},
		             11});
	}
	{
		auto s = all_held();              // slot 11 holds the empty name: occupied
		s[5].name = std::string(36, 'x'); // damaged: no NUL, shown as its 36 bytes
		// The name must be shown as it stands; used as a printf format it would read arguments
		// that do not exist.
		s[6].name = "100% %s %d %n";
		// With no slot free the list is still shown, but no question follows, so the A picks
		// nothing.
		c.push_back(
		    {"AllTaken",
		     s,
		     false,
		     "",
		     1,
		     "Bob",
		     "A\r",
		     race_list(s) + bbs::finished("\n\rSorry, there are no races available."),
		     {"Join Game"},
		     0});
	}
	{
		// Of Bob's two slots the higher one, 7, is named. The check for a race already held comes
		// before quit.dat counts: the record for race 5 produces no "Previous race detected" line.
		auto s = roster({{3, "Bob"}, {7, "Bob"}});
		c.push_back({"AlreadyPlayingHigherSlotNamed",
		             s,
		             true,
		             quit_file({{"Bob", 5}}),
		             0,
		             "Bob",
		             "\r",
		             "You are already playing as 'The Crystals'.\n" +
		                 bbs::finished("Sorry, you only can play one race for game."),
		             {"Join Game", "Already playing as 'The Crystals'."},
		             0});
	}
	{
		// Ann's record must be passed over to reach Bob's. The keys are empty because a bound
		// caller is asked nothing; any prompt would end in a lost caller.
		auto s = roster({{1, "Ann"}, {4, "Dee"}});
		c.push_back({"BoundToFreeRace",
		             s,
		             true,
		             quit_file({{"Ann", 2}, {"Bob", 5}}),
		             0,
		             "Bob",
		             "",
		             previous(5) + now_playing(5),
		             {"Join Game", "User is playing again as 'The Privateers'"},
		             5});
	}
	{
		// Ten races are free here, yet none is offered: a record limits its caller to the one
		// race, and that is Carl's.
		auto s = roster({{5, "Carl"}});
		c.push_back(
		    {"BoundToTakenRace",
		     s,
		     true,
		     quit_file({{"Bob", 5}}),
		     1,
		     "Bob",
		     "\r",
		     previous(5) + bbs::finished("Sorry, the only race you can play has been "
		                                 "taken by another user."),
		     {"Join Game"},
		     0});
	}
	// Races 1 and 11 are the two ends of the range a record can bind to; the cases for 0, 12 and
	// 255 lie just outside or far beyond it.
	c.push_back({"BoundToRace1",
	             free11,
	             true,
	             quit_file({{"Bob", 1}}),
	             0,
	             "Bob",
	             "",
	             previous(1) + now_playing(1),
	             {"Join Game", "User is playing again as 'The Solar Federation'"},
	             1});
	c.push_back({"BoundToRace11",
	             free11,
	             true,
	             quit_file({{"Bob", 11}}),
	             1,
	             "Bob",
	             "",
	             previous(11) + now_playing(11),
	             {"Join Game", "User is playing again as 'The missing colonies of man'"},
	             11});
	// An empty quit.dat acts like a missing one and is no read error.
	c.push_back({"QuitEmpty",
	             free11,
	             true,
	             "",
	             0,
	             "Bob",
	             "C\r",
	             race_list(free11) + choose(all) + now_playing(3) + closing(false),
	             {"Join Game", "User is now playing as 'The Birdmen'"},
	             3});
	// The first record with the caller's name wins, so Bob gets race 9 and not the 3 of his later
	// record.
	c.push_back({"TwoRecordsEarlierDecides",
	             free11,
	             true,
	             quit_file({{"Ann", 1}, {"Bob", 9}, {"Bob", 3}}),
	             0,
	             "Bob",
	             "",
	             previous(9) + now_playing(9),
	             {"Join Game", "User is playing again as 'The Robots'"},
	             9});
	// The first record with the name settles the matter even if its race is no race: the search
	// does not go on to Bob's record for race 4, and he gets the free choice.
	c.push_back({"RaceZeroIsNoRecord",
	             free11,
	             true,
	             quit_file({{"Bob", 0}, {"Bob", 4}}),
	             0,
	             "Bob",
	             "B\r",
	             race_list(free11) + choose(all) + now_playing(2) + closing(false),
	             {"Join Game", "User is now playing as 'The Lizards'"},
	             2});
	c.push_back({"Race12IsNoRecord",
	             free11,
	             true,
	             quit_file({{"Bob", 12}}),
	             0,
	             "Bob",
	             "B\r",
	             race_list(free11) + choose(all) + now_playing(2) + closing(false),
	             {"Join Game", "User is now playing as 'The Lizards'"},
	             2});
	// The same rule at the upper end: 255 binds to nothing and also keeps the later record for
	// race 4 from binding.
	c.push_back({"Race255IsNoRecord",
	             free11,
	             true,
	             quit_file({{"Bob", 255}, {"Bob", 4}}),
	             0,
	             "Bob",
	             "B\r",
	             race_list(free11) + choose(all) + now_playing(2) + closing(false),
	             {"Join Game", "User is now playing as 'The Lizards'"},
	             2});
	// A piece shorter than a record, as an interrupted write leaves it.
	c.push_back({"ShortPieceIgnored",
	             free11,
	             true,
	             quit_file({{"Ann", 1}}) + th::quit_bytes("Bob", 6).substr(0, 100),
	             0,
	             "Bob",
	             "G\r",
	             race_list(free11) + choose(all) + now_playing(7) + closing(false),
	             {"Join Game", "User is now playing as 'The Crystals'"},
	             7});
	// A short tail does not spoil the whole records in front of it. The 40 bytes even carry Bob's
	// name, but race 6 is the one that binds.
	c.push_back({"RecordBeforeShortPieceBinds",
	             free11,
	             true,
	             quit_file({{"Bob", 6}}) + th::quit_bytes("Bob", 8).substr(0, 40),
	             0,
	             "Bob",
	             "",
	             previous(6) + now_playing(6),
	             {"Join Game", "User is playing again as 'The Cyborgs'"},
	             6});
	{
		// Other case, a shorter name, a longer one and a trailing space are all different names.
		// Slots 1 and 2 therefore belong to others and the choice starts at C, with no record
		// applying.
		auto s = roster({{1, "BOB"}, {2, "bob"}});
		c.push_back({"NamesCompareExactly",
		             s,
		             true,
		             quit_file({{"bob", 3}, {"Bo", 4}, {"Bobby", 5}, {"Bob ", 6}}),
		             0,
		             "Bob",
		             "C\r",
		             race_list(s) + choose("CDEFGHIJK") + now_playing(3) + closing(false),
		             {"Join Game", "User is now playing as 'The Birdmen'"},
		             3});
	}
	{
		// The name starts the record, so "Bob" and its NUL take bytes 0 to 3 and the zzz lands on
		// bytes 4 to 6.
		std::string rec = th::quit_bytes("Bob", 8);
		rec.replace(4, 3, "zzz"); // bytes behind the NUL do not count
		c.push_back({"RecordNameEndsAtNul",
		             free11,
		             true,
		             rec,
		             0,
		             "Bob",
		             "",
		             previous(8) + now_playing(8),
		             {"Join Game", "User is playing again as 'The Evil Empire'"},
		             8});
	}
	{
		// The record's name fills all 36 bytes with no NUL. Its first 35 equal the caller's name,
		// so a comparison over the caller's length alone would wrongly bind him to race 4.
		std::string caller(35, 'n');
		c.push_back({"RecordNameWithoutNulIsLonger",
		             free11,
		             true,
		             th::quit_bytes(caller + "X", 4),
		             0,
		             caller,
		             "E\r",
		             race_list(free11) + choose(all) + now_playing(5) + closing(false),
		             {"Join Game", "User is now playing as 'The Privateers'"},
		             5});
	}
	{
		// The 35 characters and the NUL cover the whole field, so nothing of the old tail in slot
		// 4 may survive the take.
		auto s = roster({{1, "Ann"}});
		s[3].name_tail = "a longer name that was here before";
		std::string name(35, 'n');
		c.push_back({"LongCallerName",
		             s,
		             false,
		             "",
		             0,
		             name,
		             "D\r",
		             race_list(s) + choose("BCDEFGHIJK") + now_playing(4) + closing(false),
		             {"Join Game", "User is now playing as 'The Fascists'"},
		             4});
	}
	// Lower-case letters are no choice, and then the input ends. The run must still exit with
	// status 0 and leave the roster untouched.
	c.push_back({"CallerLostAtChoice",
	             free11,
	             false,
	             "",
	             0,
	             "Bob",
	             "xyz",
	             race_list(free11) + choose(all),
	             {"Join Game", "Caller lost: end of input."},
	             0});
	return c;
}

// GoogleTest finds this overload by argument lookup and prints the label in its messages; without
// it the case would be dumped as raw bytes.
void PrintTo(const JoinCase &c, std::ostream *os)
{
	*os << c.label;
}

// The fixture holds no state: each test builds its own Door, so no case sees the files of another.
class RosterJoin : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(RosterJoin, OutputLogAndFiles)
{
	const JoinCase &jc = GetParam();
	Door d;
	const std::string game = th::game_bytes(2, jc.started, 3);
	const std::string before = th::slots_bytes(jc.slots);
	d.put("game.dat", game);
	d.put("player.dat", before);
	if (jc.has_quit)
		d.put("quit.dat", jc.quit);

	Outcome o = d.run(jc.user, "j", jc.keys);
	EXPECT_EQ(o.run.status, 0);
	EXPECT_EQ(o.run.err, "");
	EXPECT_EQ(th::show(o.run.out), th::show(STARTUP + jc.shown));
	EXPECT_EQ(o.log, with_start(jc.log));

	// With taken at 0 the file has to be identical to the start; otherwise the bytes of that one
	// slot are all that may differ.
	std::string want = jc.taken ? after_take(before, jc.taken, jc.user) : before;
	EXPECT_EQ(th::show(d.get("player.dat")), th::show(want));
	EXPECT_EQ(d.get("game.dat"), game);
	// The full directory list also shows that a join creates no quit.dat where there was none.
	if (jc.has_quit) {
		EXPECT_EQ(th::show(d.get("quit.dat")), th::show(jc.quit));
		EXPECT_EQ(game_files(d),
		          (std::vector<std::string>{"game.dat", "player.dat", "quit.dat"}));
	} else {
		EXPECT_EQ(game_files(d), (std::vector<std::string>{"game.dat", "player.dat"}));
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, RosterJoin, ::testing::ValuesIn(join_cases()),
                         [](const ::testing::TestParamInfo<JoinCase> &i) {
	                         // The label becomes part of the test name, so it may hold only
	                         // letters, digits and underscores and must be unique within the
	                         // suite.
	                         return std::string(i.param.label);
                         });

TEST(RosterJoinFailure, QuitFileThatCannotBeReadEndsTheJoin)
{
	Door d;
	const std::string before = th::slots_bytes(roster({{1, "Ann"}}));
	d.put("game.dat", th::game_bytes(2, 0, 3));
	d.put("player.dat", before);
	th::make_dir(d.path("quit.dat")); // opens, but cannot be read

	Outcome o = d.run("Bob", "j", "B\r");
	// A data error goes to the caller's screen and the log, not into the exit status, which stays
	// 0.
	EXPECT_EQ(o.run.status, 0);
	EXPECT_EQ(
	    th::show(o.run.out),
	    th::show(STARTUP +
	             bbs::finished("ERROR: cannot read QUIT.DAT file, please inform sysop.")));
	EXPECT_EQ(o.log, with_start({"Join Game", "Cannot read " + d.path("quit.dat") + ": " +
	                                              strerror(EISDIR)}));
	// An unreadable quit.dat may hide a record that binds Bob, so the join stops before it offers
	// the list, and the B he typed takes nothing.
	EXPECT_EQ(th::show(d.get("player.dat")), th::show(before));
}

// ---- resigning ----

const std::string WARNING = "\n\rYou have downloaded a RST file, that means you can only use "
                            "this race if you\n\rwant to play again.\n\r"
                            "Are you sure you want to resign from this game? (y/n) ";
const std::string ERASED = "\n\rYou where erased from game.";

// The two log lines of a resignation. The door writes them before it saves, so they also appear
// when the save then fails.
std::vector<std::string> retired(const std::string &user, int k)
{
	return {user + " has retired from game.",
	        std::string("Race '") + RACE_NAMES[k] + "' is now available."};
}

// freed and appended are independent: a slot can be given up without a record, which happens when
// no RST file was downloaded.
struct ResignCase {
	const char *label;
	std::vector<th::Slot> slots;
	bool has_quit;
	std::string quit;
	std::string user;
	std::string keys;
	std::string shown;
	std::vector<std::string> log;
	int freed;            // the slot given up, 0 for none
	std::string appended; // the record added to quit.dat
};

// Fills the counters with values other than 0 so that a missed reset shows, and puts text in the
// name tail and the reserved bytes so that wiping them shows too.
th::Slot held(const std::string &name, int rst_count, int rst_taken)
{
	th::Slot s;
	s.name = name;
	s.rst_count = rst_count;
	s.rst_taken = rst_taken;
	s.trn_count = 7;
	s.lost_turns = 2;
	s.trn_this_turn = 1;
	s.name_tail = "tail";
	s.reserved = "reserved stays";
	return s;
}

std::vector<ResignCase> resign_cases()
{
	std::vector<ResignCase> c;
	// Records of other callers; an append has to leave them in place and add behind them.
	const std::string two = quit_file({{"Ann", 1}, {"Cid", 2}});
	{
		// Names that differ only in case are not Bob's. He is turned away without the question,
		// and a refused resignation logs nothing of its own.
		auto s = roster({{2, "bob"}, {3, "BOB"}});
		c.push_back({"NoSlotOfOwn",
		             s,
		             true,
		             two,
		             "Bob",
		             "y\r",
		             bbs::finished("You must choose a race first."),
		             {},
		             0,
		             ""});
	}
	{
		auto s = roster({{1, "Ann"}});
		s[2] = held("Bob", 0, 1); // only the download count decides
		c.push_back({"NoResultFileNoQuestion", s, false, "", "Bob", "\r",
		             bbs::finished(ERASED), retired("Bob", 3), 3, ""});
	}
	{
		// A count of 1 brings the question, and the yes creates quit.dat with this record as its
		// whole content.
		auto s = roster({});
		s[5] = held("Bob", 1, 1);
		c.push_back({"YesCreatesQuit", s, false, "", "Bob", "y\r",
		             WARNING + bbs::finished(ERASED), retired("Bob", 6), 6,
		             th::quit_bytes("Bob", 6)});
	}
	{
		// A count of -1 asks as well: the test is for "not 0", not for "greater than 0". The x is
		// refused without a second prompt, and slot 4 keeps its Bob because only the higher slot
		// is freed.
		auto s = roster({{4, "Bob"}});
		s[9] = held("Bob", -1, 1); // the higher slot is the caller's
		c.push_back({"UpperYesAppends", s, true, two, "Bob", "x\rY\r",
		             WARNING + bbs::finished(ERASED), retired("Bob", 10), 10,
		             th::quit_bytes("Bob", 10)});
	}
	{
		// The counterpart of NoResultFileNoQuestion: the flag is 0 here and 1 there, and in both
		// the count alone decides.
		auto s = roster({});
		s[0] = held("Bob", 2, 0);
		c.push_back({"CountWithoutFlagAsks", s, true, two, "Bob", "y\r",
		             WARNING + bbs::finished(ERASED), retired("Bob", 1), 1,
		             th::quit_bytes("Bob", 1)});
	}
	{
		auto s = roster({});
		s[7] = held("50% %s %d %n", 0, 0); // the name is text, never a format
		c.push_back({"NameWithPercentSigns", s, false, "", "50% %s %d %n", "\r",
		             bbs::finished(ERASED), retired("50% %s %d %n", 8), 8, ""});
	}
	{
		std::string name(35, 'q');
		auto s = roster({});
		s[10] = held(name, 1, 1);
		c.push_back({"LongNameRecord", s, false, "", name, "y\r",
		             WARNING + bbs::finished(ERASED), retired(name, 11), 11,
		             th::quit_bytes(name, 11)});
	}
	{
		// A no leaves both files as they were and logs nothing. The second case shows that neither
		// a bare Enter nor a ? counts as an answer.
		auto s = roster({});
		s[6] = held("Bob", 1, 1);
		c.push_back({"NoKeepsRace",
		             s,
		             true,
		             two,
		             "Bob",
		             "n\r",
		             WARNING + bbs::finished("\n\rEXCELLENT!"),
		             {},
		             0,
		             ""});
		c.push_back({"UpperNoKeepsRace",
		             s,
		             false,
		             "",
		             "Bob",
		             "\r?N\r",
		             WARNING + bbs::finished("\n\rEXCELLENT!"),
		             {},
		             0,
		             ""});
	}
	return c;
}

void PrintTo(const ResignCase &c, std::ostream *os)
{
	*os << c.label;
}

class RosterResign : public ::testing::TestWithParam<ResignCase>
{
};

TEST_P(RosterResign, OutputLogAndFiles)
{
	const ResignCase &rc = GetParam();
	Door d;
	const std::string game = th::game_bytes(2, 1, 3);
	const std::string before = th::slots_bytes(rc.slots);
	d.put("game.dat", game);
	d.put("player.dat", before);
	if (rc.has_quit)
		d.put("quit.dat", rc.quit);

	Outcome o = d.run(rc.user, "r", rc.keys);
	EXPECT_EQ(o.run.status, 0);
	EXPECT_EQ(o.run.err, "");
	EXPECT_EQ(th::show(o.run.out), th::show(STARTUP + rc.shown));
	EXPECT_EQ(o.log, with_start(rc.log));

	std::string want = rc.freed ? after_reset(before, rc.freed) : before;
	EXPECT_EQ(th::show(d.get("player.dat")), th::show(want));
	EXPECT_EQ(d.get("game.dat"), game);
	// The old bytes must come first and unchanged, with the new record directly behind them.
	std::string quit = rc.quit + rc.appended;
	// quit.dat is expected if it was there before or if a record was added; otherwise its mere
	// existence is an error.
	if (rc.has_quit || !rc.appended.empty()) {
		EXPECT_EQ(th::show(d.get("quit.dat")), th::show(quit));
		EXPECT_EQ(game_files(d),
		          (std::vector<std::string>{"game.dat", "player.dat", "quit.dat"}));
	} else {
		EXPECT_EQ(game_files(d), (std::vector<std::string>{"game.dat", "player.dat"}));
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, RosterResign, ::testing::ValuesIn(resign_cases()),
                         [](const ::testing::TestParamInfo<ResignCase> &i) {
	                         return std::string(i.param.label);
                         });

TEST(RosterResignFailure, QuitFileThatCannotBeOpenedKeepsTheRace)
{
	Door d;
	auto s = roster({});
	s[1] = held("Bob", 1, 1);
	const std::string before = th::slots_bytes(s);
	d.put("game.dat", th::game_bytes(2, 1, 3));
	d.put("player.dat", before);
	th::make_dir(d.path("quit.dat")); // a directory cannot take an append

	Outcome o = d.run("Bob", "r", "y\r");
	EXPECT_EQ(o.run.status, 0);
	EXPECT_EQ(
	    th::show(o.run.out),
	    th::show(STARTUP + WARNING +
	             bbs::finished("ERROR: cannot open QUIT.DAT file, please inform sysop.")));
	EXPECT_EQ(o.log,
	          with_start({"Cannot append to " + d.path("quit.dat") + ": " + strerror(EISDIR)}));
	// Bob must not lose the slot without the record that binds him to it. The log has no "has
	// retired" lines either, because opening quit.dat comes before them.
	EXPECT_EQ(th::show(d.get("player.dat")), th::show(before));
}

// ---- writes that fail part-way ----

// A file size limit makes the door's writes fail past a given size while
// the small log lines still get through.
const std::string PRLIMIT = "/usr/bin/prlimit";

// The "--" ends prlimit's own options, so those of the door are not taken for them. A write past
// the limit also raises SIGXFSZ, which by default kills the process; the tests expect EFBIG and
// status 0, so the door has to survive that signal.
std::vector<std::string> file_size_limit(int bytes)
{
	return {PRLIMIT, "--fsize=" + std::to_string(bytes), "--"};
}

TEST(RosterWriteFailure, QuitAppendThatFailsIsNoRecordAndKeepsTheRace)
{
	if (!th::exists(PRLIMIT))
		GTEST_SKIP() << "needs " << PRLIMIT;
	Door d;
	auto s = roster({});
	s[3] = held("Bob", 1, 1);
	const std::string before = th::slots_bytes(s);
	std::string quit;
	// Fourteen records of 537 bytes make the 7518. The modulus keeps the races within 1 to 11:
	// record 11 has race 11, record 12 has race 1 again and record 14 has race 3.
	for (int i = 1; i <= 14; i++)
		quit += th::quit_bytes("Old" + std::to_string(i), 1 + (i - 1) % 11);
	d.put("game.dat", th::game_bytes(2, 1, 3));
	d.put("player.dat", before);
	// 7518 bytes: one more record passes 7680, which the change's journal
	// (7079 bytes) and player.dat stay within.
	d.put("quit.dat", quit);

	Outcome o = d.run("Bob", "r", "y\r", file_size_limit(7680));
	EXPECT_EQ(o.run.status, 0);
	EXPECT_EQ(
	    th::show(o.run.out),
	    th::show(STARTUP + WARNING +
	             bbs::finished("ERROR: cannot open QUIT.DAT file, please inform sysop.")));
	EXPECT_EQ(o.log,
	          with_start({"Cannot append to " + d.path("quit.dat") + ": " + strerror(EFBIG)}));
	// The limit leaves room for 7680 - 7518 = 162 bytes, less than a record. None of them may
	// remain, or the next append would start in the middle of a record.
	EXPECT_EQ(th::show(d.get("quit.dat")), th::show(quit));
	EXPECT_EQ(th::show(d.get("player.dat")), th::show(before));
	// The list also demands that no zentara.jnl stays behind after the failure.
	EXPECT_EQ(game_files(d), (std::vector<std::string>{"game.dat", "player.dat", "quit.dat"}));
}

// The record and the freed slot are one change: when its journal cannot
// be written (the first of its writes), neither is made.
TEST(RosterWriteFailure, ResignationWhoseSaveFailsChangesNothing)
{
	if (!th::exists(PRLIMIT))
		GTEST_SKIP() << "needs " << PRLIMIT;
	Door d;
	auto s = roster({});
	s[3] = held("Bob", 1, 1);
	const std::string before = th::slots_bytes(s);
	d.put("game.dat", th::game_bytes(2, 1, 3));
	d.put("player.dat", before);

	// The 537-byte record would fit the limit, the 7079-byte journal does not.
	Outcome o = d.run("Bob", "r", "y\r", file_size_limit(4096));
	EXPECT_EQ(o.run.status, 0);
	// The \x01 stands in a literal of its own because the E of ERROR is a hex digit and would
	// otherwise join the escape.
	EXPECT_EQ(th::show(o.run.out), th::show(STARTUP + WARNING +
	                                        bbs::finished("\x01"
	                                                      "ERROR: cannot write data file.")));
	// The retirement is logged ahead of the save, so its two lines stand in the log although Bob
	// keeps his race; the write error follows them.
	std::vector<std::string> log = retired("Bob", 4);
	log.push_back("Cannot write " + d.path("zentara.jnl") + ": " + strerror(EFBIG));
	EXPECT_EQ(o.log, with_start(log));
	EXPECT_FALSE(th::exists(d.path("quit.dat")));
	EXPECT_EQ(th::show(d.get("player.dat")), th::show(before));
	EXPECT_EQ(game_files(d), (std::vector<std::string>{"game.dat", "player.dat"}));
}

TEST(RosterWriteFailure, JoinWhoseSaveFailsTakesNoRace)
{
	if (!th::exists(PRLIMIT))
		GTEST_SKIP() << "needs " << PRLIMIT;
	Door d;
	// The roster takes 11 * 545 = 5995 bytes, which is over the limit of 4096, so saving it must
	// fail.
	const std::string before = th::slots_bytes(roster({}));
	d.put("game.dat", th::game_bytes(2, 1, 3));
	d.put("player.dat", before);

	Outcome o = d.run("Bob", "j", "C\r", file_size_limit(4096));
	EXPECT_EQ(o.run.status, 0);
	EXPECT_EQ(th::show(o.run.out),
	          th::show(STARTUP + race_list(roster({})) + choose("ABCDEFGHIJK") +
	                   bbs::finished("\x01"
	                                 "ERROR: cannot write data file.")));
	// A join changes one file, so the error names player.dat and not the journal. Unlike a
	// resignation, it logs its success line only after the save, and here that line is absent.
	EXPECT_EQ(o.log, with_start({"Join Game", "Cannot write " + d.path("player.dat") + ": " +
	                                              strerror(EFBIG)}));
	// The old roster must survive whole; a file cut off at the limit would lose the last slots.
	EXPECT_EQ(th::show(d.get("player.dat")), th::show(before));
	EXPECT_EQ(game_files(d), (std::vector<std::string>{"game.dat", "player.dat"}));
}

// ---- a resignation binds the next join ----

TEST(RosterResignThenJoin, RecordOffersOnlyThatRaceAtTheNextJoin)
{
	Door d;
	auto s = roster({{1, "Ann"}});
	s[5] = held("Bob", 1, 1);
	d.put("game.dat", th::game_bytes(2, 1, 3));
	d.put("player.dat", th::slots_bytes(s));

	Outcome r = d.run("Bob", "r", "y\r");
	// These are ASSERTs because the second run says nothing about the binding unless the first one
	// really left the record.
	ASSERT_EQ(th::show(r.run.out), th::show(STARTUP + WARNING + bbs::finished(ERASED)));
	ASSERT_EQ(th::show(d.get("quit.dat")), th::show(th::quit_bytes("Bob", 6)));

	// Bob comes back: no list, no key, straight into his old race.
	std::string freed = d.get("player.dat");
	// The empty input is part of the check: if the door asked for a race, the run would end with
	// the caller lost. The expected roster is built from the file the resignation left on disk.
	Outcome j = d.run("Bob", "j", "");
	EXPECT_EQ(th::show(j.run.out), th::show(STARTUP + previous(6) + now_playing(6)));
	EXPECT_EQ(j.log, with_start({"Join Game", "User is playing again as 'The Cyborgs'"}));
	EXPECT_EQ(th::show(d.get("player.dat")), th::show(after_take(freed, 6, "Bob")));
}

TEST(RosterResignThenJoin, RecordRefusesWhenSomeoneElseTookTheRace)
{
	Door d;
	auto s = roster({});
	s[2] = held("Bob", 1, 1);
	d.put("game.dat", th::game_bytes(2, 0, 3));
	d.put("player.dat", th::slots_bytes(s));

	ASSERT_EQ(d.run("Bob", "r", "Y\r").log, with_start(retired("Bob", 3)));
	// Carl has no record in quit.dat, so he may choose freely and takes C, the race Bob gave up.
	Outcome carl = d.run("Carl", "j", "C\r");
	ASSERT_EQ(carl.log, with_start({"Join Game", "User is now playing as 'The Birdmen'"}));

	std::string roster_now = d.get("player.dat");
	// Race A is free, but Bob's record still points to race 3, so his key must have no effect.
	Outcome j = d.run("Bob", "j", "A\r");
	EXPECT_EQ(th::show(j.run.out),
	          th::show(STARTUP + previous(3) +
	                   bbs::finished("Sorry, the only race you can play has been taken by "
	                                 "another user.")));
	EXPECT_EQ(j.log, with_start({"Join Game"}));
	EXPECT_EQ(d.get("player.dat"), roster_now);
}

// ---- standings ----

std::string counter(int v)
{
	char b[16];
	// Left-justified in at least three columns and never cut: -1 becomes "-1 " and 12345 stays
	// whole. Sixteen bytes are enough for the longest int with its sign and NUL.
	snprintf(b, sizeof b, "%-3d", v);
	return b;
}

const std::string RULE = "\x02" + std::string(76, '=') + "\n\r";

std::string standings(const std::vector<th::Slot> &slots, int max_lost)
{
	std::string s = std::string(10, ' ') + "\x07Race" + std::string(14, ' ') + "\x03-" +
	                std::string(10, ' ') + "\x07User" + std::string(12, ' ') + "RST's" +
	                std::string(2, ' ') + "TRN's" + std::string(2, ' ') + "CLT\n\r";
	s += RULE;
	for (int k = 1; k <= 11; k++) {
		const th::Slot &sl = slots[k - 1];
		// The colour before the name is \x04 for a free slot and \x07 for a held one. Free slots
		// show their stored counters too. Counts of 1, 12345 and -1 give 1 and six spaces, 12345
		// and three spaces, then -1 and one space.
		s += "\x06" + pad(RACE_NAMES[k], 27) + " \x03- " + (is_free(sl) ? "\x04" : "\x07") +
		     pad(field_name(sl), 25) + "  \x04" + counter(sl.rst_count) + "    " +
		     counter(sl.trn_count) + "   " + counter(sl.lost_turns) + "\n\r";
	}
	s += RULE;
	s += "Note: RST's = Number of RST downloaded.\n"
	     "      TRN's = Number of TRN's uploaded.\n"
	     "      CLT   = Number of consecutive lost turns (if > " +
	     std::to_string(max_lost) + " player is erased).";
	return s + bbs::finished("");
}

// Held and free slots with names and counters at the edges of their columns.
std::vector<th::Slot> busy_roster()
{
	// Slots 6, 8, 9 and 10 are not set below and stay free with their default counters.
	std::vector<th::Slot> s(11);
	s[0].name = "Ann";
	s[0].rst_count = 1;
	s[0].trn_count = 12;
	s[1].name = std::string(35, 'L'); // wider than its column
	s[1].rst_count = 1;
	s[1].trn_count = 12345;
	s[1].lost_turns = -1;
	s[2].name = ""; // occupied, with the empty name
	s[3].name_tail = "behind the free name";
	s[3].rst_count = 2;
	s[3].trn_count = 3;
	s[3].lost_turns = 4;
	s[4].name = std::string(36, 'x'); // damaged: no NUL in the field
	// -32768 and 32767 are the ends of the signed 16-bit range, so a counter read as unsigned or
	// cut to a byte would show.
	s[4].trn_count = -32768;
	s[4].lost_turns = 32767;
	s[6].name = "%s%d%n 100%";
	s[10].name = "Bob";
	s[10].trn_count = 999;
	s[10].lost_turns = 100;
	return s;
}

// The caller's name varies although the list does not depend on it: a caller without a race gets
// the same standings as one who holds a slot.
struct StandingsCase {
	const char *label;
	std::vector<th::Slot> slots;
	int max_lost;
	std::string user;
};

void PrintTo(const StandingsCase &c, std::ostream *os)
{
	*os << c.label;
}

class RosterStandings : public ::testing::TestWithParam<StandingsCase>
{
};

TEST_P(RosterStandings, ListsEveryRaceAndChangesNothing)
{
	const StandingsCase &sc = GetParam();
	Door d;
	const std::string game = th::game_bytes(2, 1, sc.max_lost);
	// Bytes past the eleven slots would be dropped by any rewrite.
	const std::string before = th::slots_bytes(sc.slots) + "extra bytes";
	d.put("game.dat", game);
	d.put("player.dat", before);
	struct stat st_before, st_after;
	ASSERT_EQ(stat(d.path("player.dat").c_str(), &st_before), 0);

	Outcome o = d.run(sc.user, "l", "\r");
	EXPECT_EQ(o.run.status, 0);
	EXPECT_EQ(th::show(o.run.out), th::show(STARTUP + standings(sc.slots, sc.max_lost)));
	EXPECT_EQ(o.log, with_start({}));
	EXPECT_EQ(th::show(d.get("player.dat")), th::show(before));
	ASSERT_EQ(stat(d.path("player.dat").c_str(), &st_after), 0);
	// Equal bytes alone would not reveal a file replaced by an identical copy; a new file renamed
	// into place would have another inode number.
	EXPECT_EQ(st_after.st_ino, st_before.st_ino);
	EXPECT_EQ(d.get("game.dat"), game);
	EXPECT_FALSE(th::exists(d.path("quit.dat")));
}

// The limits -128 and 127 are the ends of a signed byte and must be printed with their sign. Bob
// holds slot 11 of the busy roster, Zed holds none.
INSTANTIATE_TEST_SUITE_P(
    Cases, RosterStandings,
    ::testing::Values(StandingsCase{"AllFree", roster({}), 3, "Bob"},
                      StandingsCase{"HolderNegativeLimit", busy_roster(), -1, "Bob"},
                      StandingsCase{"NonHolderLowestLimit", busy_roster(), -128, "Zed"},
                      StandingsCase{"NonHolderHighestLimit", busy_roster(), 127, "Zed"}),
    [](const ::testing::TestParamInfo<StandingsCase> &i) { return std::string(i.param.label); });

// The rows with wide fields, written out whole: nothing is cut, the rest
// of the row moves right, and a damaged name stops at its field's end.
TEST(RosterStandingsRows, WideFieldsPushTheRowAndDamagedNamesStopAtTheField)
{
	Door d;
	d.put("game.dat", th::game_bytes(2, 1, -1));
	d.put("player.dat", th::slots_bytes(busy_roster()));
	std::string out = d.run("Bob", "l", "\r").run.out;

	// Written as literals so that pad, counter and field_name take no part in the check. The
	// strings break after \x04 where a digit follows, and after \x07 before Bob, because those
	// characters would be read as part of the hex escape.
	const std::string rows[] = {
	    "\x06The Lizards                 \x03- \x07LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL  \x04"
	    "1      12345   -1 \n\r",
	    "\x06The Birdmen                 \x03- \x07                           \x04"
	    "0      0     0  \n\r",
	    "\x06The Fascists                \x03- \x04No player yet              \x04"
	    "2      3     4  \n\r",
	    "\x06The Privateers              \x03- \x07xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx  \x04"
	    "0      -32768   32767\n\r",
	    "\x06The missing colonies of man \x03- \x07"
	    "Bob                        \x04"
	    "0      999   100\n\r",
	};
	// Each row is searched for on its own, so a failure names the row that is missing; the order
	// of the rows is left to the full comparison in RosterStandings.
	for (const auto &row : rows)
		EXPECT_NE(out.find(row), std::string::npos) << th::show(row);
	EXPECT_NE(out.find("(if > -1 player is erased)."), std::string::npos);
}

} // namespace
