// The drop-file reader alone: each format's fields, read from files on disk
// as the BBS packages write them, and the files it refuses.
#include "door/host/dropfile.h"
#include "drop_samples.h"
#include "support/harness.h"

#include <climits>
#include <gtest/gtest.h>

using namespace drops;

namespace
{

// The fields a case expects. The table fills this by position, so name_line, comm_type and handle
// must keep their order: swapped integers would still compile and just test the wrong thing.
struct Want {
	DropFormat format;
	std::string name;
	int name_line;
	// -1 stands for a format that yields no comm type. DOOR.SYS and DORINFO expect it even though
	// their samples name a COM port.
	int comm_type;
	long handle;
	Graphics graphics;
	long seconds_left;
	int time_line;
	int node;
	std::string bbs;
};

// The handle expected when the file gives none that can be read. It cannot be -1, because a
// DOOR32.SYS may carry -1 as its handle and that value must come through unchanged. It has to
// equal what the reader itself stores.
constexpr long NO_HANDLE = LONG_MIN;

// Puts all the fields on one line, so that one failed comparison also shows what the reader made
// of the rest of the file.
std::string describe(const DropFile &d)
{
	return std::string(drop_format_name(d.format)) + " name=" + d.name +
	       " line=" + std::to_string(d.name_line) + " comm=" + std::to_string(d.comm_type) +
	       " handle=" + std::to_string(d.handle) + " graphics=" + std::to_string(d.graphics) +
	       " seconds=" + std::to_string(d.seconds_left) +
	       " time_line=" + std::to_string(d.time_line) + " node=" + std::to_string(d.node) +
	       " bbs=" + d.bbs;
}

} // namespace

