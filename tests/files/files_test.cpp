// The file helpers on real files, one suite for both platforms (the Windows
// build runs it under wine): replacement and creation, appends, block
// reads, files held open, moves, what arrives in a directory and the names
// shown for it.
#include "common/files.h"
#include "common/temp_file.h"
#include "support/harness.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace
{

// Gives bare entry names, directories included, in whatever order the file system lists them, so a
// caller that expects more than one has to sort first. A directory that cannot be opened gives an
// empty list rather than an exception.
std::vector<std::string> names_in(const std::string &dir)
{
	std::vector<std::string> names;
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator(dir, ec))
		names.push_back(e.path().filename().string());
	return names;
}

TEST(Files, ReplaceWritesExactBytesAndLeavesNoTemporaryFile)
{
	th::TempDir d;
	// The length is spelled out because the literal starts with a NUL, at which a plain C string
	// would end: six control or high bytes and the five of " tail" make 11.
	std::string bytes("\0\x01\r\n\x1a\xff tail", 11); // no text-mode translation
	// 28 bytes against the 11 new ones: a save that wrote over the old bytes without shortening
	// the file would leave a tail.
	th::write_file(d / "game.dat", "old contents that are longer");
	ASSERT_TRUE(replace_file((d / "game.dat").c_str(), bytes.data(), bytes.size()));
	EXPECT_EQ(th::show(th::read_file(d / "game.dat")), th::show(bytes));
	// Comparing the whole listing is what catches a temporary file, whatever its name: it would be
	// a second entry.
	EXPECT_EQ(names_in(d.path), std::vector<std::string>{"game.dat"});

	// Here there is no file to replace, so the same call has to create it.
	ASSERT_TRUE(replace_file((d / "new.dat").c_str(), "x", 1));
	EXPECT_EQ(th::read_file(d / "new.dat"), "x");
}

TEST(Files, ReplaceInAMissingDirectoryFails)
{
	th::TempDir d;
	EXPECT_FALSE(replace_file((d / "no/such/game.dat").c_str(), "x", 1));
	// The cause has to survive any cleanup in replace_file, since errno is read only after it
	// returns.
	EXPECT_EQ(errno, ENOENT);
}

TEST(Files, AppendAddsWholeRecordsAtTheEnd)
{
	th::TempDir d;
	std::string a = th::quit_bytes("Alice", 1), b = th::quit_bytes("Bob", 11);
	// quit.dat does not exist yet: the first append creates it, and the second must leave the
	// first record as it is. A missing directory, as in the last check, is not created.
	ASSERT_TRUE(append_record((d / "quit.dat").c_str(), a.data(), a.size()));
	ASSERT_TRUE(append_record((d / "quit.dat").c_str(), b.data(), b.size()));
	EXPECT_EQ(th::show(th::read_file(d / "quit.dat")), th::show(a + b));
	EXPECT_FALSE(append_record((d / "none/quit.dat").c_str(), a.data(), a.size()));
}

TEST(Files, BlockReads)
{
	th::TempDir d;
	th::write_file(d / "short", "abc");
	th::make_dir(d / "dir");
	char buf[8];
	// The filler makes it visible when a read touches bytes beyond those it reports.
	memset(buf, '-', sizeof buf);
	EXPECT_EQ(read_block((d / "short").c_str(), buf, sizeof buf), 3);
	EXPECT_EQ(std::string(buf, 8), "abc-----"); // the rest stays
	// From offset 1 only two of the three bytes are left. The buffer still holds the earlier read
	// after them, so just the first two are compared.
	EXPECT_EQ(read_block_at((d / "short").c_str(), 1, buf, sizeof buf), 2);
	EXPECT_EQ(std::string(buf, 2), "bc");
	// An offset beyond the end is an ordinary read of nothing, not a failure.
	EXPECT_EQ(read_block_at((d / "short").c_str(), 9, buf, sizeof buf), 0);
	EXPECT_EQ(read_block((d / "missing").c_str(), buf, sizeof buf), READ_MISSING);
	EXPECT_EQ(read_block((d / "gone/missing").c_str(), buf, sizeof buf), READ_MISSING);
	// Something that exists but cannot be read as a file is told apart from a missing one, so a
	// caller must not treat both negative results alike.
	EXPECT_EQ(read_block((d / "dir").c_str(), buf, sizeof buf), READ_FAILED);

	// 4 digits, 7 characters of text, a NUL and 4 more bytes make 16. Reading from offset 4 leaves
	// 12 bytes, and the text ends at the NUL, hence 7; "rest" must not show.
	th::write_file(d / "text", std::string("0123"
	                                       "up\\load\0rest",
	                                       16));
	char text[16];
	EXPECT_EQ(read_text_at((d / "text").c_str(), 4, 16, text, sizeof text), 7);
	EXPECT_STREQ(text, "up\\load");
}

