// turnwarden.exe and its start of the game package on Windows, run under
// wine: the stand-in game package built for Windows, started as .\NAME,
// receives exactly the arguments it was given.
#include "runner/runner.h"
#include "support/harness.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <windows.h>

namespace
{

// The C runtime writes a text-mode "\n" as "\r\n" on Windows.
std::string crlf(const std::string &s)
{
	std::string out;
	for (char c : s) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out;
}

// The lines of the stand-in's log in dir, without their line ends.
std::vector<std::string> log_lines(const std::string &dir)
{
	std::vector<std::string> lines;
	if (!th::exists(dir + "/standin.log"))
		return lines;
	std::string log = th::read_file(dir + "/standin.log"), line;
	for (char c : log) {
		if (c == '\n') {
			lines.push_back(line);
			line.clear();
		} else if (c != '\r') {
			line += c;
		}
	}
	return lines;
}

// A Windows spelling of a test directory.
std::string win(const std::string &p)
{
	std::string s = p;
	for (char &c : s)
		if (c == '/')
			c = '\\';
	return s;
}

const char TITLE[] = "\n\rTURNWARDEN ver. 0.06a (alpha)\nTurn runner of the ZENTARA door game.\n";

// Runs run_outside_program in dir, where the stand-in is installed.
struct InDirectory {
	char old[MAX_PATH];
	explicit InDirectory(const std::string &dir)
	{
		GetCurrentDirectoryA(sizeof old, old);
		SetCurrentDirectoryA(dir.c_str());
	}
	~InDirectory()
	{
		SetCurrentDirectoryA(old);
	}
};

} // namespace

TEST(WindowsRunner, ArgumentsArriveExactlyAsGiven)
{
	// Each case is one argument list; the stand-in logs what its C runtime
	// split the command line into.
	std::vector<std::vector<std::string>> cases = {
	    {"C:\\games\\zentara", "/2ab"},
	    {"C:\\Program Files\\game dir", "/1"},
	    {"trailing\\", "trailing space\\"},
	    {"two\\\\", "two space\\\\ "},
	    {"say \"hi\"", "back\\\"quote", "\\\\\"", "\""},
	    {"", "after empty"},
	    {"a\\b c\\\\d", "x\\\\\\\"y"},
	};
	th::TempDir d;
	th::install_standin(d.path);
	for (const auto &args : cases) {
		DeleteFileA((d / "standin.log").c_str());
		std::vector<const char *> list;
		std::string want = "CPLAYER.EXE";
		for (const auto &a : args) {
			list.push_back(a.c_str());
			want += "\t" + a;
		}
		list.push_back(nullptr);
		bool ok;
		{
			InDirectory in(d.path);
			ok = run_outside_program("CPLAYER.EXE", list.data());
		}
		EXPECT_TRUE(ok);
		EXPECT_EQ(log_lines(d.path), std::vector<std::string>{want});
	}
}

TEST(WindowsRunner, OnlyExitCodeZeroSucceeds)
{
	struct {
		const char *code;
		bool ok;
	} cases[] = {{"0", true}, {"1", false}, {"3", false}, {"255", false}, {"256", false}};
	th::TempDir d;
	th::install_standin(d.path);
	const char *args[] = {"game", nullptr};
	for (const auto &c : cases) {
		SetEnvironmentVariableA("STANDIN_EXIT_REF", c.code);
		InDirectory in(d.path);
		EXPECT_EQ(run_outside_program("REF.EXE", args), c.ok) << "exit code " << c.code;
	}
	SetEnvironmentVariableA("STANDIN_EXIT_REF", nullptr);
	InDirectory in(d.path);
	EXPECT_FALSE(run_outside_program("MISSING.EXE", args));
	EXPECT_TRUE(run_outside_program("REF.EXE", args));
}

TEST(WindowsRunner, UsageTouchesNoFile)
{
	th::TempDir d;
	th::Run r = th::run({th::turnwarden_exe()}, d.path);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(th::show(r.out),
	          th::show(crlf(std::string(TITLE) + "Usage: TURNWARDEN <GamePath>\n")));
}

TEST(WindowsRunner, APassOnTheStandInPackage)
{
	th::TempDir d;
	std::string g = win(d / "game dir");
	th::make_dir(d / "game dir");
	th::make_dir(d / "package");
	th::install_standin(d / "package");
	th::Slot alice, bob;
	alice.name = "Alice";
	alice.trn_count = 1;
	bob.name = "Bob";
	bob.trn_count = 1;
	bob.lost_turns = 3;
	bob.rst_taken = bob.rst_count = 1;
	th::write_file(d / "game dir/game.dat", th::game_bytes(2, 0, 3));
	th::write_file(d / "game dir/player.dat", th::slots_bytes({alice, bob}));
	th::write_file(d / "game dir/player1.trn", "ORDERS");

	th::Run r = th::run({th::turnwarden_exe(), g}, d / "package", "",
	                    {"STANDIN_TIMESTAMP=01-02-200312:00:00"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(th::show(r.out),
	          th::show(crlf(std::string(TITLE) + "2 active races.\n" +
	                        "Player 2 (Bob) has loose more than 3 turns. ERASED.\n" +
	                        "1 active races.\n")));

	th::Slot alice_after = alice;
	alice_after.trn_count = 2;
	th::Slot bob_after; // erased: free, the longer name's tail stays
	bob_after.name_tail = "";
	std::vector<th::Slot> want = {alice_after, bob_after};
	for (int k = 3; k <= 11; k++) {
		th::Slot free_slot;
		free_slot.trn_count = 1;
		want.push_back(free_slot);
	}
	EXPECT_EQ(th::show(th::read_file(d / "game dir/player.dat")),
	          th::show(th::slots_bytes(want)));
	EXPECT_EQ(th::show(th::read_file(d / "game dir/game.dat")),
	          th::show(th::game_bytes(2, 1, 3)));
	EXPECT_EQ(th::show(th::read_file(d / "game dir/quit.dat")),
	          th::show(th::quit_bytes("Bob", 2)));
	EXPECT_EQ(log_lines(d / "package"),
	          (std::vector<std::string>{"CPLAYER.EXE\t" + g + "\t/23456789ab", "REF.EXE\t" + g,
	                                    "HOST.EXE\t" + g}));
	EXPECT_EQ(th::read_file(d / "game dir/lastturn.hst"), "01-02-200312:00:00");
	EXPECT_FALSE(th::exists(d / "game dir/player1.trn"));
}

TEST(WindowsRunner, AMissingProgramIsReportedAndThePassGoesOn)
{
	th::TempDir d;
	std::string g = win(d / "game");
	th::make_dir(d / "game");
	th::install_standin(d.path);
	ASSERT_TRUE(DeleteFileA((d / "CPLAYER.EXE").c_str()));
	th::write_file(d / "game/game.dat", th::game_bytes(0, 0, 3));
	th::Run r = th::run({th::turnwarden_exe(), g}, d.path, "", {"STANDIN_EXIT_HOST=7"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(th::show(r.out),
	          th::show(crlf(std::string(TITLE) + "Creating new game...\n\r0 active races.\n" +
	                        "0 active races.\nERROR detected running CPLAYER.EXE\n" +
	                        "ERROR detectet while running HOST.EXE\n")));
	EXPECT_EQ(log_lines(d.path), (std::vector<std::string>{"REF.EXE\t" + g, "HOST.EXE\t" + g}));
}
