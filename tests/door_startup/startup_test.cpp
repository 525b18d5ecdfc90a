// The door's start-up, record files and dispatch, through the real program on
// real files: exact output bytes (raw colour), log lines, exit status, files.
#include "dir_faults.h"
#include "support/bbs.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace bbs;
using th::show;

namespace
{

const std::string STANDINGS_HEAD =
    "          \x07Race              \x03-          \x07User            RST's  TRN's  CLT\n\r";

// The bytes of a player.dat in which nobody holds a slot, as the door writes it for a new game.
std::string free_slots()
{
	return th::slots_bytes({});
}

std::string player_dat(const System &s)
{
	return th::read_file(s.game + "/player.dat");
}

} // namespace

// Runs the door twice on one System: the first run has to make game.dat from the two defaults in
// planets.ini, the second has to find it. The log is appended to, so START_LOG is there twice
// after the second run.
TEST(DoorStart, WithoutParameterGreetsLogsCreatesGameDatOnlyAndEnds)
{
	System s;
	th::Run r = s.door({});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME));
	EXPECT_EQ(r.err, "");
	// No key is waited for: an end of input would have been logged.
	EXPECT_EQ(log_texts(s.log_path()), std::vector<std::string>{START_LOG});
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/game.dat"), th::game_bytes(4, 0, 3)));
	// The exact listing also proves that no player.dat, lock file or half-written file stays
	// behind.
	EXPECT_EQ(entries(s.game), std::vector<std::string>{"game.dat"});

	// The second start finds game.dat and leaves it as it is.
	r = s.door({});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT));
	EXPECT_EQ(log_texts(s.log_path()), (std::vector<std::string>{START_LOG, START_LOG}));
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/game.dat"), th::game_bytes(4, 0, 3)));
	EXPECT_EQ(entries(s.game), std::vector<std::string>{"game.dat"});
}

// Naming a parameter, even an empty one, is what makes the door go on to player.dat; whether the
// parameter picks an action is decided after that.
TEST(DoorStart, ParameterWithoutActionCreatesPlayerDatAndEnds)
{
	// Actions are picked by lower-case letters only; anything else runs none,
	// and the log names the letter and the actions there are.
	for (const std::string param : {"x", "L", "", "J", "D", "U", "R", "S", "I", "?", "1"}) {
		SCOPED_TRACE("parameter '" + param + "'");
		System s;
		th::Run r = s.door({param});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME + MAKING_PLAYERS));
		EXPECT_EQ(r.err, "");
		// An empty parameter has no letter to name, so its log line is worded differently from the
		// one no_action_log builds.
		std::string told =
		    param.empty() ? "No action: the parameter is empty; the actions are d i j l "
		                    "r s u"
		                  : no_action_log(param[0]);
		EXPECT_EQ(log_texts(s.log_path()), (std::vector<std::string>{START_LOG, told}));
		std::string made = player_dat(s);
		// 11 slots of 545 bytes each make 5995.
		EXPECT_EQ(made.size(), 5995u);
		EXPECT_EQ(show(made), show(free_slots()));
		EXPECT_TRUE(
		    same_bytes(th::read_file(s.game + "/game.dat"), th::game_bytes(4, 0, 3)));
		EXPECT_EQ(entries(s.game), (std::vector<std::string>{"game.dat", "player.dat"}));

		// With both files present neither creation line may appear, which shows that the door did
		// not make them anew.
		r = s.door({param});
		EXPECT_EQ(show(r.out), show(TITLE + CREDIT));
		EXPECT_TRUE(same_bytes(player_dat(s), free_slots()));
	}
}

