// The sysop's set-up command: what it writes is what the door reads back,
// every refusal says what is allowed and leaves nothing behind, every OS
// failure names the path and the reason, and --new-game archives the three
// record files whole, under the game lock.
#include "common/files.h"
#include "support/harness.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{

// Plain substring search, case included. An empty part is found in any text, so a check built on
// one would prove nothing.
bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// The names in dir that begin with prefix, sorted.
std::vector<std::string> entries(const std::string &dir, const std::string &prefix = "")
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	// A directory that cannot be opened gives the same empty list as an empty one. A test that
	// must tell them apart has to check the directory's presence too.
	if (!d)
		return names;
	while (struct dirent *e = readdir(d)) {
		std::string n = e->d_name;
		// With the default empty prefix the comparison covers no characters and every name passes.
		// A name shorter than the prefix compares unequal and is left out.
		if (n != "." && n != ".." && n.compare(0, prefix.size(), prefix) == 0)
			names.push_back(n);
	}
	closedir(d);
	// readdir promises no order, and the callers compare with lists in sorted order.
	std::sort(names.begin(), names.end());
	return names;
}

// Builds the bytes of a player.dat with one slot for each name, in the order given. Fields other
// than name and rst_taken keep the defaults of th::Slot.
std::string players(const std::vector<std::string> &names)
{
	std::vector<th::Slot> slots;
	for (const auto &n : names) {
		th::Slot s;
		s.name = n;
		s.rst_taken = 1;
		slots.push_back(s);
	}
	return th::slots_bytes(slots);
}