TEST(Files, OnlyRegularFilesAreReadable)
{
	th::TempDir d;
	th::write_file(d / "player1.trn", "t");
	th::make_dir(d / "player2.trn");
	EXPECT_TRUE(file_readable((d / "player1.trn").c_str()));
	// A directory may carry a turn file's name, so existence alone is not enough.
	EXPECT_FALSE(file_readable((d / "player2.trn").c_str()));
	EXPECT_FALSE(file_readable((d / "player3.trn").c_str()));
}

TEST(Files, MovesAndCopies)
{
	th::TempDir d;
	th::make_dir(d / "game");
	th::write_file(d / "player1.trn", "new turn");
	th::write_file(d / "game/player1.trn", "old turn");
	// The target already exists: the move has to replace it and take the source away.
	EXPECT_EQ(move_file((d / "player1.trn").c_str(), (d / "game/player1.trn").c_str()),
	          MOVE_DONE);
	EXPECT_FALSE(th::exists(d / "player1.trn"));
	EXPECT_EQ(th::read_file(d / "game/player1.trn"), "new turn");

	// One file under two spellings stays where it is.
	char game[PATH_CAP], here[PATH_CAP], other[PATH_CAP];
	// Each path is built from the one before, so the order matters. The last goes through "game"
	// and then ".", which names the same file by a different string; comparing the two strings
	// would not notice it.
	ASSERT_TRUE(join_path(game, sizeof game, d.path.c_str(), "game") &&
	            join_path(here, sizeof here, game, ".") &&
	            join_path(other, sizeof other, here, "player1.trn"));
	EXPECT_EQ(move_file((d / "game/player1.trn").c_str(), other), MOVE_IN_PLACE);
	EXPECT_EQ(th::read_file(d / "game/player1.trn"), "new turn");

	EXPECT_EQ(move_file((d / "missing").c_str(), (d / "game/x").c_str()), MOVE_FAILED);
	EXPECT_FALSE(th::exists(d / "game/x"));

	ASSERT_TRUE(copy_file((d / "game/player1.trn").c_str(), (d / "copy.rst").c_str()));
	EXPECT_EQ(th::read_file(d / "copy.rst"), "new turn");
	EXPECT_EQ(th::read_file(d / "game/player1.trn"), "new turn");

	// A copy reads in blocks of 64 KiB: sizes around a block's edge come
	// over whole, every byte value included.
	for (size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 17}) {
		SCOPED_TRACE(size);
		std::string bytes(size, '\0');
		// The i / 251 term keeps the blocks from being alike. With i * 7 alone the pattern repeats
		// every 256 bytes, so a block copied twice or out of order would go unseen; with it, byte
		// 65536 is 5 (261 mod 256) where byte 0 is 0.
		for (size_t i = 0; i < size; i++)
			bytes[i] = (char)(i * 7 + i / 251);
		th::write_file(d / "big.rst", bytes);
		ASSERT_TRUE(copy_file((d / "big.rst").c_str(), (d / "big copy.rst").c_str()));
		EXPECT_EQ(th::read_file(d / "big copy.rst"), bytes);
	}
	// copy.rst is there from the copy above: a copy that emptied its target before finding the
	// source missing would lose it.
	EXPECT_FALSE(copy_file((d / "missing").c_str(), (d / "copy.rst").c_str()));
	EXPECT_EQ(th::read_file(d / "copy.rst"), "new turn");
}