// Writes each sample to disk, reads it back through read_drop_file and compares field by field.
// The file names vary in case, since the format must be found from the name in any case; the last
// four samples have names that say nothing and leave the choice to the content.
TEST(DropFileReader, FieldsOfEachFormat)
{
	const auto d32 = [](const std::string &comm, const std::string &handle,
	                    const std::string &time, const std::string &emu,
	                    const std::string &node) {
		// The real name and the alias differ, so a reader that took the wrong line shows up in the
		// name as well as in name_line.
		return door32(comm, handle, "Some BBS 1.0", "Thomas Anderson", "Neo", time, emu,
		              node);
	};
	struct Case {
		std::string what, file, content;
		// Which name is asked for first. It picks between two lines in DOOR32.SYS and DOOR.SYS,
		// and the other line is used when the first is empty; the DORINFO cases give the same kind
		// of answer for either value.
		CallerName which;
		Want want;
	} cases[] = {
	    // DOOR32.SYS: the alias, or the real name when asked for.
	    {"door32 alias",
	     "DOOR32.SYS",
	     join(d32("0", "0", "60", "1", "3"), "\r\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 0, 0, GRAPHICS_ANSI, 3600, 9, 3, "Some BBS 1.0"}},
	    {"door32 real",
	     "door32.sys",
	     join(d32("2", "7", "1", "0", "12"), "\n"),
	     CALLER_REAL,
	     {DROP_DOOR32, "Thomas Anderson", 6, 2, 7, GRAPHICS_ASCII, 60, 9, 12, "Some BBS 1.0"}},
	    {"door32 handle -1",
	     "DOOR32.SYS",
	     join(d32("2", "-1", "546", "1", "1"), "\r\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 2, -1, GRAPHICS_ANSI, 546 * 60, 9, 1, "Some BBS 1.0"}},
	    // Emulations 2 to 4 (Avatar, RIP, the most graphics) all take ANSI;
	    // a word names it as some BBSes write it.
	    {"door32 avatar",
	     "DOOR32.SYS",
	     join(d32("0", "0", "5", "2", "1"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 0, 0, GRAPHICS_ANSI, 300, 9, 1, "Some BBS 1.0"}},
	    {"door32 rip",
	     "DOOR32.SYS",
	     join(d32("0", "0", "5", "3", "1"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 0, 0, GRAPHICS_ANSI, 300, 9, 1, "Some BBS 1.0"}},
	    {"door32 max graphics",
	     "DOOR32.SYS",
	     join(d32("0", "0", "5", "4", "1"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 0, 0, GRAPHICS_ANSI, 300, 9, 1, "Some BBS 1.0"}},
	    {"door32 word ASCII",
	     "DOOR32.SYS",
	     join(d32("2", "5", "30", "ASCII", "2"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 2, 5, GRAPHICS_ASCII, 1800, 9, 2, "Some BBS 1.0"}},
	    {"door32 word ANSI",
	     "DOOR32.SYS",
	     join(d32("2", "5", "30", "ANSI", "2"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 2, 5, GRAPHICS_ANSI, 1800, 9, 2, "Some BBS 1.0"}},
	    // Nonsense values are unknown, not guessed; the name still reads.
	    {"door32 nonsense",
	     "DOOR32.SYS",
	     join(d32("2", "COM1", "lots", "9", "-4"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 2, NO_HANDLE, GRAPHICS_UNKNOWN, -1, 0, -1, "Some BBS 1.0"}},
	    {"door32 negative time",
	     "DOOR32.SYS",
	     join(d32("0", "0", "-5", "1", "1"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 0, 0, GRAPHICS_ANSI, -1, 0, 1, "Some BBS 1.0"}},
	    {"door32 no time granted",
	     "DOOR32.SYS",
	     join(d32("0", "0", "0", "1", "1"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 0, 0, GRAPHICS_ANSI, 0, 9, 1, "Some BBS 1.0"}},
	    {"door32 over a year",
	     "DOOR32.SYS",
	     join(d32("0", "0", "999999", "1", "1"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 0, 0, GRAPHICS_ANSI, -1, 0, 1, "Some BBS 1.0"}},
	    // Cut off after line 7: the rest is unknown.
	    {"door32 short",
	     "DOOR32.SYS",
	     "0\r\n0\r\n38400\r\nBBS\r\n1\r\nReal\r\nAlias",
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Alias", 7, 0, 0, GRAPHICS_UNKNOWN, -1, 0, -1, "BBS"}},
	    {"door32 empty alias",
	     "DOOR32.SYS",
	     join(door32("0", "0", "X", "Thomas Anderson", "", "60", "1", "1"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Thomas Anderson", 6, 0, 0, GRAPHICS_ANSI, 3600, 9, 1, "X"}},
	    {"door32 empty real",
	     "DOOR32.SYS",
	     join(door32("0", "0", "X", "", "Neo", "60", "1", "1"), "\n"),
	     CALLER_REAL,
	     {DROP_DOOR32, "Neo", 7, 0, 0, GRAPHICS_ANSI, 3600, 9, 1, "X"}},
	    {"door32 BBS with a control byte",
	     "DOOR32.SYS",
	     join(door32("0", "0", "Evil\x1b[2J", "R", "A", "1", "1", "1"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "A", 7, 0, 0, GRAPHICS_ANSI, 60, 9, 1, ""}},
	    {"door32 BBS too long",
	     "DOOR32.SYS",
	     join(door32("0", "0", std::string(300, 'B'), "R", "A", "1", "1", "1"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "A", 7, 0, 0, GRAPHICS_ANSI, 60, 9, 1, ""}},

	    // DOOR.SYS: line 36 the alias, line 10 the user's name.
	    {"door.sys alias",
	     "DOOR.SYS",
	     join(door_sys("COM1:", "4", "Jane Doe", "3600", "60", "GR", "Trinity"), "\r\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR_SYS, "Trinity", 36, -1, NO_HANDLE, GRAPHICS_ANSI, 3600, 18, 4, ""}},
	    {"door.sys real",
	     "door.sys",
	     join(door_sys("COM0:", "2", "Jane Doe", "90", "1", "NG", "Trinity"), "\n"),
	     CALLER_REAL,
	     {DROP_DOOR_SYS, "Jane Doe", 10, -1, NO_HANDLE, GRAPHICS_ASCII, 90, 18, 2, ""}},
	    {"door.sys 7E",
	     "Door.Sys",
	     join(door_sys("COM0:", "2", "Jane Doe", "90", "1", "7E", ""), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR_SYS, "Jane Doe", 10, -1, NO_HANDLE, GRAPHICS_ASCII, 90, 18, 2, ""}},
	    // A seconds line that a 16-bit field cut short: the minutes line.
	    {"door.sys seconds capped",
	     "DOOR.SYS",
	     join(door_sys("COM1:", "1", "Jane", "32767", "600", "GR", "T"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR_SYS, "T", 36, -1, NO_HANDLE, GRAPHICS_ANSI, 36000, 19, 1, ""}},
	    {"door.sys seconds nonsense",
	     "DOOR.SYS",
	     join(door_sys("COM1:", "x", "Jane", "soon", "20", "??", "T"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR_SYS, "T", 36, -1, NO_HANDLE, GRAPHICS_UNKNOWN, 1200, 19, -1, ""}},
	    {"door.sys both times nonsense",
	     "DOOR.SYS",
	     join(door_sys("COM1:", "1", "Jane", "-1", "", "GR", "T"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR_SYS, "T", 36, -1, NO_HANDLE, GRAPHICS_ANSI, -1, 0, 1, ""}},

	    // DORINFO: first and last name, whatever is asked for.
	    {"dorinfo 13 lines",
	     "DORINFO1.DEF",
	     join(dorinfo("JANE", "DOE", "1", "45"), "\r\n"),
	     CALLER_ALIAS,
	     {DROP_DORINFO, "JANE DOE", 7, -1, NO_HANDLE, GRAPHICS_ANSI, 2700, 12, -1, ""}},
	    {"dorinfo 12 lines",
	     "dorinfo1.def",
	     join(dorinfo("Jane", "Doe", "0", "45", false), "\n"),
	     CALLER_REAL,
	     {DROP_DORINFO, "Jane Doe", 7, -1, NO_HANDLE, GRAPHICS_ASCII, 2700, 12, -1, ""}},
	    {"dorinfo one name",
	     "DORINFOA.DEF",
	     join(dorinfo("Neo", "", "1", "10"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DORINFO, "Neo", 7, -1, NO_HANDLE, GRAPHICS_ANSI, 600, 12, -1, ""}},
	    {"dorinfo last name a blank",
	     "Dorinfo1.Def",
	     join(dorinfo("Neo", " ", "1", "10"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DORINFO, "Neo", 7, -1, NO_HANDLE, GRAPHICS_ANSI, 600, 12, -1, ""}},
	    {"dorinfo first name twice",
	     "dorinfo0.def",
	     join(dorinfo("Commander", "Commander", "1", "546"), "\r\n"),
	     CALLER_ALIAS,
	     {DROP_DORINFO, "Commander", 7, -1, NO_HANDLE, GRAPHICS_ANSI, 546 * 60, 12, -1, ""}},
	    {"dorinfo nonsense",
	     "DORINFO2.DEF",
	     join(dorinfo("A", "B", "yes", "-3"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DORINFO, "A B", 7, -1, NO_HANDLE, GRAPHICS_UNKNOWN, -1, 0, -1, ""}},

	    // Any other file name: told apart by the lines.
	    {"content door32",
	     "node1.drop",
	     join(d32("0", "0", "60", "1", "3"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR32, "Neo", 7, 0, 0, GRAPHICS_ANSI, 3600, 9, 3, "Some BBS 1.0"}},
	    {"content door.sys",
	     "caller.txt",
	     join(door_sys("COM1:", "4", "Jane Doe", "3600", "60", "GR", "Trinity"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DOOR_SYS, "Trinity", 36, -1, NO_HANDLE, GRAPHICS_ANSI, 3600, 18, 4, ""}},
	    {"content dorinfo",
	     "caller.txt",
	     join(dorinfo("JANE", "DOE", "1", "45"), "\n"),
	     CALLER_ALIAS,
	     {DROP_DORINFO, "JANE DOE", 7, -1, NO_HANDLE, GRAPHICS_ANSI, 2700, 12, -1, ""}},
	    {"content dorinfo 12",
	     "caller.txt",
	     join(dorinfo("JANE", "", "0", "45", false), "\r\n"),
	     CALLER_ALIAS,
	     {DROP_DORINFO, "JANE", 7, -1, NO_HANDLE, GRAPHICS_ASCII, 2700, 12, -1, ""}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A directory of its own for each case, so a file from an earlier case cannot be read in
		// place of this one.
		th::TempDir dir;
		std::string path = dir / c.file;
		th::write_file(path, c.content);
		DropFile d;
		char error[1024] = "";
		// A failure here ends the whole test, later cases included, because the fields of d mean
		// nothing after a refused read. The comparisons below use EXPECT instead, so one wrong
		// field does not hide the others.
		ASSERT_TRUE(read_drop_file(path.c_str(), c.which, &d, error, sizeof error))
		    << error;
		const Want &w = c.want;
		EXPECT_EQ(d.format, w.format) << describe(d);
		// Names are compared after joining and trimming: "Neo" with a last name of one blank gives
		// "Neo" with nothing behind it, and "Commander" on both lines gives it once.
		EXPECT_EQ(std::string(d.name), w.name) << describe(d);
		EXPECT_EQ(d.name_line, w.name_line) << describe(d);
		EXPECT_EQ(d.comm_type, w.comm_type) << describe(d);
		// "COM1" is no number and gives NO_HANDLE, while "-1" is read as the number it is.
		EXPECT_EQ(d.handle, w.handle) << describe(d);
		EXPECT_EQ(d.graphics, w.graphics) << describe(d);
		// For DOOR.SYS the seconds line is used as it stands, 90 giving 90. A value of 32767 is
		// distrusted and the minutes line is taken: 600 * 60 = 36000. In DOOR32.SYS, 999999
		// minutes is more than the 525600 of a year and gives -1, but 546 minutes gives 32760.
		EXPECT_EQ(d.seconds_left, w.seconds_left) << describe(d);
		EXPECT_EQ(d.time_line, w.time_line) << describe(d);
		// A node that is negative or no number ("-4", "x") becomes -1. So does the node of a
		// DORINFO file: the digit in DORINFO1.DEF is not taken for one.
		EXPECT_EQ(d.node, w.node) << describe(d);
		// A BBS name with a control byte or of 300 characters comes back empty, not cut or
		// cleaned, and the rest of the file is still read.
		EXPECT_EQ(std::string(d.bbs), w.bbs) << describe(d);
	}
}

// Each refusal must return false and leave a message that holds both the expected words and the
// path of the file.
TEST(DropFileReader, RefusedWithAMessage)
{
	// Just the start of the list of formats, so the test does not depend on the names that follow
	// the first.
	const std::string tried = "is in no drop file format the door knows: tried DOOR32.SYS";
	struct Case {
		// An empty file name means that no file is written. The content with the NUL byte needs
		// its explicit length, since a string built from the bare literal would end at that byte:
		// six lines of 3 bytes and a last one of 5 make 23.
		std::string what, file, content, message;
	} cases[] = {
	    {"no format by name or lines", "caller.txt", "Hello\nthere\n", tried},
	    {"an empty file of another name", "caller.txt", "", tried},
	    {"a long file not from COM", "caller.txt", std::string(30, '\n'), tried},
	    {"a NUL byte", "DOOR32.SYS", std::string("0\r\n0\r\n3\r\nB\r\n1\r\nR\r\nA\0b\r\n", 23),
	     "line 7 holds a NUL byte"},
	    {"a name too long to hold", "DOOR32.SYS",
	     join(door32("0", "0", "B", "R", std::string(300, 'a'), "1", "1", "1"), "\n"),
	     "the caller's name in"},
	    {"a DORINFO name too long to hold", "DORINFO1.DEF",
	     join(dorinfo(std::string(200, 'a'), std::string(200, 'b'), "1", "1"), "\n"),
	     "the caller's name in"},
	    {"missing", "", "", "cannot read the drop file"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		th::TempDir dir;
		// A missing file still gets a known name, so the refusal comes from the failed read and
		// not from an unknown format.
		std::string path = dir / (c.file.empty() ? "DOOR32.SYS" : c.file);
		if (!c.file.empty())
			th::write_file(path, c.content);
		DropFile d;
		char error[1024] = "";
		// EXPECT lets the message checks and the remaining cases run even when a bad file was
		// accepted.
		EXPECT_FALSE(read_drop_file(path.c_str(), CALLER_ALIAS, &d, error, sizeof error));
		EXPECT_NE(std::string(error).find(c.message), std::string::npos) << error;
		EXPECT_NE(std::string(error).find(path), std::string::npos) << error;
	}
}

// The rule for the name, told in messages, comes from the one table.
TEST(DropFileReader, NameRuleNamesTheLines)
{
	// Both name lines are left empty in each sample, so the fallback finds nothing either and the
	// rule is what a message can still tell the caller.
	struct Case {
		std::string file, content;
		CallerName which;
		std::string rule;
	} cases[] = {
	    {"DOOR32.SYS", join(door32("0", "0", "B", "", "", "1", "1", "1"), "\n"), CALLER_ALIAS,
	     "DOOR32.SYS gives it on line 7 or, when that is empty, line 6"},
	    {"DOOR32.SYS", join(door32("0", "0", "B", "", "", "1", "1", "1"), "\n"), CALLER_REAL,
	     "DOOR32.SYS gives it on line 6 or, when that is empty, line 7"},
	    {"DOOR.SYS", join(door_sys("COM1:", "1", "", "1", "1", "GR", ""), "\n"), CALLER_ALIAS,
	     "DOOR.SYS gives it on line 36 or, when that is empty, line 10"},
	    {"DOOR.SYS", join(door_sys("COM1:", "1", "", "1", "1", "GR", ""), "\n"), CALLER_REAL,
	     "DOOR.SYS gives it on line 10 or, when that is empty, line 36"},
	    {"DORINFO1.DEF", join(dorinfo("", "", "1", "1"), "\n"), CALLER_REAL,
	     "DORINFO1.DEF gives it on lines 7 and 8"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.rule);
		th::TempDir dir;
		std::string path = dir / c.file;
		th::write_file(path, c.content);
		DropFile d;
		char error[256] = "";
		// An empty name is not a read error: the reader succeeds and leaves it to its caller to
		// act on the missing name.
		ASSERT_TRUE(read_drop_file(path.c_str(), c.which, &d, error, sizeof error))
		    << error;
		// For DORINFO this also shows that two empty parts do not leave the joining blank behind
		// as a name.
		EXPECT_EQ(std::string(d.name), "");
		EXPECT_EQ(std::string(d.name_rule), c.rule);
	}
}