// Fills both files with values the door would not write itself, so that a rewrite from defaults or
// from parsed fields would change some byte and fail the comparison.
TEST(DoorStart, ExistingRecordsAreReadAsTheyAreAndNotRewritten)
{
	System s;
	// Defaults that differ from the file, reserved bytes and tails that must
	// survive, and bytes past the records that are ignored.
	std::string game = th::game_bytes(7, 1, 9);
	game[3] = 'R';
	game[502] = 'Z';
	game += "tail";
	th::Slot held;
	held.name = "Someone";
	held.name_tail = "old";
	held.rst_taken = 1;
	held.rst_count = 1;
	held.trn_count = 12;
	held.lost_turns = 2;
	held.reserved = "kept";
	// The free slot in front puts the held one at slot 2, so bytes have to survive behind a free
	// slot too.
	std::string players = th::slots_bytes({th::Slot{}, held}) + "more";
	th::write_file(s.game + "/game.dat", game);
	th::write_file(s.game + "/player.dat", players);

	th::Run r = s.door({"x"});
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT));
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/game.dat"), game));
	EXPECT_TRUE(same_bytes(player_dat(s), players));

	// The listing shows the game's own maximum (9), not the default (3).
	r = s.door({"l"}, "\r");
	EXPECT_EQ(r.status, 0);
	std::string note =
	    "      CLT   = Number of consecutive lost turns (if > 9 player is erased).";
	// finished("") directly behind the note pins the end of the listing: an empty message, its
	// line end and the Enter prompt.
	EXPECT_NE(r.out.find(note + finished("")), std::string::npos) << show(r.out);
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/game.dat"), game));
	EXPECT_TRUE(same_bytes(player_dat(s), players));
}

// A short file counts as present: the door neither reports an error nor creates it again, and
// takes what is missing as zero. Player.dat is tried empty and then cut inside its second slot.
TEST(DoorStart, ShortRecordFilesLeaveTheRestZero)
{
	System s;
	// game.dat of two bytes: max_lost_turns reads as 0; nothing is rewritten.
	th::write_file(s.game + "/game.dat", std::string("\x05\x01", 2));
	// An empty player.dat still exists, so MAKING_PLAYERS must not be shown and the file must stay
	// empty after a run without action.
	th::write_file(s.game + "/player.dat", "");
	th::Run r = s.door({"x"});
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT));
	EXPECT_EQ(th::read_file(s.game + "/player.dat"), "");

	th::Slot mine, cut;
	mine.name = "Bob";
	cut.name = "Carol";
	cut.trn_count = 3;
	cut.reserved = "abcdef";
	// Keeps 55 of the 545 bytes of slot 2, so the file ends at byte 600, in the middle of a slot.
	std::string carol = th::slot_bytes(cut).substr(0, 55);
	th::write_file(s.game + "/player.dat", th::slot_bytes(mine) + carol);
	r = s.door({"l"}, "\r");
	// The 0 is the max_lost_turns that the two-byte game.dat does not hold; the default of 3 must
	// not stand in for it.
	EXPECT_NE(r.out.find("(if > 0 player is erased)"), std::string::npos) << show(r.out);

	// A save writes what was read: the piece of slot 2, zeros behind it.
	r = s.door({"r"}, "\r");
	EXPECT_EQ(r.status, 0);
	// Bob's slot 1 is freed (545 bytes), Carol's 55 bytes stay, and 5395 zeros bring the file to
	// its full 5995. The save thus makes a short file whole without inventing data.
	std::string want = th::free_slot_bytes() + carol + std::string(5995 - 545 - 55, '\0');
	EXPECT_TRUE(same_bytes(player_dat(s), want));
	EXPECT_EQ(show(th::read_file(s.game + "/game.dat")), show(std::string("\x05\x01", 2)));
}

// Takes the output of a plain "l" as the reference, after checking its head and prompt, and
// expects the same bytes from longer parameters and from a second parameter that would be an
// action by itself.
TEST(DoorStart, OnlyTheFirstCharacterOfTheFirstParameterCounts)
{
	System s;
	th::write_file(s.game + "/game.dat", th::game_bytes(4, 0, 3));
	th::write_file(s.game + "/player.dat", free_slots());
	th::Run plain = s.door({"l"}, "\r");
	std::string head = TITLE + CREDIT + STANDINGS_HEAD;
	// Has to stop the test here: with a shorter output the subtraction below would wrap and substr
	// would throw.
	ASSERT_GT(plain.out.size(), head.size() + PROMPT.size());
	EXPECT_EQ(show(plain.out.substr(0, head.size())), show(head));
	EXPECT_EQ(show(plain.out.substr(plain.out.size() - PROMPT.size())), show(PROMPT));
	for (const std::vector<std::string> &params :
	     {std::vector<std::string>{"lx"}, {"list"}, {"l", "j"}}) {
		SCOPED_TRACE(params[0]);
		th::Run r = s.door(params, "\r");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(plain.out));
	}
	EXPECT_TRUE(same_bytes(player_dat(s), free_slots()));
}