TEST(Files, CreateNeverReplacesAFile)
{
	th::TempDir d;
	th::make_dir(d / "game");
	th::write_file(d / "game/player.dat", "made by another program");
	// A directory holding the name counts as existing too, not as a failure.
	th::make_dir(d / "game/dir.dat");
	std::string bytes("\0\x01\r\n\x1a\xff", 6);
	struct {
		const char *name;
		CreateResult result;
		std::string after; // the file's bytes afterwards; "" when none
	} cases[] = {
	    {"game/game.dat", CREATE_DONE, bytes},
	    {"game/player.dat", CREATE_EXISTS, "made by another program"},
	    {"game/dir.dat", CREATE_EXISTS, ""},
	    {"none/game.dat", CREATE_FAILED, ""},
	};
	for (const auto &c : cases) {
		std::string path = d / c.name;
		EXPECT_EQ(create_file(path.c_str(), bytes.data(), bytes.size()), c.result)
		    << c.name;
		if (c.result == CREATE_FAILED) {
			EXPECT_EQ(errno, ENOENT) << c.name;
		}
		// Rows with no expected bytes are skipped here, as their path is a directory or was never
		// made.
		if (!c.after.empty()) {
			EXPECT_EQ(th::show(th::read_file(path)), th::show(c.after)) << c.name;
		}
	}
	// The file made by the first row is now itself in the way, and a one-byte write must not touch
	// it.
	EXPECT_EQ(create_file((d / "game/game.dat").c_str(), "x", 1), CREATE_EXISTS);
	EXPECT_EQ(th::show(th::read_file(d / "game/game.dat")), th::show(bytes));
	std::vector<std::string> names = names_in(d / "game");
	std::sort(names.begin(), names.end());
	// The full listing also shows that neither the refused creations nor the successful one left a
	// temporary file behind.
	EXPECT_EQ(names, (std::vector<std::string>{"dir.dat", "game.dat", "player.dat"}));
}

TEST(Files, HeldReadsGoOnWhereTheLastEndedAndStopAtTheEnd)
{
	th::TempDir d;
	th::write_file(d / "quit.dat", "0123456789");
	HeldFile f;
	ASSERT_EQ(open_file((d / "quit.dat").c_str(), &f), OPEN_DONE);
	// The steps share one open file and depend on their order. A read at an offset also moves the
	// point where read_held goes on: 4 bytes from offset 3 end at 7, so the next read of 2 gives
	// "78".
	struct {
		long offset; // -1: read_held, from where the last read ended
		size_t size;
		long got;
		const char *bytes;
	} steps[] = {
	    {-1, 4, 4, "0123"}, {-1, 4, 4, "4567"},        {-1, 4, 2, "89"}, {-1, 4, 0, ""},
	    {3, 4, 4, "3456"},  {-1, 2, 2, "78"},          {8, 10, 2, "89"}, {10, 4, 0, ""},
	    {100, 4, 0, ""},    {0, 10, 10, "0123456789"},
	};
	for (const auto &s : steps) {
		char buf[16];
		memset(buf, '-', sizeof buf);
		long got = s.offset < 0 ? read_held(&f, buf, s.size)
		                        : read_held_at(&f, (size_t)s.offset, buf, s.size);
		EXPECT_EQ(got, s.got) << s.offset << " " << s.size;
		EXPECT_EQ(std::string(buf, got > 0 ? (size_t)got : 0), s.bytes);
		// The largest read asks for 10 bytes of a 16-byte buffer, so this index stays inside it.
		EXPECT_EQ(buf[got > 0 ? got : 0], '-'); // nothing past what was read
	}
	close_held(&f);
	char buf[4];
	// Closing has to leave the struct in a state that a later read recognises; the same struct is
	// then opened again below.
	EXPECT_EQ(read_held(&f, buf, sizeof buf), READ_FAILED);

	// One read of more than the copy block, and one past the end of it.
	std::string big(200000, '\0');
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 7 + i / 251);
	th::write_file(d / "big.dat", big);
	ASSERT_EQ(open_file((d / "big.dat").c_str(), &f), OPEN_DONE);
	std::string in(big.size() + 10, 'x');
	EXPECT_EQ(read_held(&f, &in[0], in.size()), (long)big.size());
	EXPECT_TRUE(in.compare(0, big.size(), big) == 0);
	// Bytes 65530 to 65549 lie on both sides of the 65536 edge, and the read before had ended at
	// the end of the file.
	EXPECT_EQ(read_held_at(&f, 65530, &in[0], 20), 20);
	EXPECT_EQ(in.substr(0, 20), big.substr(65530, 20));
	close_held(&f);
}