// The set-up command and the door are run as separate programs that share nothing but the files,
// so a layout they disagree on shows up as a wrong game.dat.
TEST(Setup, WritesWhatTheDoorReadsBack)
{
	th::TempDir dir;
	// The upload directory has a blank in its name, which must reach config.pro unchanged.
	std::string sys = dir / "sys", up = dir / "up dir", game = dir / "game";
	th::Run r = th::run({th::setup_exe(), "--system-dir", sys, "--game-path", game,
	                     "--upload-dir", up, "--min-players", "1", "--max-lost-turns", "12"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string config = th::read_file(sys + "/config.pro");
	ASSERT_EQ(config.size(), 2000u);
	// The upload directory sits at offset 300. One byte more than the path is compared, so that
	// its terminating NUL is checked too.
	EXPECT_EQ(config.substr(300, up.size() + 1), up + '\0');
	// In a newly made file the bytes before the field are zero.
	EXPECT_EQ(config.substr(0, 300), std::string(300, '\0'));
	EXPECT_EQ(th::read_file(sys + "/pex/planets.ini"),
	          "; settings of the ZENTARA door\nGamePath=" + game +
	              "\nDefaultMinPlayers=1\nDefaultMaxLostTurns=12\n");
	// The door starts on it and creates game.dat from those defaults.
	r = th::run({th::zentara_exe(), "--colour", "raw", "--system-dir", sys, "--user", "Al"});
	EXPECT_EQ(r.status, 0) << r.err;
	// The 1 and the 12 are the values given to the set-up command; they reached game.dat by way of
	// planets.ini.
	EXPECT_EQ(th::read_file(game + "/game.dat"), th::game_bytes(1, 0, 12));

	// Rewriting keeps the bytes of an existing config.pro outside the field,
	// also those past its first 2000 bytes.
	config[5] = 'x';
	// The file is now 2000 + 3000 = 5000 bytes, and a rewrite must neither shorten it nor touch
	// the added part.
	config += std::string(3000, 'T');
	th::write_file(sys + "/config.pro", config);
	r = th::run({th::setup_exe(), "--system-dir", sys, "--game-path", game, "--upload-dir",
	             dir / "u2"});
	ASSERT_EQ(r.status, 0) << r.err;
	config = th::read_file(sys + "/config.pro");
	ASSERT_EQ(config.size(), 5000u);
	EXPECT_EQ(config[5], 'x');
	EXPECT_EQ(config.substr(2000), std::string(3000, 'T'));
	// The new path is shorter than the old one. Including the NUL shows that it ends where it
	// should, with no rest of "up dir" running on behind it.
	EXPECT_EQ(config.substr(300, (dir / "u2").size() + 1), (dir / "u2") + '\0');
}

// Both ends of each range are taken through to game.dat: 1 and 11 players, 0 and 99 lost turns.
// "05" covers a leading zero, which must still mean 5.
TEST(Setup, TakesTheWholeRangeOfEachNumber)
{
	struct Case {
		const char *min_players, *max_lost;
	} cases[] = {{"1", "0"}, {"11", "99"}, {"05", "7"}};
	for (const auto &c : cases) {
		// A new directory for each case makes the door create game.dat anew; an existing one would
		// keep the numbers of the case before.
		th::TempDir dir;
		th::Run r = th::run({th::setup_exe(), "--system-dir", dir / "sys", "--game-path",
		                     dir / "game", "--upload-dir", dir / "up", "--min-players",
		                     c.min_players, "--max-lost-turns", c.max_lost});
		ASSERT_EQ(r.status, 0) << c.min_players << " " << r.err;
		r = th::run({th::zentara_exe(), "--colour", "raw", "--system-dir", dir / "sys",
		             "--user", "Al"});
		EXPECT_EQ(th::read_file(dir / "game/game.dat"),
		          th::game_bytes(atoi(c.min_players), 0, atoi(c.max_lost)));
	}
}

// Each case appends its arguments to a command that is good by itself, so the refusal can only
// come from what was added. Values stand just past the limits: "/" and 79 g's make 80 characters
// where 79 are allowed, "/" and 1699 u's make 1700 where 1699 are.
TEST(Setup, RefusesWhatTheDoorCouldNotUseAndSaysWhatIsAllowed)
{
	th::TempDir dir;
	struct Case {
		std::vector<std::string> args;
		// Status 1 is for a value that is refused, 2 for a command line that is wrong in form: an
		// unknown option, a stray argument, a missing value or options that do not go together.
		int status;
		std::string message;
	} cases[] = {
	    {{"--game-path", "/" + std::string(79, 'g')}, 1, "longer than 79 characters"},
	    {{"--game-path", "/games/a ;comment"}, 1, "would not read back"},
	    {{"--game-path", "/games/a\tb "}, 1, "no leading or trailing blank"},
	    {{"--upload-dir", "/" + std::string(1699, 'u')}, 1, "at most 1699 characters"},
	    {{"--game-path", "game"}, 1, "--game-path takes an absolute path"},
	    {{"--game-path", " /games"}, 1, "--game-path takes an absolute path"},
	    {{"--system-dir", "bbs/sys"}, 1, "--system-dir takes an absolute path"},
	    {{"--upload-dir", "./up"}, 1, "--upload-dir takes an absolute path"},
	    {{"--upload-dir", ""}, 1, "--upload-dir takes an absolute path"},
	    {{"--min-players", "-5"},
	     1,
	     "--min-players takes a whole number from 1 to 11, not '-5'"},
	    {{"--min-players", "0"}, 1, "from 1 to 11, not '0'"},
	    {{"--min-players", "12"}, 1, "from 1 to 11, not '12'"},
	    {{"--min-players", "99"}, 1, "from 1 to 11, not '99'"},
	    {{"--min-players", "100"}, 1, "from 1 to 11, not '100'"},
	    {{"--min-players", " 2"}, 1, "from 1 to 11, not ' 2'"},
	    {{"--min-players", ""}, 1, "from 1 to 11, not ''"},
	    {{"--max-lost-turns", "-1"},
	     1,
	     "--max-lost-turns takes a whole number from 0 to 99, not '-1'"},
	    {{"--max-lost-turns", "100"}, 1, "from 0 to 99, not '100'"},
	    {{"--max-lost-turns", "x"}, 1, "from 0 to 99, not 'x'"},
	    {{"--max-lost-turns", "1x"}, 1, "from 0 to 99, not '1x'"},
	    {{"--min-playerz", "2"}, 2, "unknown option --min-playerz"},
	    {{"--bogus"}, 2, "unknown option --bogus"},
	    {{"extra"}, 2, "unexpected argument extra"},
	    {{"--new-game"}, 2, "--new-game takes only --game-path or --system-dir"},
	    {{"--max-lost-turns"}, 2, "this option needs a value: --max-lost-turns"},
	};
	for (const auto &c : cases) {
		std::vector<std::string> argv = {th::setup_exe(), "--system-dir", dir / "sys",
		                                 "--game-path",   dir / "game",   "--upload-dir",
		                                 dir / "up"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		th::Run r = th::run(argv, dir.path);
		EXPECT_EQ(r.status, c.status) << c.message;
		EXPECT_TRUE(has(r.err, c.message)) << r.err;
		EXPECT_EQ(r.out, "") << c.message;
		// Not even the system directory may have been made, so the arguments have to be checked
		// before anything is created. The next case also relies on finding the directory empty.
		EXPECT_EQ(entries(dir.path), std::vector<std::string>{}) << c.message;
	}
	// The longest values that do fit are taken (the upload directory in
	// components that the file system accepts).
	std::string longest_upload = dir.path;
	// Each round adds a slash and at most 100 u's, and the last is trimmed to land on 1699: from
	// 1650 characters, min(100, 48) gives 48, and 1650 + 1 + 48 = 1699. The loop condition keeps
	// the subtraction from going below zero.
	while (longest_upload.size() < 1699)
		longest_upload +=
		    "/" + std::string(std::min<size_t>(100, 1699 - longest_upload.size() - 1), 'u');
	// The game path is made 79 characters long: the temporary path, a slash, and 78 less the
	// length of that path in g's. This needs a temporary path shorter than 78 characters.
	th::Run r =
	    th::run({th::setup_exe(), "--system-dir", dir / "sys", "--game-path",
	             dir / std::string(78 - dir.path.size(), 'g'), "--upload-dir", longest_upload});
	EXPECT_EQ(r.status, 0) << r.err;
	// A system directory alone is not enough for a set-up, and this counts as wrong usage, not as
	// a refused value.
	EXPECT_EQ(th::run({th::setup_exe(), "--system-dir", dir / "x"}).status, 2);
}

// Each obstacle is a file where a directory is needed, or a directory where a file is needed.
// Unlike missing permissions, these also stop a test run by root.
TEST(Setup, OsFailuresNameThePathAndTheReason)
{
	th::TempDir dir;
	th::write_file(dir / "file", "x");
	th::make_dir(dir / "sys");
	// A directory in the place of config.pro makes reading it fail, although the name exists.
	th::make_dir(dir / "sys/config.pro");
	th::make_dir(dir / "sys3");
	// Here pex is a plain file, so planets.ini can have no place below it.
	th::write_file(dir / "sys3/pex", "x");
	th::make_dir(dir / "sys4");
	struct Case {
		std::string sys, game, message;
	} cases[] = {
	    {dir / "sys3", dir / "game", "cannot use " + (dir / "sys3/pex") + ": Not a directory"},
	    {dir / "sys4", dir / "file", "cannot use " + (dir / "file") + ": Not a directory"},
	    {dir / "file/sys", dir / "game",
	     "cannot create " + (dir / "file/sys") + ": Not a directory"},
	    {dir / "s2", dir / "file", "cannot use " + (dir / "file") + ": Not a directory"},
	    {dir / "sys", dir / "game",
	     "cannot read " + (dir / "sys/config.pro") + ": Is a directory"},
	};
	for (const auto &c : cases) {
		th::Run r = th::run({th::setup_exe(), "--system-dir", c.sys, "--game-path", c.game,
		                     "--upload-dir", dir / "up"});
		EXPECT_EQ(r.status, 1) << c.message;
		// The whole of stderr is compared, so a second message after the first failure would be
		// caught.
		EXPECT_EQ(r.err, "zentara-setup: " + c.message + "\n");
	}
	// A directory that cannot be made leaves no file written: the system
	// directories of the first two cases hold what they held before.
	EXPECT_EQ(entries(dir / "sys3"), std::vector<std::string>{"pex"});
	EXPECT_EQ(th::read_file(dir / "sys3/pex"), "x");
	// The pex directory was made before the game directory was found unusable, and it stays. What
	// must not be there is a file inside it.
	EXPECT_EQ(entries(dir / "sys4"), std::vector<std::string>{"pex"});
	// An absent directory would give an empty list as well; the line above has shown that pex
	// exists.
	EXPECT_EQ(entries(dir / "sys4/pex"), std::vector<std::string>{});
}

TEST(Setup, Version)
{
	th::Run r = th::run({th::setup_exe(), "--version"});
	EXPECT_EQ(r.status, 0);
	// ZENTARA_VERSION is joined to the literals when the test is compiled, so test and command
	// must be built with the same version.
	EXPECT_EQ(r.out, "zentara-setup " ZENTARA_VERSION "\n");
}

// A game with all three record files and some of the game package's files.
class NewGame : public ::testing::Test
{
      protected:
	// Declared first because members are initialised in order of declaration and the paths below
	// are built from dir.
	th::TempDir dir;
	std::string sys = dir / "bbs", game = dir / "game";
	// The middle number is 1, while a game newly made by the door has 0 there. That tells the
	// archived game.dat from the fresh one.
	std::string game_dat = th::game_bytes(2, 1, 3);
	std::string player_dat = players({"Alice", "Bob"});
	std::string quit_dat = th::quit_bytes("Carol", 3) + th::quit_bytes("Dave", 4);

	// The command runs first, as it writes the planets.ini that --new-game looks up when given
	// --system-dir. The two numbers are left to its defaults, 2 and 3, which the door uses later.
	// If it fails, the assertion also keeps the test body from running.
	void SetUp() override
	{
		th::Run r = th::run({th::setup_exe(), "--system-dir", sys, "--game-path", game,
		                     "--upload-dir", dir / "up"});
		ASSERT_EQ(r.status, 0) << r.err;
		th::write_file(game + "/game.dat", game_dat);
		th::write_file(game + "/player.dat", player_dat);
		th::write_file(game + "/quit.dat", quit_dat);
		th::write_file(game + "/player1.trn", "turn");
		th::write_file(game + "/lastturn.hst", "the last host run");
	}

	// The game package's files and the settings stay as they were.
	void expect_package_files_kept()
	{
		EXPECT_EQ(th::read_file(game + "/player1.trn"), "turn");
		EXPECT_EQ(th::read_file(game + "/lastturn.hst"), "the last host run");
	}

	// Compares all three records with the bytes SetUp wrote. It serves for an archive after a
	// successful move and for the game directory after a refused or failed one.
	void expect_records_in(const std::string &where)
	{
		EXPECT_EQ(th::read_file(where + "/game.dat"), game_dat);
		EXPECT_EQ(th::read_file(where + "/player.dat"), player_dat);
		EXPECT_EQ(th::read_file(where + "/quit.dat"), quit_dat);
	}
};

// The two rounds name the same game in two ways: directly, and through the GamePath that the
// settings under the system directory hold.
TEST_F(NewGame, ArchivesTheThreeRecordsWholeAndTheDoorStartsAfresh)
{
	for (const std::vector<std::string> &how :
	     {std::vector<std::string>{"--game-path", game}, {"--system-dir", sys}}) {
		th::TempDir keep;
		std::vector<std::string> argv = {th::setup_exe(), "--new-game"};
		argv.insert(argv.end(), how.begin(), how.end());
		// The second round finds the archive of the first still there, so the check is for one
		// more, not for one.
		size_t archives_before = entries(game, "archive-").size();
		th::Run r = th::run(argv);
		ASSERT_EQ(r.status, 0) << r.err;
		std::vector<std::string> archives = entries(game, "archive-");
		ASSERT_EQ(archives.size(), archives_before + 1);
		// The newest archive is the one this run made: names sort by date,
		// and a second archive within the same second gets a suffix.
		std::string made;
		// The semicolon after the name matters when two archives share a second: without it, a
		// name that is the start of a suffixed one would match the output too.
		for (const auto &a : archives)
			if (has(r.out, game + "/" + a + ";"))
				made = a;
		ASSERT_NE(made, "") << r.out;
		expect_records_in(game + "/" + made);
		// Exactly these three names: the .trn and .hst files must not have gone along.
		EXPECT_EQ(entries(game + "/" + made),
		          (std::vector<std::string>{"game.dat", "player.dat", "quit.dat"}));
		for (const char *f : {"game.dat", "player.dat", "quit.dat"})
			EXPECT_FALSE(th::exists(game + "/" + f)) << f;
		expect_package_files_kept();

		// The door creates fresh records from the settings.
		r = th::run({th::zentara_exe(), "--colour", "raw", "--system-dir", sys, "--user",
		             "Eve", "l"},
		            dir.path, "\r");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(has(r.out, "Creating config file.\n\r")) << r.out;
		EXPECT_TRUE(has(r.out, "Creating new game...\n\r")) << r.out;
		// 2 and 3 come from the settings and 0 marks the fresh game, where the archived one had 1.
		EXPECT_EQ(th::read_file(game + "/game.dat"), th::game_bytes(2, 0, 3));
		EXPECT_EQ(th::read_file(game + "/player.dat"), th::slots_bytes({}));
		// The next round archives a game again.
		th::write_file(game + "/game.dat", game_dat);
		// The door has just made an empty player.dat. Writing the old bytes back lets
		// expect_records_in hold for the next round as well.
		th::write_file(game + "/player.dat", player_dat);
		th::write_file(game + "/quit.dat", quit_dat);
	}
}

// A record file that is absent is no error: the others are moved, and the archive holds only what
// there was.
TEST_F(NewGame, ArchivesTheRecordsThatExist)
{
	unlink((game + "/quit.dat").c_str());
	th::Run r = th::run({th::setup_exe(), "--new-game", "--game-path", game});
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<std::string> archives = entries(game, "archive-");
	ASSERT_EQ(archives.size(), 1u);
	EXPECT_EQ(entries(game + "/" + archives[0]),
	          (std::vector<std::string>{"game.dat", "player.dat"}));

	// With none left there is nothing to archive and no folder is made.
	r = th::run({th::setup_exe(), "--new-game", "--game-path", game});
	// Nothing to archive still counts as success, so the command can be repeated without harm.
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(has(r.out, "No record files in " + game)) << r.out;
	// The one archive is that of the first run.
	EXPECT_EQ(entries(game, "archive-").size(), 1u);
}

TEST_F(NewGame, RefusedWhileATurnIsProcessed)
{
	FileLock lock;
	std::string lock_path = game + "/zentara.lck";
	// The test holds the lock itself for as long as the command runs, standing in for a door that
	// is processing a turn.
	ASSERT_EQ(take_lock(lock_path.c_str(), 0, &lock), LOCK_TAKEN);
	th::Run r = th::run({th::setup_exe(), "--new-game", "--game-path", game});
	// The command has ended by now, so it met the lock during its whole run.
	release_lock(&lock);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "zentara-setup: a turn is being processed in " + game + " (" + lock_path +
	                     " is locked); nothing was changed, try again when it is over\n");
	expect_records_in(game);
	expect_package_files_kept();
	EXPECT_EQ(entries(game, "archive-").size(), 0u);
}

TEST_F(NewGame, RefusalsChangeNothing)
{
	th::make_dir(dir / "bare");
	th::make_dir(dir / "bare/pex");
	// These settings can be read but hold no GamePath, which must give a message of its own, apart
	// from that of an unreadable file.
	th::write_file(dir / "bare/pex/planets.ini", "DefaultMinPlayers=2\n");
	th::make_dir(dir / "odd");
	// With pex as a plain file, opening planets.ini below it fails with "Not a directory", which
	// is reported as a read failure and not as missing settings.
	th::write_file(dir / "odd/pex", "");
	unlink((game + "/quit.dat").c_str());
	// For the last case quit.dat is a directory. The other two records are ordinary files, and yet
	// they must stay, so one bad record stops the whole archive.
	th::make_dir(game + "/quit.dat");
	struct Case {
		std::vector<std::string> args;
		int status;
		std::string message;
	} cases[] = {
	    {{"--game-path", "game"}, 1, "--game-path takes an absolute path"},
	    {{"--system-dir", "bbs"}, 1, "--system-dir takes an absolute path"},
	    {{}, 2, "--new-game needs --game-path DIR or --system-dir DIR"},
	    {{"--game-path", game, "--min-players", "3"}, 2, "--new-game takes only"},
	    {{"--game-path", dir / "none"},
	     1,
	     "cannot use the game directory " + (dir / "none") + ": No such file or directory"},
	    {{"--system-dir", dir / "bare"}, 1, "no GamePath in " + (dir / "bare/pex/planets.ini")},
	    {{"--system-dir", dir / "odd"},
	     1,
	     "cannot read " + (dir / "odd/pex/planets.ini") + ": Not a directory"},
	    {{"--game-path", game}, 1, "not a regular file, left as it is: " + game + "/quit.dat"},
	};
	for (const auto &c : cases) {
		std::vector<std::string> argv = {th::setup_exe(), "--new-game"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		th::Run r = th::run(argv, dir.path);
		EXPECT_EQ(r.status, c.status) << c.message;
		EXPECT_TRUE(has(r.err, c.message)) << r.err;
		// Only two records are compared, as quit.dat is a directory here and expect_records_in
		// would fail on it.
		EXPECT_EQ(th::read_file(game + "/game.dat"), game_dat);
		EXPECT_EQ(th::read_file(game + "/player.dat"), player_dat);
		EXPECT_EQ(entries(game, "archive-").size(), 0u);
	}
}

// A move that fails half-way puts back the files already moved. (The leak
// checker cannot run under strace; the other sanitizer checks do.)
TEST_F(NewGame, AFailedMoveLeavesTheGameWhole)
{
	// Without strace no rename can be made to fail on demand, so the test is skipped, not passed.
	if (access("/usr/bin/strace", X_OK) != 0)
		GTEST_SKIP() << "strace is not installed";
	// There are three records and so three moves, and each fails once. In the third round two
	// files are already in the archive and must come back. All rounds use the same game, so each
	// one depends on the last having restored it.
	for (int failing = 1; failing <= 3; failing++) {
		// A single number after when= makes strace fail just that one call. With 2, the first
		// rename works, the second gets EIO, and later ones work again, so the way back is open.
		std::string when = "rename:error=EIO:when=" + std::to_string(failing);
		th::Run r = th::run({"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e",
		                     "trace=rename", "-e", "inject=" + when, "--", th::setup_exe(),
		                     "--new-game", "--game-path", game},
		                    "", "", {"ASAN_OPTIONS=detect_leaks=0"});
		EXPECT_EQ(r.status, 1) << when << r.err;
		EXPECT_TRUE(has(r.err, "cannot move into the archive:")) << r.err;
		// This is the system's text for EIO, which shows that the message carries the reason of
		// the failed move.
		EXPECT_TRUE(has(r.err, "Input/output error")) << r.err;
		expect_records_in(game);
		expect_package_files_kept();
		// The folder made for the archive has to be gone too, not only emptied.
		EXPECT_EQ(entries(game, "archive-").size(), 0u) << when;
	}
}

} // namespace