// The options s and i are recognised but only show a message. Each parameter is run twice, first
// with an Enter for the prompt and then with no input.
TEST(DoorStart, UnfinishedOptionsEndWithTheEnterPrompt)
{
	for (const std::string param : {"s", "i", "sx", "inventory"}) {
		SCOPED_TRACE(param);
		System s;
		th::Run r = s.door({param}, "\r");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME + MAKING_PLAYERS +
		                            finished("Opcion no terminada.")));
		// START_LOG alone: these letters count as actions, so no "No action" line is logged.
		EXPECT_EQ(log_texts(s.log_path()), std::vector<std::string>{START_LOG});
		EXPECT_TRUE(same_bytes(player_dat(s), free_slots()));

		// The caller leaves without Enter: logged, nothing more shown.
		r = s.door({param});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(TITLE + CREDIT + finished("Opcion no terminada.")));
		// The log spans both runs. The first answered the prompt and added one line; the second
		// adds its start and the lost caller.
		EXPECT_EQ(
		    log_texts(s.log_path()),
		    (std::vector<std::string>{START_LOG, START_LOG, "Caller lost: end of input."}));
	}
}

// Checks how text in planets.ini becomes the two bytes stored in game.dat. A value keeps its first
// two characters, so 123 gives 12 and 456 gives 45. It is read as a leading number: "7x" gives 7,
// "ab" and an empty value give 0. A missing key gives 0 as well.
TEST(DoorStart, DefaultsComeFromPlanetsIni)
{
	// min and max are the bytes expected in game.dat, so a negative value appears as its low byte:
	// -1 is 0xff and -9 is 256 - 9 = 247, or 0xf7. The rows with section headers show that
	// sections are ignored and that the first line with a key wins: 2 is kept over the later 9,
	// while the maximum of 1 is still found under [other].
	struct Case {
		std::string settings; // planets.ini lines after GamePath
		int min, max;
		std::vector<std::string> cut; // keys whose value is cut
	} cases[] = {
	    {"DefaultMinPlayers=123\nDefaultMaxLostTurns=456\n",
	     12,
	     45,
	     {"DefaultMinPlayers", "DefaultMaxLostTurns"}},
	    {"DefaultMinPlayers=-1\nDefaultMaxLostTurns=-9\n", 0xff, 0xf7, {}},
	    {"DefaultMinPlayers=ab\nDefaultMaxLostTurns=\n", 0, 0, {}},
	    {"DefaultMaxLostTurns=99\n", 0, 99, {}},
	    {"[game]\nDefaultMaxLostTurns=5\nDefaultMinPlayers=2\n", 2, 5, {}},
	    {"DefaultMinPlayers=7x\nDefaultMaxLostTurns=0\n", 7, 0, {}},
	    {"DefaultMinPlayers=2\n[other]\nDefaultMinPlayers=9\nDefaultMaxLostTurns=1\n",
	     2,
	     1,
	     {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.settings);
		System s;
		s.ini("GamePath=" + s.game + "\n" + c.settings);
		th::Run r = s.door({});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME));
		EXPECT_TRUE(same_bytes(th::read_file(s.game + "/game.dat"),
		                       th::game_bytes(c.min, 0, c.max)));
		std::vector<std::string> log{START_LOG};
		// The order of cut matters: the door logs the minimum before the maximum.
		for (const auto &key : c.cut)
			log.push_back(s.sys + "/pex/planets.ini: the value of " + key +
			              " was cut to 2 characters");
		EXPECT_EQ(log_texts(s.log_path()), log);
	}
}

