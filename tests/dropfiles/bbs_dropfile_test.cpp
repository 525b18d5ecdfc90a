// The door started as each BBS package starts it, on the drop file that
// package writes (built here from its format, line by line): the caller
// plays under the name that BBS shows for them.
#include "drop_samples.h"
#include "support/bbs.h"
#include "support/harness.h"
#include "support/line_rig.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace bbs;
using namespace drops;
using th::show;

namespace
{

std::vector<std::string> door_line(const System &s, const std::string &drop,
                                   const std::vector<std::string> &options,
                                   const std::string &action)
{
	std::vector<std::string> argv = {
	    th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys, "--dropfile", drop};
	argv.insert(argv.end(), options.begin(), options.end());
	argv.push_back(action);
	return argv;
}

// The callers of the table.
const std::string COMMANDER = "Commander Starfield", JOHN = "John Smith";
const std::string ZOE = "Zo\x89 Kraken";      // CP437 e with diaeresis
const std::string JORG = "J\x94rg M\x81ller"; // CP437 o and u with diaeresis
const std::string LONGEST(35, 'x');

// Synchronet: line 4 its version notice; line 7 the name it shows (the
// alias, or the real name with its real-name setting); a stdio door gets
// comm type 0 and the invalid socket -1. DOOR.SYS line 36 is the 8-character
// chat handle. DORINFO is written in capitals.
std::string synchronet_door32(const std::string &real, const std::string &shown,
                              const std::string &eol)
{
	return join(door32("0", "-1", "Synchronet BBS for Linux Version 3.22a", real, shown, "59",
	                   "1", "3"),
	            eol);
}
std::string synchronet_door_sys(const std::string &shown, const std::string &handle)
{
	return join(door_sys("COM0:", "3", shown, "3540", "59", "GR", handle), "\n");
}
std::string synchronet_dorinfo(const std::string &shown)
{
	return join(
	    dorinfo(upper(first_word(shown)), upper(after_first_word(shown)), "1", "59", false),
	    "\r\n");
}

// WWIV: line 7 its user name, line 9 the seconds left; DOOR.SYS line 10 the
// real name, 36 the user name; DORINFO 12 lines, the user name alone on
// line 7 when aliases are allowed, the real name split otherwise.
std::string wwiv_door32(const std::string &real, const std::string &name)
{
	return join(door32("0", "0", "WWIV 5.9.0.3785", real, name, "3540", "1", "1"), "\r\n");
}
std::string wwiv_door_sys(const std::string &real, const std::string &name)
{
	return join(door_sys("COM0", "1", real, "3540", "59", "GR", name), "\r\n");
}
std::string wwiv_dorinfo(const std::string &first, const std::string &last)
{
	std::vector<std::string> l = dorinfo(first, last, "1", "59", false);
	l[2] = "";
	return join(l, "\r\n");
}

// ENiGMA: comm type 2 with handle -1 in every set-up (the line is on
// standard input and output), CR LF, CP437; DORINFO holds the first word of
// the user name on both name lines.
std::string enigma_door32(const std::string &real, const std::string &name)
{
	return join(door32("2", "-1", "ENiGMA BBS", real, name, "546", "1", "2"), "\r\n");
}
std::string enigma_door_sys(const std::string &real, const std::string &name)
{
	return join(door_sys("COM1:", "2", real, "15360", "256", "GR", name), "\r\n");
}
std::string enigma_dorinfo(const std::string &name)
{
	return join(dorinfo(first_word(name), first_word(name), "1", "546"), "\r\n");
}

// Maximus NG: LF; its user name on DOOR32.SYS lines 6 and 7 with the
// emulation as a word and the socket's descriptor on line 2; a DOOR.SYS of
// 31 lines (no line 36); DORINFO in capitals, 13 lines. A local caller
// gets comm type 0 with handle 0.
std::string maximus_door32(const std::string &name, const std::string &handle)
{
	return join(
	    door32(handle == "0" ? "0" : "2", handle, "Maximus BBS", name, name, "60", "ANSI", "1"),
	    "\n");
}
std::string maximus_door_sys(const std::string &name)
{
	std::vector<std::string> l = door_sys("COM5:", "1", name, "3600", "60", "GR", "");
	l.resize(31);
	return join(l, "\n");
}
std::string maximus_dorinfo(const std::string &name)
{
	std::vector<std::string> l =
	    dorinfo(upper(first_word(name)), upper(after_first_word(name)), "1", "60");
	l[5] = " 0";
	return join(l, "\n");
}

// ViSiON/3: CR LF, comm type 0 with handle 0, line 4 the board's name;
// DORINFO from the real name, a blank for a missing last name.
std::string vision3_door32(const std::string &real, const std::string &handle)
{
	return join(door32("0", "0", "ViSiON/3 Test Board", real, handle, "60", "1", "1"), "\r\n");
}
std::string vision3_door_sys(const std::string &real, const std::string &handle)
{
	return join(door_sys("COM1:", "1", real, "3600", "255", "GR", handle), "\r\n");
}
std::string vision3_dorinfo(const std::string &real)
{
	std::string last = after_first_word(real);
	return join(dorinfo(first_word(real), last.empty() ? " " : last, "1", "60"), "\r\n");
}

} // namespace

