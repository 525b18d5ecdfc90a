// The README's line for each BBS package, started on that package's drop
// file, and what the door takes from a drop file beyond the name: the
// caller's terminal (ANSI or not), the time left, and the node that every
// log line names.
#include "drop_samples.h"
#include "support/bbs.h"
#include "support/harness.h"
#include "support/line_rig.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bbs;
using namespace drops;
using th::show;

namespace
{

struct RigRun {
	int status = -1; // the door's
	std::string data, why;
};

// The door's argv on a loopback line of the rig (tests/line/rig.py): mode
// "socket" (the socket's number is "{fd}" in the drop file) or "connect"
// ("{port}" in the argv), the caller following steps.
RigRun on_rig(const System &s, const std::string &mode, const std::string &drop,
              const std::vector<std::string> &steps, const std::vector<std::string> &door)
{
	rig::Line l = rig::on_line(s, mode, steps, door, drop);
	RigRun rr;
	rr.why = l.error + l.err;
	rr.data = l.data;
	if (l.rig_status == 0)
		rr.status = l.status;
	return rr;
}

const std::vector<std::string> JOIN_STEPS = {"expect " + esc(") : "), "send A", "expect ENTER",
                                             "send " + esc("\r")};

// Every raw log line's node and caller, in order.
std::vector<std::pair<std::string, std::string>> log_tags(const std::string &path)
{
	std::vector<std::pair<std::string, std::string>> tags;
	std::string log = th::exists(path) ? th::read_file(path) : "";
	size_t at = 0;
	while (at < log.size()) {
		size_t end = log.find('\n', at);
		if (end == std::string::npos)
			end = log.size();
		std::string line = log.substr(at, end - at);
		std::smatch m;
		std::string text = line.size() > 20 ? line.substr(20) : "";
		if (std::regex_search(text, m, LOG_TAG))
			tags.push_back({m[1], m[2]});
		else
			tags.push_back({"(none)", line});
		at = end + 1;
	}
	return tags;
}

bool logged(const System &s, const std::string &text)
{
	auto log = log_texts(s.log_path());
	return std::find(log.begin(), log.end(), text) != log.end();
}

const std::string README = th::read_file(README_MD);

} // namespace

// Each BBS package's line as the README gives it (and as the examples file
// has it), started on the drop file that package writes: the join is
// saved under the name it shows, every log line names its node and
// caller, and WWIV's seconds are read as seconds.
TEST(BbsLines, EachReadmeLineOnItsBbsDropFile)
{
	const std::string MENU = "/usr/bin/zentara --system-dir /srv/bbs/zentara --dropfile %f";
	struct Case {
		std::string bbs, line, file, content, mode; // mode: stdio, socket, connect
		std::string name, node;
		std::string log_line; // a log line the run must hold, or ""
	} cases[] = {
	    {"Synchronet, standard I/O", MENU, "DOOR32.SYS",
	     join(door32("0", "-1", "Synchronet BBS for Linux Version 3.22a", "John Smith",
	                 "Commander Starfield", "59", "1", "3"),
	          "\r\n"),
	     "stdio", "Commander Starfield", "3",
	     "DOOR32.SYS line 9: the caller has 3540 seconds left (counted in minutes); the door "
	     "ends by then"},
	    {"Synchronet, DOOR.SYS", MENU + " --caller-name real", "DOOR.SYS",
	     join(door_sys("COM0:", "3", "Commander Starfield", "3540", "59", "GR", "Commande"),
	          "\n"),
	     "stdio", "Commander Starfield", "3",
	     "DOOR.SYS line 18: the caller has 3540 seconds left; the door ends by then"},
	    {"WWIV", MENU + " --door32-time seconds", "door32.sys",
	     join(door32("0", "0", "WWIV 5.9.0.3785", "Thomas Anderson", "NEO", "3540", "1", "1"),
	          "\r\n"),
	     "stdio", "NEO", "1",
	     "door32.sys line 9: the caller has 3540 seconds left (counted in seconds); the door "
	     "ends by then"},
	    {"ENiGMA, standard I/O", MENU, "door32.sys",
	     join(door32("2", "-1", "ENiGMA BBS", "Zoe Smith", "Zoe", "546", "1", "2"), "\r\n"),
	     "stdio", "Zoe", "2",
	     "door32.sys line 2: comm type 2 with handle -1, so the caller's line is standard "
	     "input and output"},
	    {"ENiGMA, socket I/O", MENU + " --io connect:127.0.0.1:%p", "door32.sys",
	     join(door32("2", "-1", "ENiGMA BBS", "Zoe Smith", "Zoe", "546", "1", "2"), "\r\n"),
	     "connect", "Zoe", "2", ""},
	    {"Maximus NG, its telnet socket", MENU, "door32.sys",
	     join(door32("2", "{fd}", "Maximus BBS", "Jorg", "Jorg", "60", "ANSI", "4"), "\n"),
	     "socket", "Jorg", "4", ""},
	    {"ViSiON/3", MENU, "DOOR32.SYS",
	     join(door32("0", "0", "ViSiON/3 Test Board", "Thomas Anderson", "Neo", "60", "1", "1"),
	          "\r\n"),
	     "stdio", "Neo", "1", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.bbs);
		EXPECT_NE(README.find("| `" + c.line + " j` |"), std::string::npos)
		    << "the README has no row with " << c.line;
		System s;
		std::string drop = s.root / c.file;
		th::write_file(drop, c.content);
		std::vector<std::string> argv = menu_line(s, c.line, drop, "j");
		if (c.mode == "stdio") {
			th::Run r = th::run(argv, s.root.path, "A\r");
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err, "");
		} else {
			RigRun r = on_rig(s, c.mode, drop, JOIN_STEPS, argv);
			EXPECT_EQ(r.status, 0) << r.why;
		}
		EXPECT_EQ(show(slot1_name(s)), show(c.name));
		if (!c.log_line.empty()) {
			EXPECT_TRUE(logged(s, s.root / c.log_line)) << log_text(s.log_path());
		}
		auto tags = log_tags(s.log_path());
		ASSERT_FALSE(tags.empty());
		for (const auto &t : tags)
			EXPECT_EQ(t, std::make_pair(c.node, c.name));
	}
}