// Tests both sides of the limit for GamePath: a longer path must end the run, with its cut
// settings logged, and one of exactly 79 characters must work.
TEST(DoorStart, LongSettingsAreCutAndLoggedAndALongGamePathIsRefused)
{
	System s;
	std::string full = s.root / "games";
	// Pads the path to exactly 79 characters. The temporary path has to be shorter than that, or
	// the unsigned subtraction wraps.
	std::string cut = full + std::string(79 - full.size(), 'g');
	// A long line whose tail looks like a setting of its own.
	full = cut + std::string(500, 'h') + "DefaultMinPlayers=77";
	// The 79-character directory really exists, so a door that merely cut the path would manage to
	// create its files there and the checks below would notice.
	th::make_dir(cut);
	s.ini("DefaultMaxLostTurns=4444\nGamePath=" + full + "\nDefaultMinPlayers=333\n");
	th::Run r = s.door({"x"}, "\r");
	EXPECT_EQ(r.status, 0);
	// A GamePath too long to store is refused: nothing lands at a cut path.
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT +
	                            finished("\x01"
	                                     "ERROR: GamePath in pex/planets.ini is longer than 79 "
	                                     "characters, please inform sysop.")));
	std::string ini = s.sys + "/pex/planets.ini: the value of ";
	// The lines follow the order in which the door looks the keys up, not their order in the file,
	// where DefaultMaxLostTurns comes first. The line for DefaultMinPlayers also shows that 333
	// was read: the 77 in the tail of the long line has two characters and would not have been
	// cut.
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{START_LOG, ini + "GamePath was cut to 80 characters",
	                                    ini + "DefaultMinPlayers was cut to 2 characters",
	                                    ini + "DefaultMaxLostTurns was cut to 2 characters"}));
	EXPECT_FALSE(th::exists(cut + "/game.dat"));
	EXPECT_FALSE(th::exists(cut + "/player.dat"));
	// The stored value is 80 characters, the 79 of cut and one 'h', so this is the other path at
	// which files could have landed.
	EXPECT_FALSE(th::exists(cut + "h"));

	// 79 characters fit whole.
	System exact;
	std::string dir = exact.root / "games";
	dir += std::string(79 - dir.size(), 'g');
	th::make_dir(dir);
	exact.ini("GamePath=" + dir + "\nDefaultMinPlayers=12\n");
	r = exact.door({"x"});
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME + MAKING_PLAYERS));
	EXPECT_EQ(log_texts(exact.log_path()),
	          (std::vector<std::string>{START_LOG, no_action_log('x')}));
	// This planets.ini has no DefaultMaxLostTurns, hence the last 0.
	EXPECT_TRUE(same_bytes(th::read_file(dir + "/game.dat"), th::game_bytes(12, 0, 0)));
}

// Without planets.ini, or without its GamePath, there is no game directory:
// the door refuses rather than put the records into the root directory. It
// runs in a chroot made of a copy of itself, so a fault here cannot touch the
// real root.
TEST(DoorStart, NoGamePathIsRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a chroot needs root";
	th::TempDir root;
	// $1 is the new root and $2 the program; after the shift, "$@" holds the door's own arguments.
	// The libraries that ldd lists are copied under their full paths (--parents), with links
	// followed (-L), because the loader looks for them at those paths inside the chroot. The exec
	// makes the exit status and output those of the door.
	const char *script = "set -e; R=$1; Z=$2; shift 2; mkdir -p \"$R/bin\" \"$R/sys/pex\";"
	                     "cp \"$Z\" \"$R/bin/zentara\";"
	                     "for lib in $(ldd \"$Z\" | grep -o '/[^ ]*'); do"
	                     " cp --parents -L \"$lib\" \"$R\"; done;"
	                     "exec chroot \"$R\" /bin/zentara \"$@\"";
	auto in_root = [&](const std::vector<std::string> &args, const std::string &input) {
		// The "sh" behind the script becomes $0, so that root.path is $1.
		std::vector<std::string> argv = {"/bin/sh", "-c",      script,
		                                 "sh",      root.path, th::zentara_exe()};
		argv.insert(argv.end(), args.begin(), args.end());
		return th::run(argv, root.path, input);
	};
	// A harmless run first: if the copy or the chroot does not work here, the test is skipped
	// instead of failing for a reason unrelated to GamePath.
	th::Run probe = in_root({"--help"}, "");
	if (probe.status != 0)
		GTEST_SKIP() << "no chroot here: " << probe.err;
	th::write_file(root / "sys/config.pro", config_bytes("/up"));

	// The empty entry stands for a missing planets.ini and must stay first, since the file written
	// for the other entry is not removed again.
	for (const char *ini : {"", "DefaultMinPlayers=2\nGamePath=\n"}) {
		SCOPED_TRACE(ini);
		if (*ini)
			th::write_file(root / "sys/pex/planets.ini", ini);
		th::Run r = in_root(
		    {"--colour", "raw", "--system-dir", "/sys", "--user", "Bob", "j"}, "\r");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out),
		          show(TITLE + CREDIT +
		               finished("\x01"
		                        "ERROR: GamePath is not set in pex/planets.ini, please "
		                        "inform sysop.")))
		    << r.err;
		// An empty game directory joined with "/game.dat" would name the top of the chroot, which
		// is root seen from outside.
		EXPECT_FALSE(th::exists(root / "game.dat"));
		EXPECT_FALSE(th::exists(root / "player.dat"));
	}
}