TEST(BbsDropFiles, EachPlayerGetsTheNameTheirBbsShows)
{
	const std::vector<std::string> REAL = {"--caller-name", "real"};
	struct Case {
		std::string bbs, file, content;
		std::vector<std::string> options; // as the README's line for that BBS gives them
		std::string name;
		std::string log_line; // a log line the run must hold, or ""
	} cases[] = {
	    {"Synchronet DOOR32.SYS",
	     "DOOR32.SYS",
	     synchronet_door32(JOHN, COMMANDER, "\r\n"),
	     {},
	     COMMANDER,
	     ""},
	    {"Synchronet DOOR32.SYS, LF, lower-case name",
	     "door32.sys",
	     synchronet_door32(JOHN, COMMANDER, "\n"),
	     {},
	     COMMANDER,
	     ""},
	    {"Synchronet DOOR32.SYS, real names",
	     "DOOR32.SYS",
	     synchronet_door32(JOHN, JOHN, "\r\n"),
	     {},
	     JOHN,
	     ""},
	    {"Synchronet DOOR.SYS", "DOOR.SYS", synchronet_door_sys(COMMANDER, "Commande"), REAL,
	     COMMANDER, ""},
	    {"Synchronet DOOR.SYS, real names", "DOOR.SYS", synchronet_door_sys(JOHN, "Commande"),
	     REAL, JOHN, ""},
	    {"Synchronet DOOR.SYS, no chat handle", "door.sys", synchronet_door_sys(COMMANDER, ""),
	     REAL, COMMANDER, ""},
	    {"Synchronet DORINFO1.DEF",
	     "DORINFO1.DEF",
	     synchronet_dorinfo(COMMANDER),
	     {},
	     "COMMANDER STARFIELD",
	     ""},
	    {"Synchronet DORINFOA.DEF (node 10), lower case",
	     "dorinfoa.def",
	     synchronet_dorinfo(COMMANDER),
	     {},
	     "COMMANDER STARFIELD",
	     ""},
	    {"WWIV door32.sys", "door32.sys", wwiv_door32("Thomas Anderson", "NEO"), {}, "NEO", ""},
	    {"WWIV door.sys", "door.sys", wwiv_door_sys("Thomas Anderson", "NEO"), {}, "NEO", ""},
	    {"WWIV dorinfo1.def, aliases", "dorinfo1.def", wwiv_dorinfo("NEO", ""), {}, "NEO", ""},
	    {"WWIV dorinfo1.def, real names",
	     "dorinfo1.def",
	     wwiv_dorinfo("Thomas", "Anderson"),
	     {},
	     "Thomas Anderson",
	     ""},
	    {"ENiGMA door32.sys, handle -1",
	     "door32.sys",
	     enigma_door32("Zoe Smith", ZOE),
	     {},
	     ZOE,
	     "line 2: comm type 2 with handle -1, so the caller's line is standard input and "
	     "output"},
	    {"ENiGMA DOOR.SYS", "DOOR.SYS", enigma_door_sys("Zoe Smith", ZOE), {}, ZOE, ""},
	    {"ENiGMA DORINFO1.DEF, first word twice",
	     "DORINFO1.DEF",
	     enigma_dorinfo(ZOE),
	     {},
	     first_word(ZOE),
	     ""},
	    {"Maximus NG door32.sys, local", "door32.sys", maximus_door32(JORG, "0"), {}, JORG, ""},
	    {"Maximus NG Door.Sys, 31 lines", "Door.Sys", maximus_door_sys(JORG), {}, JORG, ""},
	    {"Maximus NG Dorinfo1.Def",
	     "Dorinfo1.Def",
	     maximus_dorinfo(JORG),
	     {},
	     "J\x94RG M\x81LLER",
	     ""},
	    {"ViSiON/3 DOOR32.SYS",
	     "DOOR32.SYS",
	     vision3_door32("Thomas Anderson", "Neo"),
	     {},
	     "Neo",
	     ""},
	    {"ViSiON/3 DOOR.SYS",
	     "DOOR.SYS",
	     vision3_door_sys("Thomas Anderson", "Neo"),
	     {},
	     "Neo",
	     ""},
	    {"ViSiON/3 DORINFO1.DEF",
	     "DORINFO1.DEF",
	     vision3_dorinfo("Thomas Anderson"),
	     {},
	     "Thomas Anderson",
	     ""},
	    {"ViSiON/3 DORINFO1.DEF, one word",
	     "DORINFO1.DEF",
	     vision3_dorinfo("Thomas"),
	     {},
	     "Thomas",
	     ""},
	    // The longest names that fit, in each format.
	    {"DOOR32.SYS, 35 characters",
	     "DOOR32.SYS",
	     vision3_door32("T", LONGEST),
	     {},
	     LONGEST,
	     ""},
	    {"DOOR.SYS, 35 characters", "DOOR.SYS", synchronet_door_sys(LONGEST, "x"), REAL,
	     LONGEST, ""},
	    {"DORINFO, 35 characters in two names",
	     "DORINFO1.DEF",
	     wwiv_dorinfo(std::string(17, 'f'), std::string(17, 'l')),
	     {},
	     std::string(17, 'f') + " " + std::string(17, 'l'),
	     ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.bbs);
		System s;
		std::string drop = s.root / c.file;
		th::write_file(drop, c.content);
		th::Run r = th::run(door_line(s, drop, c.options, "j"), s.root.path, "A\r");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(show(slot1_name(s)), show(c.name));
		// The standings show the caller under that name.
		r = th::run(door_line(s, drop, c.options, "l"), s.root.path, "\r");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.out.find(c.name), std::string::npos) << show(r.out);
		auto log = log_texts(s.log_path());
		if (!c.log_line.empty())
			EXPECT_NE(std::find(log.begin(), log.end(), drop + " " + c.log_line),
			          log.end())
			    << show(log_text(s.log_path()));
		else
			for (const auto &l : log)
				EXPECT_EQ(l.find("handle -1"), std::string::npos) << l;
	}
}