TEST(Files, CutsOnlyShortenAndRemovalsOfMissingFilesAreDone)
{
	th::TempDir d;
	const std::string f = d / "quit.dat";
	th::write_file(f, "0123456789");
	EXPECT_TRUE(cut_file(f.c_str(), 10)); // its own length: nothing to do
	EXPECT_EQ(th::read_file(f), "0123456789");
	EXPECT_TRUE(cut_file(f.c_str(), 4));
	EXPECT_EQ(th::read_file(f), "0123");
	// Cleared first so that the EINVAL below can only come from this call.
	errno = 0;
	EXPECT_FALSE(cut_file(f.c_str(), 8)); // a cut never adds bytes
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(th::read_file(f), "0123");
	// A missing file counts as one of length 0: cutting it to 0 is already done, cutting it to 1
	// would add a byte and fails. Neither call may create it.
	EXPECT_TRUE(cut_file((d / "missing").c_str(), 0));
	EXPECT_FALSE(cut_file((d / "missing").c_str(), 1));
	EXPECT_FALSE(th::exists(d / "missing"));

	EXPECT_TRUE(remove_file(f.c_str()));
	EXPECT_FALSE(th::exists(f));
	EXPECT_TRUE(remove_file(f.c_str())); // removed already
}

// A save killed before its temporary file took the name leaves that file
// (made here by the save's own first steps). Only such files of the names
// given, old enough, go.
TEST(Files, LeftoversOfSavesOfTheNamesGivenGo)
{
	th::TempDir d;
	TempFile t;
	// Open, write and close without the final rename leave just what a killed save leaves. The tag
	// in the name is not known beforehand, so it is taken from t.path.
	ASSERT_TRUE(temp_open((d / "player.dat").c_str(), &t));
	ASSERT_TRUE(temp_write(&t, "half", 4));
	ASSERT_TRUE(temp_close(&t));
	const std::string left = base_name(t.path);
	TempFile other;
	ASSERT_TRUE(temp_open((d / "notes.txt").c_str(), &other));
	ASSERT_TRUE(temp_close(&other));
	th::write_file(d / "player.dat.tmp", "no tag");
	th::write_file(d / "player.dat", "the file itself");
	// The leftover belongs to the second name, so the whole list has to be searched. The count
	// passed with it below must match its length.
	const char *const names[] = {"game.dat", "player.dat"};
	char first[256];
	// Not old enough: nothing goes.
	EXPECT_EQ(remove_temp_leftovers(d.path.c_str(), names, 2, 3600, first, sizeof first), 0);
	EXPECT_STREQ(first, "");
	EXPECT_TRUE(th::exists(d / left));
	// Any file is older than a limit in the future.
	EXPECT_EQ(remove_temp_leftovers(d.path.c_str(), names, 2, -60, first, sizeof first), 1);
	EXPECT_EQ(std::string(first), left);
	std::vector<std::string> now = names_in(d.path);
	std::sort(now.begin(), now.end());
	std::vector<std::string> want = {base_name(other.path), "player.dat", "player.dat.tmp"};
	std::sort(want.begin(), want.end());
	EXPECT_EQ(now, want);
}

