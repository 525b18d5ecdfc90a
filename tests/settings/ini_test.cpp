// The ini reader of the door's settings, on files of every kind of line.
// The first table holds what the door's earlier reader gave on each file;
// the second what this reader gives where it was meant to differ. Every
// case is read both ways: from the file, and from the file read whole.
#include "common/ini.h"
#include "support/harness.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

using namespace std::string_literals;

namespace
{
// One row of a table. The text is written to a file called name, key is then asked for with room
// for capacity bytes, and result and value are what both ways of reading must give. Because name
// becomes a file name inside a temporary directory, it may not hold a slash.
struct IniCase {
	const char *name;
	// Kept as a std::string so that a row can carry a NUL byte, as nul_in_line does with the s
	// suffix; a plain literal would end at that byte and the row would test a shorter file.
	std::string text;
	const char *key;
	// The terminating NUL counts: with 9, "/abcdefg" (8 characters) is found whole, while
	// "/abcdefgh" gives INI_CUT and keeps only the first 8.
	size_t capacity;
	IniResult result;
	std::string value;
};

// Turns a result into a word, so that a failed comparison prints "cut" against "found" rather than
// two numbers.
const char *result_name(IniResult r)
{
	switch (r) {
	case INI_FOUND:
		return "found";
	case INI_CUT:
		return "cut";
	case INI_MISSING:
		return "missing";
	case INI_UNREADABLE:
		return "unreadable";
	}
	// Reached only by a value outside the four above. With no default label, a compiler that warns
	// of unhandled enumerators can point here when one is added.
	return "?";
}

// Runs every row through read_ini_value on the file and through load_ini_text with find_ini_value
// on the loaded text, holding both to the same expectation. A rule changed in one reader alone
// therefore fails here.
void check_cases(const std::vector<IniCase> &cases)
{
	th::TempDir dir;
	for (const IniCase &c : cases) {
		// The checks below sit on the same lines for every row; the trace is what tells which row
		// failed.
		SCOPED_TRACE(c.name);
		std::string path = dir / c.name;
		th::write_file(path, c.text);
		// The buffer is 8 bytes longer than the capacity the reader is told, and full of '#'. If
		// the reader forgot the terminator, the filler would show up in the value compared below.
		std::string dest(c.capacity + 8, '#');
		IniResult r = read_ini_value(path.c_str(), c.key, &dest[0], c.capacity);
		EXPECT_STREQ(result_name(r), result_name(c.result));
		// Going through c_str() stops at the first NUL, which drops the filler behind the value.
		EXPECT_EQ(std::string(dest.c_str()), c.value);

		// One IniText serves all rows, so a load has to replace the one before completely. The
		// empty_file row comes right after one that sets GamePath: if the old length stayed, the
		// key would be found there.
		static IniText text;
		// A failed load ends check_cases at once, since the lookup below would search the text of
		// an earlier row.
		ASSERT_EQ(load_ini_text(path.c_str(), &text), INI_LOADED);
		std::string held(c.capacity + 8, '#');
		r = find_ini_value(&text, c.key, &held[0], c.capacity);
		EXPECT_STREQ(result_name(r), result_name(c.result)) << "read whole";
		EXPECT_EQ(std::string(held.c_str()), c.value) << "read whole";
	}
}

// With the 10 characters of "GamePath=/" this makes a line of exactly 199 bytes, the longest the
// earlier reader took in one piece.
const std::string X189(189, 'x');
} // namespace

