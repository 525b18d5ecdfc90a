// Input from outside that the programs must survive: odd caller names,
// keys and bytes on stdin that no question allows, odd settings, a broken
// config.pro and record files of every wrong size. Each run ends normally
// (the door with status 0) with the expected or a clear message.
#include "layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

namespace
{

using th::Slot;

const std::string RAW_ENTER = "\n\r\x07Press\x03 ENTER\x07 to continue\n\r";

std::string listing_row(const std::string &race, const std::string &name)
{
	char buf[512];
	snprintf(buf, sizeof buf, "\x06%-27s \x03- \x07%-25s  \x04%-3d    %-3d   %-3d\n\r",
	         race.c_str(), name.c_str(), 0, 0, 0);
	return buf;
}

// Names are data everywhere: in player.dat, the race list, the standings,
// the BBS log and the runner's messages.
TEST(BadInput, CallerNamesArePrintedAsData)
{
	// Control bytes are refused at the door's start (host tests); bytes
	// from 0x80 up are CP437 letters and stay.
	const std::vector<std::string> names = {"%s%n%x%d", "100% sure %", "Zo\xeb \x8e\xff[2J",
	                                        "%99999999999d"};
	for (const auto &name : names) {
		SCOPED_TRACE(th::show(name));
		ft::Layout l;
		th::write_file(l.g("game.dat"), th::game_bytes(2, 1, 3));
		th::write_file(l.g("player.dat"), th::slots_bytes({}));
		th::Run join = th::run(l.door(name, "j"), l.root.path, "A\r");
		EXPECT_EQ(join.status, 0);
		Slot s;
		s.name = name;
		std::string tail =
		    std::string("No player yet").substr(std::min<size_t>(name.size() + 1, 13));
		s.name_tail = tail;
		EXPECT_EQ(th::show(th::read_file(l.g("player.dat"))),
		          th::show(th::slots_bytes({s})));
		EXPECT_NE(join.out.find("You are now playing as '\x05The Solar Federation\x07'."),
		          std::string::npos);

		th::Run list = th::run(l.door("Someone", "l"), l.root.path, "\r");
		EXPECT_EQ(list.status, 0);
		EXPECT_NE(list.out.find(listing_row("The Solar Federation", name)),
		          std::string::npos)
		    << th::show(list.out);
		EXPECT_NE(l.log_text().find("User is now playing as 'The Solar Federation'"),
		          std::string::npos);

		th::write_file(l.g("lastturn.hst"), ft::stamp()); // the package's first turn
		th::Run pass = th::run(l.runner(), l.root.path);
		EXPECT_EQ(pass.status, 0);
		EXPECT_NE(
		    pass.out.find("Player 1 (" + name + ") didn't upload a TRN file. ERASED.\n"),
		    std::string::npos)
		    << th::show(pass.out);
	}
}

// The caller Kim holds race B with a result file taken and a turn file in,
// so every action asks its question.
void kim_game(const ft::Layout &l)
{
	std::vector<Slot> v(2);
	v[0].name = "Ann", v[0].trn_count = 1;
	v[1].name = "Kim", v[1].trn_count = 1, v[1].trn_this_turn = 1;
	v[1].rst_taken = v[1].rst_count = 1;
	th::write_file(l.g("game.dat"), th::game_bytes(2, 1, 3));
	th::write_file(l.g("player.dat"), th::slots_bytes(v));
	th::write_file(l.g("lastturn.hst"), ft::stamp());
	th::write_file(l.g("player2.rst"), ft::result_bytes(2));
	th::write_file(l.xfer + "/player2.trn", ft::turn_bytes());
}

TEST(BadInput, KeysOutsideEverySetEndAsALostCaller)
{
	// Every byte but the keys that any question of the door takes (the race
	// letters in either case) and Ctrl-C, which ends a run of its own.
	std::string keys;
	for (int b = 0; b < 256; b++)
		if (!strchr("yYnNABCDEFGHIJKabcdefghijk\r\n\x03", b) || b == 0)
			keys += (char)b;
	keys += keys;
	struct {
		std::string user, param, prompt;
	} cases[] = {
	    {"Kim", "r", "Are you sure you want to resign from this game? (y/n) "},
	    {"Kim", "u", "Overwrite it? (\x07y\x06/\x07n\x06) "},
	    {"Newcomer", "j",
	     "\n\r\x07"
	     "Choose a race (\x03"
	     "CDEFGHIJK\x07) : "},
	    {"Kim", "l", "to continue\n\r"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.param);
		ft::Layout l;
		kim_game(l);
		std::string before = th::read_file(l.g("player.dat"));
		th::Run r = th::run(l.door(c.user, c.param), l.root.path, keys);
		EXPECT_EQ(r.status, 0);
		EXPECT_GE(r.out.size(), c.prompt.size());
		EXPECT_EQ(
		    th::show(r.out.substr(r.out.size() - std::min(r.out.size(), c.prompt.size()))),
		    th::show(c.prompt));
		EXPECT_NE(l.log_text().find("Caller lost: end of input.\n"), std::string::npos);
		EXPECT_EQ(th::read_file(l.g("player.dat")), before);
		EXPECT_FALSE(th::exists(l.g("quit.dat")));
	}
}

TEST(BadInput, RandomBytesOnStdinNeverCrash)
{
	std::mt19937 rng(20261222);
	int runs = 0;
	for (const std::string param : {"j", "d", "u", "r", "l", "x"})
		for (const std::string user : {"Kim", "Newcomer"})
			for (int round = 0; round < 4; round++) {
				ft::Layout l;
				kim_game(l);
				std::string in(64 + rng() % 512, '\0');
				for (auto &ch : in)
					ch = (char)(rng() % 256);
				th::Run r = th::run(l.door(user, param), l.root.path, in);
				runs++;
				SCOPED_TRACE(param + " " + user + " input " + th::show(in));
				EXPECT_EQ(r.status, 0);
				std::string p = th::read_file(l.g("player.dat"));
				EXPECT_EQ(p.size(), ft::SLOTS_SIZE);
				EXPECT_EQ(ft::maybe_read(l.g("quit.dat")).value_or("").size() %
				              ft::QUIT_SIZE,
				          0u);
				EXPECT_TRUE(ft::temp_files(l.game).empty());
			}
	std::cout << "[ faults ] random stdin: " << runs << " door runs\n";
}

struct SettingsCase {
	std::string name;
	// planets.ini text, with @ standing for the root of the layout.
	std::string planets;
	// config.pro bytes (empty string: the usual; "-": missing).
	std::string config;
	std::string param, input;
	std::string message; // in the output
	std::string log;     // in the log ("" : no check)
};

std::string replace_root(std::string s, const std::string &root)
{
	for (size_t p; (p = s.find('@')) != std::string::npos;)
		s.replace(p, 1, root);
	return s;
}

TEST(BadInput, OddSettingsAndHostConfig)
{
	const std::vector<SettingsCase> cases = {
	    {"overlong GamePath", "GamePath=@/" + std::string(200, 'g') + "\n", "", "j", "A\r",
	     "\x07\x01"
	     "ERROR: GamePath in pex/planets.ini is longer than 79 characters, please inform "
	     "sysop.\n\r",
	     "the value of GamePath was cut to 80 characters"},
	    {"GamePath names a file", "GamePath=@/sys/pex/planets.ini\n", "", "j", "A\r",
	     "\x07\x01"
	     "ERROR: Could not create GAME.DAT file.\n\r",
	     ""},
	    {"GamePath missing directory", "GamePath=@/nowhere/game\n", "", "j", "A\r",
	     "\x07\x01"
	     "ERROR: Could not create GAME.DAT file.\n\r",
	     ""},
	    {"GamePath with % and spaces", "GamePath=@/a %s%n dir\n", "", "j", "A\r",
	     "You are now playing as '\x05The Solar Federation\x07'.", "Join Game"},
	    {"GamePath with a trailing slash", "GamePath=@/game/\n", "", "j", "ABCDEFGHIJK\r",
	     "You are now playing as '\x05The Lizards\x07'.", ""},
	    {"config.pro missing", "", "-", "j", "A\r",
	     "\x07\x01"
	     "ERROR opening proboard config file.\n\r",
	     ""},
	    // Shorter than 300 bytes: there is no upload directory in it.
	    {"config.pro of 100 bytes", "", std::string(100, '\0'), "u", "\r", "ERROR", ""},
	    {"config.pro of 299 bytes", "", std::string(299, 'c'), "u", "\r", "ERROR", ""},
	    // No NUL in its first 2000 bytes: no upload directory either.
	    {"config.pro without NUL", "", std::string(2000, 'A'), "u", "\r", "ERROR", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ft::Layout l;
		if (!c.planets.empty())
			l.ini(replace_root(c.planets, l.root.path));
		th::make_dir(l.root.path + "/a %s%n dir");
		if (c.config == "-")
			remove((l.sys + "/config.pro").c_str());
		else if (!c.config.empty())
			th::write_file(l.sys + "/config.pro", c.config);
		// An upload needs a race and a turn file on the caller's side.
		th::write_file(l.g("game.dat"), th::game_bytes(2, 1, 3));
		Slot kim;
		kim.name = "Kim";
		th::write_file(l.g("player.dat"), th::slots_bytes({kim}));
		th::write_file(l.g("lastturn.hst"), ft::stamp());
		th::write_file(l.xfer + "/player1.trn", ft::turn_bytes());
		std::string user = c.param == "u" ? "Kim" : "Lee";
		th::Run r = th::run(l.door(user, c.param), l.root.path, c.input);
		EXPECT_EQ(r.status, 0);
		EXPECT_NE(r.out.find(c.message), std::string::npos) << th::show(r.out);
		EXPECT_EQ(l.log_text().find(" to /player1.trn"), std::string::npos)
		    << "the turn file was received into the root directory";
		if (!c.log.empty()) {
			EXPECT_NE(l.log_text().find(c.log), std::string::npos) << l.log_text();
		}
	}
}

// player.dat and quit.dat of every wrong size: a short file reads as if
// its missing bytes were zero, a long one is cut to its records.
TEST(BadInput, RecordFilesOfWrongSizes)
{
	std::string full = th::slots_bytes({});
	for (size_t size : {0, 1, 502, 504, 544, 546, 5994, 5996}) {
		SCOPED_TRACE("player.dat of " + std::to_string(size) + " bytes");
		std::string bytes = full.substr(0, std::min(size, full.size()));
		bytes.resize(size, 'z');
		// Slot k counts as free when its whole name came in.
		std::string image = bytes;
		image.resize(ft::SLOTS_SIZE, '\0');
		bool a_free = size >= 14;

		ft::Layout l;
		th::write_file(l.g("game.dat"), th::game_bytes(2, 1, 3));
		th::write_file(l.g("player.dat"), bytes);
		th::Run r = th::run(l.door("Zoe", "j"), l.root.path, "ABCDEFGHIJK\r");
		EXPECT_EQ(r.status, 0);
		std::string after = th::read_file(l.g("player.dat"));
		if (a_free) {
			EXPECT_NE(
			    r.out.find("You are now playing as '\x05The Solar Federation\x07'."),
			    std::string::npos);
			std::string want = image;
			Slot zoe;
			zoe.name = "Zoe";
			zoe.name_tail = "layer yet";
			want.replace(0, ft::SLOT_SIZE, th::slot_bytes(zoe));
			EXPECT_EQ(th::show(after), th::show(want));
		} else {
			EXPECT_NE(r.out.find("\x07\n\rSorry, there are no races available.\n\r"),
			          std::string::npos)
			    << th::show(r.out);
			EXPECT_EQ(after, bytes);
		}

		th::write_file(l.g("player.dat"), bytes);
		th::Run list = th::run(l.door("Zoe", "l"), l.root.path, "\r");
		EXPECT_EQ(list.status, 0);
		EXPECT_NE(list.out.find(RAW_ENTER), std::string::npos);

		th::write_file(l.g("lastturn.hst"), ft::stamp()); // the package's first turn
		th::Run pass = th::run(l.runner(), l.root.path);
		EXPECT_EQ(pass.status, 0) << th::show(pass.out);
		EXPECT_EQ(th::read_file(l.g("player.dat")).size(), ft::SLOTS_SIZE);
	}
	for (size_t size : {536, 538}) {
		SCOPED_TRACE("quit.dat of " + std::to_string(size) + " bytes");
		ft::Layout l;
		th::write_file(l.g("game.dat"), th::game_bytes(2, 1, 3));
		th::write_file(l.g("player.dat"), th::slots_bytes({}));
		std::string q = th::quit_bytes("Bob", 3);
		q.resize(size, '\0');
		th::write_file(l.g("quit.dat"), q);
		th::Run r = th::run(l.door("Bob", "j"), l.root.path, "ABCDEFGHIJK\r");
		EXPECT_EQ(r.status, 0);
		// A piece shorter than a record binds nobody; a whole record does.
		std::string race = size == 538 ? "The Birdmen" : "The Solar Federation";
		EXPECT_NE(r.out.find("You are now playing as '\x05" + race + "\x07'."),
		          std::string::npos)
		    << th::show(r.out);
		EXPECT_EQ(size == 538,
		          r.out.find("Previous race detected (The Birdmen)") != std::string::npos);
		EXPECT_EQ(th::read_file(l.g("quit.dat")), q);
	}
}

} // namespace