// Without --colour an ASCII caller (as the drop file says) gets no escape
// sequence at all, an ANSI caller colours, and --colour wins either way.
TEST(BbsLines, ColourFollowsTheCallersTerminal)
{
	struct Case {
		std::string what, file, content;
		std::vector<std::string> options;
		bool colours;
	} cases[] = {
	    {"DOOR32.SYS 0, ASCII",
	     "DOOR32.SYS",
	     join(door32("0", "0", "BBS", "Ann", "Ann", "60", "0", "1"), "\r\n"),
	     {},
	     false},
	    {"DOOR32.SYS 1, ANSI",
	     "DOOR32.SYS",
	     join(door32("0", "0", "BBS", "Ann", "Ann", "60", "1", "1"), "\r\n"),
	     {},
	     true},
	    {"DOOR32.SYS 3, RIP",
	     "DOOR32.SYS",
	     join(door32("0", "0", "BBS", "Ann", "Ann", "60", "3", "1"), "\r\n"),
	     {},
	     true},
	    {"DOOR32.SYS the word ASCII",
	     "DOOR32.SYS",
	     join(door32("0", "0", "BBS", "Ann", "Ann", "60", "ASCII", "1"), "\n"),
	     {},
	     false},
	    {"DOOR32.SYS no line 10",
	     "DOOR32.SYS",
	     "0\n0\n38400\nBBS\n17\nAnn\nAnn\n100\n60\n",
	     {},
	     true},
	    {"DOOR.SYS NG",
	     "DOOR.SYS",
	     join(door_sys("COM1:", "1", "Ann", "3600", "60", "NG", "Ann"), "\r\n"),
	     {},
	     false},
	    {"DOOR.SYS 7E",
	     "DOOR.SYS",
	     join(door_sys("COM1:", "1", "Ann", "3600", "60", "7E", "Ann"), "\r\n"),
	     {},
	     false},
	    {"DOOR.SYS GR",
	     "DOOR.SYS",
	     join(door_sys("COM1:", "1", "Ann", "3600", "60", "GR", "Ann"), "\r\n"),
	     {},
	     true},
	    {"DORINFO1.DEF 0",
	     "DORINFO1.DEF",
	     join(dorinfo("ANN", "", "0", "60"), "\r\n"),
	     {},
	     false},
	    {"DORINFO1.DEF 1",
	     "DORINFO1.DEF",
	     join(dorinfo("ANN", "", "1", "60"), "\r\n"),
	     {},
	     true},
	    {"ASCII, --colour ansi wins",
	     "DOOR32.SYS",
	     join(door32("0", "0", "BBS", "Ann", "Ann", "60", "0", "1"), "\r\n"),
	     {"--colour", "ansi"},
	     true},
	    {"ANSI, --colour plain wins",
	     "DOOR32.SYS",
	     join(door32("0", "0", "BBS", "Ann", "Ann", "60", "1", "1"), "\r\n"),
	     {"--colour", "plain"},
	     false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		System s;
		std::string drop = s.root / c.file;
		th::write_file(drop, c.content);
		std::vector<std::string> argv = {th::zentara_exe(), "--system-dir", s.sys,
		                                 "--dropfile", drop};
		argv.insert(argv.end(), c.options.begin(), c.options.end());
		for (const char *action : {"j", "l"}) {
			SCOPED_TRACE(action);
			argv.push_back(action);
			th::Run r = th::run(argv, s.root.path, *action == 'j' ? "A\r" : "\r");
			argv.pop_back();
			EXPECT_EQ(r.status, 0) << r.err;
			ASSERT_NE(r.out.find("Press"), std::string::npos) << show(r.out);
			EXPECT_EQ(r.out.find('\x1b') != std::string::npos, c.colours)
			    << show(r.out);
			// No colour byte of the door's own either.
			for (char b :
			     {'\x01', '\x02', '\x03', '\x04', '\x05', '\x06', '\x07', '\x11'})
				EXPECT_EQ(r.out.find(b), std::string::npos) << show(r.out);
		}
		bool plain_logged =
		    logged(s, drop + ": the caller's terminal has no ANSI, so the output is plain");
		EXPECT_EQ(plain_logged, !c.colours && c.options.empty()) << log_text(s.log_path());
	}
}

// A drop file that grants no time, or nonsense, sets no limit: the run goes
// as without one, and the log says which.
TEST(BbsLines, NoTimeOrNonsenseTimeIsNoLimit)
{
	struct Case {
		std::string what, time, log;
	} cases[] = {
	    {"empty", "", " gives no time left that makes sense: no time limit"},
	    {"text", "lots", " gives no time left that makes sense: no time limit"},
	    {"negative", "-5", " gives no time left that makes sense: no time limit"},
	    {"more than a year", "999999999",
	     " gives no time left that makes sense: no time limit"},
	    {"zero", "0", " line 9: the caller's time left is 0, taken as no time limit"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		System s;
		std::string drop = s.root / "DOOR32.SYS";
		th::write_file(
		    drop, join(door32("0", "0", "BBS", "Ann", "Ann", c.time, "1", "1"), "\r\n"));
		th::Run r = th::run({th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys,
		                     "--dropfile", drop, "j"},
		                    s.root.path, "A\r");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(slot1_name(s), "Ann");
		EXPECT_TRUE(logged(s, drop + c.log)) << log_text(s.log_path());
		EXPECT_EQ(log_text(s.log_path()).find("time on the BBS is up"), std::string::npos);
	}
}

// The caller's time runs out at a key wait long before the idle limit:
// the run ends there with a line to the caller and to the log, and nothing
// is saved.
TEST(BbsLines, TimeRunsOutAtAKeyWait)
{
	for (const char *action : {"j", "l"}) {
		SCOPED_TRACE(action);
		System s;
		std::string drop = s.root / "door32.sys";
		th::write_file(
		    drop,
		    join(door32("2", "{fd}", "Maximus BBS", "Ann", "Ann", "2", "1", "5"), "\n"));
		std::string players =
		    th::exists(s.game + "/player.dat") ? th::read_file(s.game + "/player.dat") : "";
		RigRun r =
		    on_rig(s, "socket", drop, {"expect " + esc(*action == 'j' ? ") : " : "ENTER")},
		           {th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys,
		            "--dropfile", drop, "--door32-time", "seconds", action});
		EXPECT_EQ(r.status, 0) << r.why;
		std::string tail = "\n\r\n\rYour time on the BBS is up: the door ends now.\n\r";
		ASSERT_GE(r.data.size(), tail.size()) << show(r.data);
		EXPECT_EQ(show(r.data.substr(r.data.size() - tail.size())), show(tail));
		auto log = log_texts(s.log_path());
		ASSERT_FALSE(log.empty());
		EXPECT_EQ(log.back(), "Caller's time on the BBS is up, run ended.");
		EXPECT_TRUE(logged(s, drop + " line 9: the caller has 2 seconds left (counted in "
		                             "seconds); the door ends by then"));
		EXPECT_NE(slot1_name(s), "Ann");
	}
}

// Two nodes run the door at once into one log: each line names its own
// node and caller, and each run's lines are all there. --node names the
// node of a run without a drop file; without either the node is "?".
TEST(BbsLines, TwoNodesAtOnceAreToldApart)
{
	System s;
	std::string drop1 = s.root / "node1/DOOR32.SYS";
	std::string drop2 = s.root / "node2/DOOR.SYS";
	th::make_dir(s.root / "node1");
	th::make_dir(s.root / "node2");
	th::write_file(drop1, join(door32("0", "0", "BBS", "Ann", "Ann", "60", "1", "1"), "\r\n"));
	th::write_file(drop2,
	               join(door_sys("COM1:", "2", "Bea", "3600", "60", "GR", "Bea"), "\r\n"));
	struct Node {
		std::vector<std::string> argv;
		std::string keys;
		pid_t pid = -1;
		int to = -1;
	} nodes[] = {
	    {{th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys, "--dropfile", drop1,
	      "j"},
	     "A\r"},
	    {{th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys, "--dropfile", drop2,
	      "j"},
	     "B\r"},
	};
	// Both start and wait at the race list before either chooses.
	for (auto &n : nodes) {
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		n.pid = fork();
		ASSERT_GE(n.pid, 0);
		if (n.pid == 0) {
			dup2(p[0], 0);
			int null = open("/dev/null", O_WRONLY);
			dup2(null, 1);
			close(p[0]);
			close(p[1]);
			th::exec_child(n.argv, s.root.path, {});
		}
		close(p[0]);
		n.to = p[1];
	}
	for (int i = 0; i < 3000; i++) {
		auto log = log_texts(s.log_path(), false);
		if (std::count(log.begin(), log.end(), "Join Game") == 2)
			break;
		usleep(10000);
	}
	for (auto &n : nodes) {
		EXPECT_EQ(write(n.to, n.keys.data(), n.keys.size()), (ssize_t)n.keys.size());
		close(n.to);
	}
	for (auto &n : nodes) {
		int st = -1;
		waitpid(n.pid, &st, 0);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	}
	th::Run r = th::run({th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys, "--user",
	                     "Cid", "--node", "7", "l"},
	                    s.root.path, "\r");
	EXPECT_EQ(r.status, 0) << r.err;
	r = th::run(
	    {th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys, "--user", "Dan", "l"},
	    s.root.path, "\r");
	EXPECT_EQ(r.status, 0) << r.err;

	auto tags = log_tags(s.log_path());
	auto texts = log_texts(s.log_path());
	ASSERT_EQ(tags.size(), texts.size());
	std::map<std::pair<std::string, std::string>, std::vector<std::string>> by_node;
	for (size_t i = 0; i < tags.size(); i++)
		by_node[tags[i]].push_back(texts[i]);
	using Tag = std::pair<std::string, std::string>;
	std::vector<Tag> seen;
	for (const auto &[tag, lines] : by_node)
		seen.push_back(tag);
	EXPECT_EQ(seen, (std::vector<Tag>{{"1", "Ann"}, {"2", "Bea"}, {"7", "Cid"}, {"?", "Dan"}}));
	EXPECT_EQ(by_node[Tag("1", "Ann")],
	          (std::vector<std::string>{
	              drop1 + " line 9: the caller has 3600 seconds left (counted in minutes); the "
	                      "door ends by then",
	              START_LOG, "Join Game",
	              "User is now playing as '" + std::string(th::RACE_NAMES[1]) + "'"}));
	EXPECT_EQ(by_node[Tag("2", "Bea")],
	          (std::vector<std::string>{
	              drop2 + " line 18: the caller has 3600 seconds left; the door ends by then",
	              START_LOG, "Join Game",
	              "User is now playing as '" + std::string(th::RACE_NAMES[2]) + "'"}));
	EXPECT_EQ(by_node[Tag("7", "Cid")], std::vector<std::string>{START_LOG});
	EXPECT_EQ(by_node[Tag("?", "Dan")], std::vector<std::string>{START_LOG});
}