TEST(DoorStartFailure, GameDatCannotBeCreated)
{
	System s;
	// The / binds tighter than +, so the path is joined before the line is put together.
	s.ini("GamePath=" + s.root / "missing/game" + "\nDefaultMinPlayers=4\n");
	th::Run r = s.door({"x"}, "\r");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME +
	                            finished("\x01"
	                                     "ERROR: Could not create GAME.DAT file.")));
	// The door takes its lock file before it writes a record file, so in a missing directory the
	// lock is what fails and what the log names.
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{START_LOG, "Cannot lock " +
	                                                   s.root / "missing/game/zentara.lck" +
	                                                   ": " + strerror(ENOENT)}));
	// The door must not create the missing directories by itself.
	EXPECT_FALSE(th::exists(s.root / "missing"));
}

TEST(DoorStartFailure, GameDatCannotBeCreatedInAReadOnlyGameDirectory)
{
	System s;
	// Declared after s, so it is destroyed first and the directory is writable again when the
	// temporary tree is removed.
	Unwritable lock(s.game);
	if (!lock.ok)
		GTEST_SKIP() << "cannot make a directory refuse new files here";
	th::Run r = s.door({"x"}, "\r");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME +
	                            finished("\x01"
	                                     "ERROR: Could not create GAME.DAT file.")));
	// The reason differs between an ordinary user and root, so the expected text is built from the
	// error that Unwritable met itself.
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{START_LOG, "Cannot lock " + s.game + "/zentara.lck: " +
	                                                   refused_in(s.game, lock.error)}));
	EXPECT_EQ(entries(s.game), std::vector<std::string>{});
}

// A missing config.pro ends the run between the two record files, which fixes the order of the
// start-up steps.
TEST(DoorStartFailure, ConfigProCannotBeOpened)
{
	System s;
	unlink((s.sys + "/config.pro").c_str());
	th::Run r = s.door({"x"}, "\r");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME +
	                            finished("\x01"
	                                     "ERROR opening proboard config file.")));
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{START_LOG, "Cannot read " + s.sys +
	                                                   "/config.pro: " + strerror(ENOENT)}));
	// game.dat comes before config.pro, player.dat after it.
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/game.dat"), th::game_bytes(4, 0, 3)));
	EXPECT_EQ(entries(s.game), std::vector<std::string>{"game.dat"});
}

TEST(DoorStartFailure, PlayerDatCannotBeCreated)
{
	System s;
	// game.dat has to be written before the directory is locked; with it in place the run gets as
	// far as creating player.dat.
	th::write_file(s.game + "/game.dat", th::game_bytes(4, 0, 3));
	Unwritable lock(s.game);
	if (!lock.ok)
		GTEST_SKIP() << "cannot make a directory refuse new files here";
	th::Run r = s.door({"x"}, "\r");
	EXPECT_EQ(r.status, 0);
	// No finish: the message has no line end and no prompt follows.
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_PLAYERS +
	                            "\x01"
	                            "ERROR: creating new data file"));
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{START_LOG, "Cannot lock " + s.game + "/zentara.lck: " +
	                                                   refused_in(s.game, lock.error)}));
	EXPECT_EQ(entries(s.game), std::vector<std::string>{"game.dat"});
}

// On Linux a directory can be opened for reading, but reading from it fails. This reaches the read
// error without a missing file: MAKING_PLAYERS is not expected, because the door must not take
// player.dat for absent.
TEST(DoorStartFailure, PlayerDatThatOpensButCannotBeRead)
{
	System s;
	th::make_dir(s.game + "/player.dat");
	th::Run r = s.door({"x"}, "\r");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME +
	                            finished("\x01"
	                                     "ERROR: cannot read data file.")));
	EXPECT_EQ(entries(s.game + "/player.dat"), std::vector<std::string>{});
}

