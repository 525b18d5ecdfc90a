// The Windows file helpers on real files, run under wine: the separator,
// replacement, appends, block reads, moves and the game lock across
// processes.
#include "common/files.h"
#include "support/harness.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <windows.h>

namespace
{

std::vector<std::string> names_in(const std::string &dir)
{
	std::vector<std::string> names;
	WIN32_FIND_DATAA e;
	HANDLE h = FindFirstFileA((dir + "/*").c_str(), &e);
	if (h == INVALID_HANDLE_VALUE)
		return names;
	do {
		if (strcmp(e.cFileName, ".") != 0 && strcmp(e.cFileName, "..") != 0)
			names.push_back(e.cFileName);
	} while (FindNextFileA(h, &e));
	FindClose(h);
	return names;
}

} // namespace

TEST(WindowsFiles, JoinUsesTheBackslash)
{
	char buf[32];
	ASSERT_TRUE(join_path(buf, sizeof buf, "C:\\game", "player.dat"));
	EXPECT_STREQ(buf, "C:\\game\\player.dat");
	EXPECT_FALSE(join_path(buf, 12, "C:\\game", "player.dat"));
	EXPECT_STREQ(buf, "");
}

TEST(WindowsFiles, BaseNameTakesEitherSeparatorAndADrive)
{
	struct {
		const char *path, *base;
	} cases[] = {
	    {"C:\\bbs\\upload\\player3.trn", "player3.trn"},
	    {"upload/player3.trn", "player3.trn"},
	    {"C:\\bbs/mixed\\player10.trn", "player10.trn"},
	    {"C:player3.trn", "player3.trn"},
	    {"player3.trn", "player3.trn"},
	    {"C:\\bbs\\", ""},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(base_name(c.path), c.base) << c.path;
}

TEST(WindowsFiles, ReplaceWritesExactBytesAndLeavesNoTemporaryFile)
{
	th::TempDir d;
	std::string bytes("\0\x01\r\n\x1a\xff tail", 11); // no text-mode translation
	th::write_file(d / "game.dat", "old contents that are longer");
	ASSERT_TRUE(replace_file((d / "game.dat").c_str(), bytes.data(), bytes.size()));
	EXPECT_EQ(th::show(th::read_file(d / "game.dat")), th::show(bytes));
	EXPECT_EQ(names_in(d.path), std::vector<std::string>{"game.dat"});

	ASSERT_TRUE(replace_file((d / "new.dat").c_str(), "x", 1));
	EXPECT_EQ(th::read_file(d / "new.dat"), "x");
}

TEST(WindowsFiles, ReplaceThatCannotRenameKeepsTheOldFile)
{
	th::TempDir d;
	th::write_file(d / "player.dat", "old");
	// A reader that does not share delete access keeps the name in place.
	HANDLE h = CreateFileA((d / "player.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
	                       OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	bool replaced = replace_file((d / "player.dat").c_str(), "new", 3);
	int why = errno;
	CloseHandle(h);
	EXPECT_FALSE(replaced);
	EXPECT_EQ(why, EACCES);
	EXPECT_EQ(th::read_file(d / "player.dat"), "old");
	EXPECT_EQ(names_in(d.path), std::vector<std::string>{"player.dat"});
}

TEST(WindowsFiles, ReplaceInAMissingDirectoryFails)
{
	th::TempDir d;
	EXPECT_FALSE(replace_file((d / "no/such/game.dat").c_str(), "x", 1));
	EXPECT_EQ(errno, ENOENT);
}

TEST(WindowsFiles, AppendAddsWholeRecordsAtTheEnd)
{
	th::TempDir d;
	std::string a = th::quit_bytes("Alice", 1), b = th::quit_bytes("Bob", 11);
	ASSERT_TRUE(append_record((d / "quit.dat").c_str(), a.data(), a.size()));
	ASSERT_TRUE(append_record((d / "quit.dat").c_str(), b.data(), b.size()));
	EXPECT_EQ(th::show(th::read_file(d / "quit.dat")), th::show(a + b));
	EXPECT_FALSE(append_record((d / "none/quit.dat").c_str(), a.data(), a.size()));
}

TEST(WindowsFiles, BlockReads)
{
	th::TempDir d;
	th::write_file(d / "short", "abc");
	th::make_dir(d / "dir");
	char buf[8];
	memset(buf, '-', sizeof buf);
	EXPECT_EQ(read_block((d / "short").c_str(), buf, sizeof buf), 3);
	EXPECT_EQ(std::string(buf, 8), "abc-----"); // the rest stays
	EXPECT_EQ(read_block_at((d / "short").c_str(), 1, buf, sizeof buf), 2);
	EXPECT_EQ(std::string(buf, 2), "bc");
	EXPECT_EQ(read_block_at((d / "short").c_str(), 9, buf, sizeof buf), 0);
	EXPECT_EQ(read_block((d / "missing").c_str(), buf, sizeof buf), READ_MISSING);
	EXPECT_EQ(read_block((d / "gone/missing").c_str(), buf, sizeof buf), READ_MISSING);
	EXPECT_EQ(read_block((d / "dir").c_str(), buf, sizeof buf), READ_FAILED);

	th::write_file(d / "text", std::string("0123"
	                                       "up\\load\0rest",
	                                       16));
	char text[16];
	EXPECT_EQ(read_text_at((d / "text").c_str(), 4, 16, text, sizeof text), 7);
	EXPECT_STREQ(text, "up\\load");
}

TEST(WindowsFiles, OnlyRegularFilesAreReadable)
{
	th::TempDir d;
	th::write_file(d / "player1.trn", "t");
	th::make_dir(d / "player2.trn");
	EXPECT_TRUE(file_readable((d / "player1.trn").c_str()));
	EXPECT_FALSE(file_readable((d / "player2.trn").c_str()));
	EXPECT_FALSE(file_readable((d / "player3.trn").c_str()));
}

TEST(WindowsFiles, MovesAndCopies)
{
	th::TempDir d;
	th::make_dir(d / "game");
	th::write_file(d / "player1.trn", "new turn");
	th::write_file(d / "game/player1.trn", "old turn");
	EXPECT_EQ(move_file((d / "player1.trn").c_str(), (d / "game/player1.trn").c_str()),
	          MOVE_DONE);
	EXPECT_FALSE(th::exists(d / "player1.trn"));
	EXPECT_EQ(th::read_file(d / "game/player1.trn"), "new turn");

	// One file under two spellings stays where it is.
	std::string other = d.path + "\\game\\.\\player1.trn";
	EXPECT_EQ(move_file((d / "game/player1.trn").c_str(), other.c_str()), MOVE_IN_PLACE);
	EXPECT_EQ(th::read_file(d / "game/player1.trn"), "new turn");

	EXPECT_EQ(move_file((d / "missing").c_str(), (d / "game/x").c_str()), MOVE_FAILED);
	EXPECT_FALSE(th::exists(d / "game/x"));

	ASSERT_TRUE(copy_file((d / "game/player1.trn").c_str(), (d / "copy.rst").c_str()));
	EXPECT_EQ(th::read_file(d / "copy.rst"), "new turn");
	EXPECT_EQ(th::read_file(d / "game/player1.trn"), "new turn");
}

TEST(WindowsFiles, TheLockKeepsOutOtherHoldersUntilReleased)
{
	th::TempDir d;
	std::string path = d / "zentara.lck";
	FileLock mine;
	ASSERT_EQ(take_lock(path.c_str(), 0, &mine), LOCK_TAKEN);

	FileLock second; // another handle, even in this process
	EXPECT_EQ(take_lock(path.c_str(), 40, &second), LOCK_BUSY);
	EXPECT_EQ(second.handle, FILE_LOCK_NONE);
	th::Run other = th::run({LOCK_PROBE_EXE, path});
	EXPECT_EQ(other.status, 3);
	EXPECT_EQ(other.out, "busy\r\n");

	release_lock(&mine);
	EXPECT_EQ(mine.handle, FILE_LOCK_NONE);
	release_lock(&mine); // holds nothing: left alone
	other = th::run({LOCK_PROBE_EXE, path});
	EXPECT_EQ(other.status, 0);
	EXPECT_EQ(other.out, "taken\r\n");
	ASSERT_EQ(take_lock(path.c_str(), 0, &second), LOCK_TAKEN);
	release_lock(&second);

	EXPECT_EQ(take_lock((d / "none/zentara.lck").c_str(), 0, &second), LOCK_FAILED);
}