TEST(Files, FileSizeOfRegularFilesOnly)
{
	th::TempDir d;
	th::write_file(d / "player1.rst", std::string(70000, 'r'));
	th::write_file(d / "empty.rst", "");
	th::make_dir(d / "dir.rst");
	EXPECT_EQ(file_size((d / "player1.rst").c_str()), 70000);
	// An empty file is 0, so only a negative result means failure, with the cause in errno.
	EXPECT_EQ(file_size((d / "empty.rst").c_str()), 0);
	EXPECT_EQ(file_size((d / "dir.rst").c_str()), -1);
	EXPECT_EQ(errno, EISDIR);
	EXPECT_EQ(file_size((d / "missing.rst").c_str()), -1);
	EXPECT_EQ(errno, ENOENT);
}

TEST(Files, ArrivalsAreToldAgainstTheExpectedName)
{
	// A match ignores case but is reported in the spelling found. A directory counts among the
	// others even under the expected name. The size 11 is the length of "ORDERS turn", written to
	// each file.
	struct Case {
		const char *what;
		std::vector<std::string> files, dirs;
		int matches, others;
		const char *match; // the first match as named; "" when none
		long long match_size;
	} cases[] = {
	    {"nothing", {}, {}, 0, 0, "", 0},
	    {"the name", {"player1.trn"}, {}, 1, 0, "player1.trn", 11},
	    {"another case", {"PLAYER1.TRN"}, {}, 1, 0, "PLAYER1.TRN", 11},
	    {"another name", {"orders.txt"}, {}, 0, 1, "", 0},
	    {"a directory of the name", {}, {"player1.trn"}, 0, 1, "", 0},
	    {"the name and more", {"player1.trn", "extra.bin"}, {"sub"}, 1, 2, "player1.trn", 11},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		th::TempDir d;
		for (const std::string &f : c.files)
			th::write_file(d / f, "ORDERS turn");
		for (const std::string &s : c.dirs)
			th::make_dir(d / s);
		Arrivals a;
		// Filled with junk so that a field list_arrivals fails to set shows up, even where 0 or an
		// empty string is expected.
		memset(&a, 'x', sizeof a);
		ASSERT_TRUE(list_arrivals(d.path.c_str(), "player1.trn", &a));
		EXPECT_EQ(a.matches, c.matches);
		EXPECT_EQ(a.others, c.others);
		EXPECT_STREQ(a.match, c.match);
		EXPECT_EQ(a.match_size, c.match_size);
		// With several others the one named could depend on the listing order, so the name is
		// checked only when there is a single candidate.
		if (c.others == 1 && c.matches == 0) {
			EXPECT_STREQ(a.other,
			             c.files.empty() ? c.dirs[0].c_str() : c.files[0].c_str());
		}
	}
	th::TempDir d;
	Arrivals a;
	EXPECT_FALSE(list_arrivals((d / "missing").c_str(), "player1.trn", &a));
	EXPECT_EQ(errno, ENOENT);
}

TEST(Files, PrintableNamesShowControlBytesAndCutWithDots)
{
	// The cap includes the closing NUL, and a name is shown whole only up to cap - 4 characters.
	// At cap 8 "abcd" stays, while "abcde" becomes four characters, three dots and the NUL. Each
	// control byte turns into one question mark; the printable rest of an escape sequence stays.
	struct {
		const char *name;
		size_t cap;
		const char *shown;
	} cases[] = {
	    {"player1.trn", 32, "player1.trn"},
	    {"bad\x1b[2Jname\x7f", 32, "bad?[2Jname?"},
	    {"\r\n", 32, "??"},
	    {"abcdefghij", 8, "abcd..."},
	    {"abcd", 8, "abcd"},
	    {"abcde", 8, "abcd..."},
	    {"", 4, ""},
	};
	for (const auto &c : cases) {
		char out[64];
		// With no zero byte in the buffer beforehand, a missing terminator cannot pass unnoticed.
		memset(out, 'x', sizeof out);
		printable_name(out, c.cap, c.name);
		EXPECT_STREQ(out, c.shown) << c.name;
		EXPECT_LT(strlen(out), c.cap);
	}
}

} // namespace