// The join gets through its dialogue and fails at the save. The caller has to see the error in
// place of the success message, and Alice's slot must keep its bytes.
TEST(DoorStartFailure, PlayerDatCannotBeSavedKeepsItsContents)
{
	System s;
	th::Slot other;
	other.name = "Alice";
	std::string players = th::slots_bytes({other});
	th::write_file(s.game + "/game.dat", th::game_bytes(4, 0, 3));
	th::write_file(s.game + "/player.dat", players);
	Unwritable lock(s.game);
	if (!lock.ok)
		GTEST_SKIP() << "cannot make a directory refuse new files here";
	// B picks the race; the Enter answers the prompt behind the error.
	th::Run r = s.door({"j"}, "B\r");
	EXPECT_EQ(r.status, 0);
	// Alice holds slot 1, so A is missing from the letters offered and ten of the eleven races are
	// left.
	std::string ask = "\n\r\x07"
	                  "Choose a race (\x03"
	                  "BCDEFGHIJK\x07) : ";
	std::string end = finished("\x01"
	                           "ERROR: cannot write data file.");
	EXPECT_NE(r.out.find(ask), std::string::npos) << show(r.out);
	// Guards the subtraction in the next line, which would wrap on a shorter output.
	ASSERT_GE(r.out.size(), end.size());
	EXPECT_EQ(show(r.out.substr(r.out.size() - end.size())), show(end));
	EXPECT_EQ(r.out.find("now playing"), std::string::npos) << show(r.out);
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{START_LOG, "Join Game",
	                                    "Cannot lock " + s.game + "/zentara.lck: " +
	                                        refused_in(s.game, lock.error)}));
	EXPECT_TRUE(same_bytes(player_dat(s), players));
	EXPECT_EQ(entries(s.game), (std::vector<std::string>{"game.dat", "player.dat"}));
}

// A full disk makes writes fail part-way: each record file is then left as it
// was (or missing), with no piece of a new one beside it.
TEST(DoorStartFailure, FullDiskLeavesEveryRecordFileAsItWas)
{
	const std::string game_msg = "\x01"
	                             "ERROR: Could not create GAME.DAT file.";
	{
		System s;
		FullDisk disk(s.game);
		if (!disk.ok)
			GTEST_SKIP() << "cannot mount a small file system here";
		// Filled before the door starts, so its first write of record data finds no room.
		ASSERT_TRUE(disk.fill());
		th::Run r = s.door({"x"}, "\r");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME + finished(game_msg)));
		// The filler is the sole entry: the lock file and the unfinished game.dat are both gone.
		EXPECT_EQ(entries(s.game), std::vector<std::string>{"filler"});
	}
	{
		System s;
		FullDisk disk(s.game);
		// A mount that fails now is a real failure and not a reason to skip, because the first
		// block has shown that mounting works here.
		ASSERT_TRUE(disk.ok);
		// The files go in after the mount, which would hide earlier ones, and before fill(), which
		// leaves no room for them.
		th::write_file(s.game + "/game.dat", th::game_bytes(4, 0, 3));
		ASSERT_TRUE(disk.fill());
		th::Run r = s.door({"x"}, "\r");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_PLAYERS +
		                            "\x01"
		                            "ERROR: creating new data file"));
		EXPECT_EQ(entries(s.game), (std::vector<std::string>{"filler", "game.dat"}));
	}
	{
		System s;
		FullDisk disk(s.game);
		ASSERT_TRUE(disk.ok);
		th::write_file(s.game + "/game.dat", th::game_bytes(4, 0, 3));
		th::write_file(s.game + "/player.dat", free_slots());
		ASSERT_TRUE(disk.fill());
		th::Run r = s.door({"j"}, "C\r");
		EXPECT_EQ(r.status, 0);
		std::string end = finished("\x01"
		                           "ERROR: cannot write data file.");
		ASSERT_GE(r.out.size(), end.size());
		EXPECT_EQ(show(r.out.substr(r.out.size() - end.size())), show(end));
		EXPECT_TRUE(same_bytes(player_dat(s), free_slots()));
		EXPECT_EQ(entries(s.game),
		          (std::vector<std::string>{"filler", "game.dat", "player.dat"}));
		// Unlike in a directory that refuses new files, the lock succeeds here, as an empty file
		// needs no data space; the log therefore names the write and ENOSPC.
		EXPECT_EQ(log_texts(s.log_path()),
		          (std::vector<std::string>{START_LOG, "Join Game",
		                                    "Cannot write " + s.game +
		                                        "/player.dat: " + strerror(ENOSPC)}));
	}
}

