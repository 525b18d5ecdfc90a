// The Windows file helpers on real files, run under wine: the separator,
// replacement and creation, appends, block reads, files held open, moves
// and the game lock across processes.
#include "common/files.h"
#include "support/harness.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <windows.h>

namespace
{

// Lists files and directories alike by bare name, in whatever order the search returns them, so a
// caller expecting more than one name has to sort. A directory that cannot be searched gives the
// same empty list as one with no entries.
std::vector<std::string> names_in(const std::string &dir)
{
	std::vector<std::string> names;
	WIN32_FIND_DATAA e;
	HANDLE h = FindFirstFileA((dir + "/*").c_str(), &e);
	if (h == INVALID_HANDLE_VALUE)
		return names;
	// FindFirstFileA has already filled e with the first entry, so the test for more comes at the
	// end; asking first would lose that entry.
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
	// The joined path has 7 + 1 + 10 = 18 characters and needs 19 bytes with its terminator: 32 is
	// enough, 12 is not. On failure the buffer is emptied, so neither a cut path nor the earlier
	// result is left in it.
	EXPECT_FALSE(join_path(buf, 12, "C:\\game", "player.dat"));
	EXPECT_STREQ(buf, "");
}

TEST(WindowsFiles, BaseNameTakesEitherSeparatorAndADrive)
{
	// The drive row has no slash at all, so the colon must end the prefix too. A path that ends in
	// a separator has an empty base name, not the name of its last directory.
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

TEST(WindowsFiles, ReplaceThatCannotRenameKeepsTheOldFile)
{
	th::TempDir d;
	th::write_file(d / "player.dat", "old");
	// A reader that does not share delete access keeps the name in place.
	HANDLE h = CreateFileA((d / "player.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
	                       OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	bool replaced = replace_file((d / "player.dat").c_str(), "new", 3);
	// Saved at once, because CloseHandle and the checks below may change errno.
	int why = errno;
	CloseHandle(h);
	EXPECT_FALSE(replaced);
	EXPECT_EQ(why, EACCES);
	EXPECT_EQ(th::read_file(d / "player.dat"), "old");
	// The exact list also shows that the failed replacement left no temporary file behind.
	EXPECT_EQ(names_in(d.path), std::vector<std::string>{"player.dat"});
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
	// The probe is a process of its own, so this shows that the lock holds across processes and
	// not just between handles of this one.
	th::Run other = th::run({LOCK_PROBE_EXE, path});
	EXPECT_EQ(other.status, 3);
	EXPECT_EQ(other.out, "busy\n");

	release_lock(&mine);
	EXPECT_EQ(mine.handle, FILE_LOCK_NONE);
	release_lock(&mine); // holds nothing: left alone
	other = th::run({LOCK_PROBE_EXE, path});
	EXPECT_EQ(other.status, 0);
	EXPECT_EQ(other.out, "taken\n");
	// The probe has exited by now and its hold went with it, so the lock can be taken again,
	// through the same FileLock that was refused before.
	ASSERT_EQ(take_lock(path.c_str(), 0, &second), LOCK_TAKEN);
	release_lock(&second);

	// A missing directory is told apart from a held lock, so a caller does not take a wrong path
	// for another holder.
	EXPECT_EQ(take_lock((d / "none/zentara.lck").c_str(), 0, &second), LOCK_FAILED);
}

TEST(WindowsFiles, OpenRegularTakesOnlyARegularFile)
{
	th::TempDir d;
	th::write_file(d / "player1.trn", "turn");
	th::make_dir(d / "player2.trn");
	// Each row gives the result of open_regular, then that of open_file. They differ for a
	// directory, which open_file cannot open either, and for the NUL device, which it can.
	struct {
		std::string path;
		OpenResult regular, any;
	} cases[] = {
	    {d / "player1.trn", OPEN_DONE, OPEN_DONE},
	    {d / "player2.trn", OPEN_NOT_REGULAR, OPEN_FAILED},
	    {d / "player3.trn", OPEN_MISSING, OPEN_MISSING},
	    {d / "none/player3.trn", OPEN_MISSING, OPEN_MISSING},
	    {"NUL", OPEN_NOT_REGULAR, OPEN_DONE},
	};
	for (const auto &c : cases) {
		HeldFile f;
		EXPECT_EQ(open_regular(c.path.c_str(), &f), c.regular) << c.path;
		// The handle is set exactly when the result is OPEN_DONE; for the directory row both sides
		// are true.
		EXPECT_EQ(f.handle == FILE_HANDLE_NONE, c.regular != OPEN_DONE) << c.path;
		close_held(&f);
		EXPECT_EQ(f.handle, FILE_HANDLE_NONE);
		EXPECT_EQ(open_file(c.path.c_str(), &f), c.any) << c.path;
		close_held(&f);
		close_held(&f); // holds nothing: left alone
	}
}

TEST(WindowsFiles, OpenRegularRefusesASymbolicLink)
{
	th::TempDir d;
	th::write_file(d / "target.trn", "someone else's file");
	std::string link = d / "player1.trn";
	// Wine 8 reports success but makes no link: only a link that is there
	// is tried.
	std::string target = d.path + "\\target.trn";
	bool made = CreateSymbolicLinkA(link.c_str(), target.c_str(), 0);
	DWORD attributes = GetFileAttributesA(link.c_str());
	// INVALID_FILE_ATTRIBUTES has every bit set, so without its own test a missing link would seem
	// to have the reparse bit.
	if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
	    !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
		GTEST_SKIP() << "no symbolic link could be made here";
	HeldFile f;
	// The target is a regular file, so the refusal can only come from the link itself.
	EXPECT_EQ(open_regular(link.c_str(), &f), OPEN_NOT_REGULAR);
	EXPECT_EQ(f.handle, FILE_HANDLE_NONE);
}

TEST(WindowsFiles, MoveHeldMovesTheCheckedFile)
{
	th::TempDir d;
	th::make_dir(d / "upload");
	th::make_dir(d / "game");
	th::write_file(d / "upload/player1.trn", "checked turn");
	th::write_file(d / "game/player1.trn", "old turn");
	HeldFile f;
	ASSERT_EQ(open_regular((d / "upload/player1.trn").c_str(), &f), OPEN_DONE);
	// The file is moved while f still holds it open, and the old file at the destination is
	// replaced.
	EXPECT_EQ(
	    move_held(&f, (d / "upload/player1.trn").c_str(), (d / "game/player1.trn").c_str()),
	    MOVE_DONE);
	EXPECT_EQ(th::read_file(d / "game/player1.trn"), "checked turn");
	EXPECT_FALSE(th::exists(d / "upload/player1.trn"));
	close_held(&f);
	// An upload directory that is the game directory: the file stays.
	ASSERT_EQ(open_regular((d / "game/player1.trn").c_str(), &f), OPEN_DONE);
	EXPECT_EQ(move_held(&f, (d / "game/player1.trn").c_str(), (d / "game/player1.trn").c_str()),
	          MOVE_IN_PLACE);
	close_held(&f);
	EXPECT_EQ(th::read_file(d / "game/player1.trn"), "checked turn");
	EXPECT_EQ(names_in(d / "game"), std::vector<std::string>{"player1.trn"});
	EXPECT_TRUE(names_in(d / "upload").empty());
}

TEST(WindowsFiles, MoveHeldCopiesTheCheckedFileWhenAnotherTookItsName)
{
	th::TempDir d;
	th::make_dir(d / "upload");
	th::make_dir(d / "game");
	std::string src = d / "upload/player1.trn", dst = d / "game/player1.trn";
	// The length is given because the text has a zero byte inside: 7 + 1 + 4 + 2 = 14. A copy that
	// stopped at the zero or translated line ends would show.
	std::string checked("checked\0turn\r\n", 14);
	th::write_file(src, checked);
	HeldFile f;
	ASSERT_EQ(open_regular(src.c_str(), &f), OPEN_DONE);
	// Between the check and the move the checked file goes elsewhere and
	// another one takes its name.
	ASSERT_TRUE(MoveFileA(src.c_str(), (d / "upload/moved.trn").c_str()));
	th::write_file(src, "planted");
	EXPECT_EQ(move_held(&f, src.c_str(), dst.c_str()), MOVE_DONE);
	close_held(&f);
	EXPECT_EQ(th::show(th::read_file(dst)), th::show(checked));
	EXPECT_EQ(th::read_file(d / "upload/moved.trn"), checked);
	EXPECT_EQ(names_in(d / "game"), std::vector<std::string>{"player1.trn"});
	// The planted file is gone from the source name, while the held one keeps its new name. Across
	// volumes the planted file stays, as the last test shows.
	EXPECT_EQ(names_in(d / "upload"), std::vector<std::string>{"moved.trn"});
}

TEST(WindowsFiles, MoveHeldWithNoFileAtTheSourceFails)
{
	th::TempDir d;
	th::write_file(d / "player1.trn", "checked");
	th::write_file(d / "game.trn", "old");
	HeldFile f;
	ASSERT_EQ(open_regular((d / "player1.trn").c_str(), &f), OPEN_DONE);
	ASSERT_TRUE(MoveFileA((d / "player1.trn").c_str(), (d / "elsewhere").c_str()));
	// The held file still exists under another name, but with nothing at the source name the move
	// fails and the destination keeps its old bytes.
	EXPECT_EQ(move_held(&f, (d / "player1.trn").c_str(), (d / "game.trn").c_str()),
	          MOVE_FAILED);
	EXPECT_EQ(errno, ENOENT);
	close_held(&f);
	EXPECT_EQ(th::read_file(d / "game.trn"), "old");
}

// Wine's Z: drive shows the whole Linux tree, where /dev/shm is usually a
// file system of its own: a move from there is one across volumes.
TEST(WindowsFiles, MoveHeldAcrossVolumesCopiesAndRemovesOnlyTheHeldFile)
{
	th::TempDir d;
	std::string other = "Z:\\dev\\shm";
	th::write_file(d / "probe", "p");
	std::string probe = other + "\\zentara-probe-" + std::to_string(GetCurrentProcessId());
	// Flags of 0 leave out MOVEFILE_COPY_ALLOWED, so a move to another volume fails with
	// ERROR_NOT_SAME_DEVICE instead of turning into a copy. Any other failure, such as a missing
	// directory, skips the test.
	bool crosses = !MoveFileExA((d / "probe").c_str(), probe.c_str(), 0) &&
	               GetLastError() == ERROR_NOT_SAME_DEVICE;
	// Both names are deleted, since the probe lies at the new one if the move worked.
	DeleteFileA(probe.c_str());
	DeleteFileA((d / "probe").c_str());
	if (!crosses)
		GTEST_SKIP() << other << " is not another volume here";

	struct {
		const char *name;
		bool swapped; // another file took the source's name after the check
	} cases[] = {{"plain", false}, {"swapped", true}};
	for (const auto &c : cases) {
		// The source lies in a shared directory outside d, so the process id keeps concurrent runs
		// apart.
		std::string src = other + "\\zentara-" + c.name + "-" +
		                  std::to_string(GetCurrentProcessId()) + ".trn";
		std::string dst = d / c.name;
		std::string aside = src + ".aside";
		th::write_file(src, "checked turn");
		HeldFile f;
		ASSERT_EQ(open_regular(src.c_str(), &f), OPEN_DONE);
		if (c.swapped) {
			ASSERT_TRUE(MoveFileA(src.c_str(), aside.c_str()));
			th::write_file(src, "planted");
		}
		EXPECT_EQ(move_held(&f, src.c_str(), dst.c_str()), MOVE_DONE) << c.name;
		close_held(&f);
		EXPECT_EQ(th::read_file(dst), "checked turn") << c.name;
		if (c.swapped) {
			EXPECT_EQ(th::read_file(src), "planted"); // not the held file: stays
			EXPECT_EQ(th::read_file(aside), "checked turn");
		} else {
			EXPECT_FALSE(th::exists(src)) << c.name;
		}
		// Nothing else here clears these names; deleting one that does not exist merely fails.
		DeleteFileA(src.c_str());
		DeleteFileA(aside.c_str());
	}
	std::vector<std::string> names = names_in(d.path);
	std::sort(names.begin(), names.end());
	// Exactly one file per case: no temporary copy is left. The extra parentheses keep the macro
	// from splitting the list at its comma.
	EXPECT_EQ(names, (std::vector<std::string>{"plain", "swapped"}));
}