// The first match wins, whatever section it is in, and letter case in keys is ignored. An indented
// line sets a key only while no key has been seen since the start of the file or the last section
// header; after a key even an indented "[s]" is passed over and opens no section. A line with an
// empty key, such as "=1", does not count as a key here.
TEST(Ini, GivesWhatTheEarlierReaderGave)
{
	// A semicolon starts a comment at the start of a line or after a blank, so "/a ;note" gives
	// "/a" but "/a;b" stays whole; a hash does so only at the start of a line. The first '=' or
	// ':' splits the line. A byte order mark is skipped only at the start of the file.
	check_cases({
	    {"plain", "GamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"blanks_around", "  GamePath  =  /g  \n", "GamePath", 81, INI_FOUND, "/g"},
	    {"tabs_around", "GamePath\t=\t/g\t\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"vt_ff_trail", "GamePath=/g\v\f\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"key_case", "gamepath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"asked_case", "GAMEPATH=/g\n", "gamepath", 81, INI_FOUND, "/g"},
	    {"in_section", "[game]\nGamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"two_sections", "[a]\nGamePath=/a\n[b]\nGamePath=/b\n", "GamePath", 81, INI_FOUND,
	     "/a"},
	    {"duplicate", "GamePath=/a\nGamePath=/b\n", "GamePath", 81, INI_FOUND, "/a"},
	    {"semicolon_comment", ";GamePath=/a\nGamePath=/b\n", "GamePath", 81, INI_FOUND, "/b"},
	    {"hash_comment", "#GamePath=/a\nGamePath=/b\n", "GamePath", 81, INI_FOUND, "/b"},
	    {"indented_comment", "  ;GamePath=/a\nGamePath=/b\n", "GamePath", 81, INI_FOUND, "/b"},
	    {"indented_hash", "  #GamePath=/a\nGamePath=/b\n", "GamePath", 81, INI_FOUND, "/b"},
	    {"inline_comment", "GamePath=/a ;note\n", "GamePath", 81, INI_FOUND, "/a"},
	    {"inline_comment_tab", "GamePath=/a\t;note\n", "GamePath", 81, INI_FOUND, "/a"},
	    {"semicolon_in_value", "GamePath=/a;b\n", "GamePath", 81, INI_FOUND, "/a;b"},
	    {"value_is_semicolon", "GamePath=;b\n", "GamePath", 81, INI_FOUND, ";b"},
	    {"value_is_comment", "GamePath= ;b\n", "GamePath", 81, INI_FOUND, ""},
	    {"hash_in_value", "GamePath=/a #b\n", "GamePath", 81, INI_FOUND, "/a #b"},
	    {"comment_before_split", "A ;b=c\nGamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"semicolon_in_key", "Game;Path=/g\n", "Game;Path", 81, INI_FOUND, "/g"},
	    {"crlf", "GamePath=/g\r\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"cr_only", "GamePath=/g\rOther=1\r", "GamePath", 81, INI_FOUND, "/g\rOther=1"},
	    {"no_newline", "GamePath=/g", "GamePath", 81, INI_FOUND, "/g"},
	    {"blank_lines", "\n\n  \n\t\nGamePath=/g\n\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"indented_first", "   GamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"indented_after_key", "Other=1\n   GamePath=/g\n", "GamePath", 81, INI_MISSING, ""},
	    {"indented_after_blank", "Other=1\n\n   GamePath=/g\n", "GamePath", 81, INI_MISSING,
	     ""},
	    {"indented_after_comment", "Other=1\n;c\n   GamePath=/g\n", "GamePath", 81, INI_MISSING,
	     ""},
	    {"indented_after_bad_line", "A=1\nbad line\n  GamePath=/g\n", "GamePath", 81,
	     INI_MISSING, ""},
	    {"indented_section", "A=1\n  [s]\n  GamePath=/g\n", "GamePath", 81, INI_MISSING, ""},
	    {"indented_after_section", "[s]\n   GamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"indented_after_empty_key", "=1\n  GamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"colon", "GamePath:/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"colon_and_equals", "GamePath:/g=h\n", "GamePath", 81, INI_FOUND, "/g=h"},
	    {"equals_then_colon", "GamePath=/g:h\n", "GamePath", 81, INI_FOUND, "/g:h"},
	    {"no_separator", "GamePath\nGamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"empty_value", "GamePath=\n", "GamePath", 81, INI_FOUND, ""},
	    {"blank_value", "GamePath=   \n", "GamePath", 81, INI_FOUND, ""},
	    {"empty_then_set", "GamePath=\nGamePath=/g\n", "GamePath", 81, INI_FOUND, ""},
	    {"bom", "\xef\xbb\xbfGamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"bom_second_line", "A=1\n\xef\xbb\xbfGamePath=/g\n", "GamePath", 81, INI_MISSING, ""},
	    {"quotes", "GamePath=\"/g\"\n", "GamePath", 81, INI_FOUND, "\"/g\""},
	    {"equals_in_value", "GamePath=/a=b\n", "GamePath", 81, INI_FOUND, "/a=b"},
	    {"inner_blanks", "GamePath=/a b\tc\n", "GamePath", 81, INI_FOUND, "/a b\tc"},
	    {"key_with_blank", "Game Path=/g\n", "Game Path", 81, INI_FOUND, "/g"},
	    {"key_prefix", "GamePathX=/x\nGamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"key_suffix", "XGamePath=/x\n", "GamePath", 81, INI_MISSING, ""},
	    {"bad_section", "[broken\nGamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"section_comment", "[s] ;c\nGamePath=/g\n", "GamePath", 81, INI_FOUND, "/g"},
	    {"cut", "GamePath=/abcdefghij\n", "GamePath", 8, INI_CUT, "/abcdef"},
	    {"exact_fit", "GamePath=/abcdefg\n", "GamePath", 9, INI_FOUND, "/abcdefg"},
	    {"one_over", "GamePath=/abcdefgh\n", "GamePath", 9, INI_CUT, "/abcdefg"},
	    {"number", "DefaultMinPlayers=2\n", "DefaultMinPlayers", 3, INI_FOUND, "2"},
	    {"number_cut", "DefaultMinPlayers=123\n", "DefaultMinPlayers", 3, INI_CUT, "12"},
	    {"high_bytes", "GamePath=/g\xe9\xff\n", "GamePath", 81, INI_FOUND, "/g\xe9\xff"},
	    {"control_bytes", "GamePath=/g\x01\x7f\n", "GamePath", 81, INI_FOUND, "/g\x01\x7f"},
	    {"line_of_199", "GamePath=/" + X189 + "\n", "GamePath", 512, INI_FOUND, "/" + X189},
	    {"nul_in_line", "GamePath=/a\0b\n"s, "GamePath", 81, INI_FOUND, "/a"},
	    {"empty_file", "", "GamePath", 81, INI_MISSING, ""},
	    {"only_comments", ";a\n#b\n", "GamePath", 81, INI_MISSING, ""},
	});
}

// The earlier reader cut every line into pieces of 199 bytes and read each
// piece as a line of its own: a long value was cut short without a word,
// and the tail of a long comment could set a key. A line is one line now.
TEST(Ini, ReadsALongLineWhole)
{
	// The line comes to 10 + 249 = 259 bytes, more than one piece of 199.
	const std::string x249(249, 'x');
	// The 9 is the length of "GamePath=", so key and value together fill INI_LINE_CAP - 1 bytes
	// and the "zz" added below is what no longer fits.
	const std::string held(INI_LINE_CAP - 1 - 9,
	                       'y'); // what a full buffer holds after "GamePath="
	// The tails are placed where a second piece would begin: ';' and 198 c's make 199 bytes, as do
	// "Other=" and 193 c's. An overlong line gives INI_CUT only when the value itself loses bytes;
	// if the excess lies in a comment, the value is still found. The rest of such a line must be
	// skipped, not read as a new line.
	check_cases({
	    {"long_value", "GamePath=/" + x249 + "\n", "GamePath", 512, INI_FOUND, "/" + x249},
	    {"long_comment_tail", ";" + std::string(198, 'c') + "GamePath=/tail\nGamePath=/g\n",
	     "GamePath", 81, INI_FOUND, "/g"},
	    {"long_key_tail", "Other=" + std::string(193, 'c') + "GamePath=/tail\nGamePath=/g\n",
	     "GamePath", 81, INI_FOUND, "/g"},
	    {"longer_than_buffer", "GamePath=" + held + "zz\nOther=1\n", "GamePath", 8192, INI_CUT,
	     held},
	    {"longer_than_buffer_commented", "GamePath=/g ;" + held + "\n", "GamePath", 81,
	     INI_FOUND, "/g"},
	    {"after_a_line_longer_than_buffer", ";" + held + held + "\nGamePath=/g\n", "GamePath",
	     81, INI_FOUND, "/g"},
	});
}

TEST(Ini, MissingAndUnreadableFiles)
{
	th::TempDir dir;
	// Starting from "left" shows that a failed read empties the buffer, so a caller cannot take
	// old content for a value.
	char dest[16] = "left";
	EXPECT_EQ(read_ini_value((dir / "none").c_str(), "GamePath", dest, sizeof dest),
	          INI_MISSING);
	EXPECT_STREQ(dest, "");
	th::make_dir(dir / "a_directory");
	strcpy(dest, "left");
	EXPECT_EQ(read_ini_value((dir / "a_directory").c_str(), "GamePath", dest, sizeof dest),
	          INI_UNREADABLE);
	EXPECT_STREQ(dest, "");
	th::write_file(dir / "f", "GamePath=/g\n");
	strcpy(dest, "left");
	// The key is in the file, yet the answer is INI_MISSING, as there is no room even for a
	// terminator.
	EXPECT_EQ(read_ini_value((dir / "f").c_str(), "GamePath", dest, 0), INI_MISSING);
	EXPECT_STREQ(dest, "left"); // capacity 0: not a byte written

	// Read whole: the same three kinds of file, and one too big to hold.
	static IniText text;
	EXPECT_EQ(load_ini_text((dir / "none").c_str(), &text), INI_LOAD_MISSING);
	// The errno check below reads what this call left, so no other call may come between them.
	EXPECT_EQ(load_ini_text((dir / "a_directory").c_str(), &text), INI_LOAD_FAILED);
#ifndef _WIN32
	// The reason is the system's own, for the sysop's message.
	EXPECT_EQ(errno, EISDIR);
	// A plain file in the place of a directory gives ENOTDIR. That counts as a failure, unlike the
	// absent file above, which is merely missing.
	th::write_file(dir / "not_a_dir", "");
	EXPECT_EQ(load_ini_text((dir / "not_a_dir/planets.ini").c_str(), &text), INI_LOAD_FAILED);
	EXPECT_EQ(errno, ENOTDIR);
	EXPECT_EQ(
	    read_ini_value((dir / "not_a_dir/planets.ini").c_str(), "GamePath", dest, sizeof dest),
	    INI_UNREADABLE);
#endif
	// The first line is 12 bytes long, so the text is exactly INI_TEXT_CAP bytes, the largest that
	// must still load.
	std::string exact = "GamePath=/g\n" + std::string(INI_TEXT_CAP - 12, ';');
	th::write_file(dir / "exact", exact);
	ASSERT_EQ(load_ini_text((dir / "exact").c_str(), &text), INI_LOADED);
	// Compared by len, so a text that fills the whole capacity is checked to its last byte.
	EXPECT_EQ(std::string(text.bytes, text.len), exact);
	// One byte over the limit: the load must refuse it, not keep a shortened text.
	th::write_file(dir / "big", exact + "\n");
	EXPECT_EQ(load_ini_text((dir / "big").c_str(), &text), INI_LOAD_TOO_BIG);
	// The reader from the file takes what does not fit whole, blocks and all:
	// a key after many blocks of comments.
	std::string blocks;
	while (blocks.size() < 3 * INI_TEXT_CAP)
		blocks += "; a comment line of the sysop's\n";
	th::write_file(dir / "blocks", blocks + "GamePath=/far\n");
	EXPECT_EQ(load_ini_text((dir / "blocks").c_str(), &text), INI_LOAD_TOO_BIG);
	char far[16] = "";
	EXPECT_EQ(read_ini_value((dir / "blocks").c_str(), "GamePath", far, sizeof far), INI_FOUND);
	EXPECT_STREQ(far, "/far");
}