TEST(DoorStartFailure, SystemDirectoryTooLongForAPath)
{
	System s;
	// A real directory named by a path that leaves no room for pex/planets.ini.
	std::string dir = s.sys;
	while (dir.size() < 4090)
		dir += "/.";
	// An odd gap makes the loop stop at 4091, and the cut then leaves a '/' at the end.
	// Overwriting it turns the ending into "/..", the parent of sys, which exists too. With the 16
	// characters of "/pex/planets.ini" the path reaches 4106, beyond Linux's limit of 4096 with
	// the NUL.
	dir.resize(4090);
	if (dir.back() == '/')
		dir.back() = '.';
	// The log gets a path of its own, because the usual one lies in the system directory and would
	// be too long as well. System::door passes s.sys, so the command is built here.
	th::Run r = th::run({th::zentara_exe(), "--colour", "raw", "--user", "Bob", "--system-dir",
	                     dir, "--log", s.log_path(), "x"},
	                    s.root.path, "\r");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(
	    show(r.out),
	    show(TITLE + CREDIT +
	         finished("\x01"
	                  "ERROR: a file path is too long for the door, please inform sysop.")));
	EXPECT_EQ(log_texts(s.log_path()), std::vector<std::string>{START_LOG});
	EXPECT_EQ(entries(s.game), std::vector<std::string>{});
}

// find_own_slot through the join: a caller who holds a slot is told its race.
TEST(DoorOwnSlot, HighestExactlyMatchingSlotIsTheCallers)
{
	struct Case {
		// Slot numbers count from 1.
		std::vector<std::pair<int, th::Slot>> held;
		std::string race; // empty: the caller holds none
		std::string caller = "Bob";
	};
	// The tail is leftover text behind the name and must not take part in the comparison: "Bob"
	// with the tail "by" is still Bob's.
	auto named = [](const std::string &name, const std::string &tail = "") {
		th::Slot sl;
		sl.name = name;
		sl.name_tail = tail;
		return sl;
	};
	// With Bob in slots 3 and 11, the race of slot 11 is expected. In the next row slot 2 wins
	// although higher slots are held, because "BOB", "bob", "Bobby" and "Bob " differ in case,
	// length or a trailing space. In the last row the 36-byte name in slot 5 must not hide the
	// exact match in slot 1.
	Case cases[] = {
	    {{{3, named("Bob")}, {11, named("Bob")}}, "The missing colonies of man"},
	    {{{2, named("Bob")},
	      {7, named("BOB")},
	      {9, named("bob")},
	      {10, named("Bobby")},
	      {11, named("Bob ")}},
	     "The Lizards"},
	    {{{6, named("Bob", "by")}, {8, named("Bo")}}, "The Cyborgs"},
	    {{{4, named("bob")}, {5, named("B")}}, ""},
	    // A damaged name of 36 bytes without its NUL is not the caller's
	    // 35-character name.
	    {{{5, named(std::string(36, 'a'))}}, "", std::string(35, 'a')},
	    {{{1, named(std::string(35, 'a'))}, {5, named(std::string(36, 'a'))}},
	     "The Solar Federation",
	     std::string(35, 'a')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.race);
		System s;
		std::vector<th::Slot> slots(11);
		for (const auto &h : c.held)
			slots[h.first - 1] = h.second;
		std::string players = th::slots_bytes(slots);
		th::write_file(s.game + "/game.dat", th::game_bytes(4, 0, 3));
		th::write_file(s.game + "/player.dat", players);
		// A caller who holds a slot needs one Enter for the final prompt. One who holds none gets
		// no input, so the race question meets the end of input and nobody joins.
		th::Run r = s.door({"j"}, c.race.empty() ? "" : "\r", c.caller);
		EXPECT_EQ(r.status, 0);
		if (c.race.empty()) {
			EXPECT_NE(r.out.find("Races available:"), std::string::npos) << show(r.out);
			EXPECT_EQ(log_texts(s.log_path()),
			          (std::vector<std::string>{START_LOG, "Join Game",
			                                    "Caller lost: end of input."}));
		} else {
			// The line with the race ends in a bare "\n", unlike the "\n\r" of the messages around
			// it.
			EXPECT_EQ(show(r.out),
			          show(TITLE + CREDIT + "You are already playing as '" + c.race +
			               "'.\n" +
			               finished("Sorry, you only can play one race for game.")));
			EXPECT_EQ(
			    log_texts(s.log_path()),
			    (std::vector<std::string>{START_LOG, "Join Game",
			                              "Already playing as '" + c.race + "'."}));
		}
		// Neither answer may change player.dat: no race was chosen in either case.
		EXPECT_TRUE(same_bytes(player_dat(s), players));
	}
}