// Maximus NG hands over the caller's telnet socket by its descriptor.
TEST(BbsDropFiles, MaximusSocketInDoor32)
{
	System s;
	std::string drop = s.root / "door32.sys";
	th::write_file(drop, maximus_door32(JORG, "{fd}"));
	rig::Line l = rig::on_line(
	    s, "socket",
	    {rig::expect(") : "), rig::send("A"), rig::expect("ENTER"), rig::send("\r")},
	    door_line(s, drop, {}, "j"), drop);
	EXPECT_EQ(l.rig_status, 0) << l.error;
	EXPECT_EQ(l.status, 0) << l.err;
	EXPECT_EQ(show(slot1_name(s)), show(JORG));
}

// Files the door cannot play from: status 2, a message that says why, and
// nothing stored.
TEST(BbsDropFiles, RefusedBeforeTheDoorStarts)
{
	struct Case {
		std::string what, file, content, err;
	} cases[] = {
	    {"a DORINFO name of 36 characters", "DORINFO1.DEF",
	     wwiv_dorinfo(std::string(18, 'f'), std::string(17, 'l')),
	     " line 7: the caller's name \"" + std::string(18, 'f') + " " + std::string(17, 'l') +
	         "\" is longer than 35 characters, which the door cannot store"},
	    {"an empty DORINFO name", "DORINFO1.DEF", wwiv_dorinfo("", " "),
	     " line 7: the caller's name is empty (DORINFO1.DEF gives it on lines 7 and 8)"},
	    {"a file in no format", "CHAIN.TXT", "1\nNEO\nThomas Anderson\n\n21\nM\n",
	     " is in no drop file format the door knows: tried DOOR32.SYS (a comm type and a "
	     "handle "
	     "on lines 1 and 2), "
	     "DOOR.SYS (a COM port on line 1 of 20 or more) and DORINFO1.DEF (a COM port on line "
	     "4), "
	     "by the file's name and its lines"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		System s;
		std::string drop = s.root / c.file;
		th::write_file(drop, c.content);
		th::Run r = th::run(door_line(s, drop, {}, "j"), s.root.path, "A\r");
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(show(r.err),
		          show("zentara: " + drop + c.err + "\nTry 'zentara --help'.\n"));
		EXPECT_EQ(entries(s.game), std::vector<std::string>{});
	}
}