// upload_dir is the text at byte 300 of config.pro: seen where the host puts
// a received turn file (the game has not started, so the file stays there).
TEST(DoorUploadDir, TakenFromByte300OfConfigPro)
{
	enum Shape { NUL_IN_BLOCK, ENDS_AFTER_TEXT, ENDS_AFTER_NUL, NO_NUL_IN_BLOCK, PERCENT };
	for (Shape shape :
	     {NUL_IN_BLOCK, ENDS_AFTER_TEXT, ENDS_AFTER_NUL, NO_NUL_IN_BLOCK, PERCENT}) {
		SCOPED_TRACE(shape);
		System s;
		if (shape == PERCENT) {
			// The path must be used as plain data: taken for a printf format, %s and %n would read
			// or write through arguments that are not there. It has to be set before text is
			// copied from s.up.
			s.up = s.root / "up%s%n";
			th::make_dir(s.up);
		}
		std::string text = s.up, bytes;
		switch (shape) {
		case NUL_IN_BLOCK:
			bytes = config_bytes(text);
			break;
		case ENDS_AFTER_TEXT:
			// The file stops at the last character of the path. That is accepted although no NUL
			// follows, unlike a full block without one.
			bytes = config_bytes(text, 300 + text.size(), false);
			break;
		case PERCENT:
		case ENDS_AFTER_NUL:
			// One byte more than the text, which leaves room for exactly its NUL.
			bytes = config_bytes(text, 301 + text.size());
			break;
		case NO_NUL_IN_BLOCK:
			// Runs up to byte 2000 (extra slashes name the same
			// directory); what follows lies outside the block.
			text = std::string(1700 - s.up.size(), '/') + s.up;
			bytes =
			    config_bytes(text, 2000, false) + "/elsewhere" + std::string(1, '\0');
			break;
		}
		s.config(bytes);
		th::Slot mine;
		mine.name = "Bob";
		th::write_file(s.game + "/game.dat", th::game_bytes(4, 1, 3));
		th::write_file(s.game + "/player.dat", th::slots_bytes({mine}));
		// The number in the file name is Bob's slot.
		th::write_file(s.xfer + "/player1.trn", "turn file bytes");
		th::Run r = s.door({"u"}, "\r");
		EXPECT_EQ(r.status, 0);
		if (shape == NO_NUL_IN_BLOCK) {
			// An unterminated field names no directory: nothing is received.
			EXPECT_EQ(show(r.out),
			          show(TITLE + CREDIT +
			               finished("\x01"
			                        "ERROR: the upload directory is not set in "
			                        "config.pro, please inform sysop.")));
			EXPECT_EQ(log_texts(s.log_path()),
			          (std::vector<std::string>{START_LOG, "Upload TRN file"}));
			// s.up does exist, so an absent file shows that the door refused the field and did not
			// merely fail to copy.
			EXPECT_FALSE(th::exists(s.up + "/player1.trn"));
			continue;
		}
		EXPECT_EQ(show(r.out),
		          show(TITLE + CREDIT + finished("This game has not started yet.")));
		// The target is logged exactly as config.pro spells it, which for PERCENT also proves that
		// the log keeps the % signs.
		EXPECT_EQ(log_texts(s.log_path()),
		          (std::vector<std::string>{START_LOG, "Upload TRN file",
		                                    "Receive done: " + s.xfer + "/player1.trn to " +
		                                        text + "/player1.trn"}));
		// The file must exist before it is read for the comparison of its contents.
		ASSERT_TRUE(th::exists(s.up + "/player1.trn"));
		EXPECT_EQ(th::read_file(s.up + "/player1.trn"), "turn file bytes");
	}
}
