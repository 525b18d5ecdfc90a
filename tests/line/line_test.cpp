// The door on a caller's line other than standard input and output: the
// socket a BBS hands over (by number or in DOOR32.SYS), the BBS's port that
// the door connects back to, and the telnet layer on a socket. The test is
// the BBS: rig.py listens on loopback, runs the door on the connection and
// plays the caller with Python's telnetlib, which is not our telnet code.
// Each run is compared with the same run over pipes, byte for byte.
#include "support/bbs.h"
#include "support/harness.h"
#include "support/line_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace bbs;
using namespace std::string_literals;
using rig::expect;
using rig::Line;
using rig::on_line;
using rig::raw;
using rig::send;
using th::show;

namespace
{

const std::string NAWS = "\xff\xfa\x1f\x00\x59\x00\x18\xff\xf0"s; // 89x24: 0x59 is 'Y'
const std::string TTYPE = "\xff\xfa\x18\x00"
                          "ANSI\xff\xf0"s;
const std::string WILL_NAWS = "\xff\xfb\x1f", WILL_TTYPE = "\xff\xfb\x18";
const std::string DO_ECHO = "\xff\xfd\x01", DO_SGA = "\xff\xfd\x03";
// What a client sends between keys: offers, requests and reports.
const std::string CHATTER = WILL_NAWS + NAWS + WILL_TTYPE + TTYPE + DO_ECHO + DO_SGA;
// The door's answers to CHATTER the first time: NAWS and TTYPE refused,
// ECHO and SUPPRESS-GO-AHEAD agreed.
const std::vector<std::string> ANSWERS = {"\xff\xfe\x1f", "\xff\xfe\x18", "\xff\xfb\x01",
                                          "\xff\xfb\x03"};
// telnetlib refuses every option, so ECHO and SUPPRESS-GO-AHEAD end again
// at its DONT: the door confirms with WONT.
const std::vector<std::string> REPLIES = {"\xff\xfe\x1f", "\xff\xfe\x18", "\xff\xfb\x01",
                                          "\xff\xfb\x03", "\xff\xfc\x01", "\xff\xfc\x03"};

// The ends of the prompts (colours come before them).
const char RACE_PROMPT[] = ") : ";
const char RESIGN_PROMPT[] = "(y/n) ";

// The data an NVT line carries, read back by the rules of the line (IAC
// IAC one 0xFF, CR NUL a bare CR). Bytes against those rules (a lone IAC,
// a CR before anything but NUL or LF) are shown as "<IAC>" and "<CR>".
std::string nvt_read(const std::string &wire)
{
	std::string d;
	for (size_t i = 0; i < wire.size(); i++) {
		char c = wire[i], next = i + 1 < wire.size() ? wire[i + 1] : '?';
		if (c == '\xff' && next == '\xff')
			i++;
		else if (c == '\xff')
			d += "<IAC>";
		if (c == '\r' && next == '\0')
			i++;
		else if (c == '\r' && next != '\n')
			d += "<CR>";
		d += c;
	}
	return d;
}

std::string without(std::string s, const std::vector<std::string> &pieces)
{
	for (const auto &p : pieces)
		for (size_t at; (at = s.find(p)) != std::string::npos;)
			s.erase(at, p.size());
	return s;
}

const std::vector<std::string> ANSI = {"--colour", "ansi"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Log lines of a run as the pipe run logs them, with the line named first
// and the end last.
std::vector<std::string> framed(const std::string &line, std::vector<std::string> texts,
                                const std::string &end = "Run ended.")
{
	texts.insert(texts.begin(), "Caller's line: " + line);
	texts.push_back(end);
	return texts;
}

// The log of the socket run; its descriptor number is the rig's business.
std::vector<std::string> socket_log(const System &s)
{
	std::vector<std::string> t = log_texts(s.log_path());
	if (!t.empty() && t[0].rfind("Caller's line: socket ", 0) == 0 && t[0].size() > 32 &&
	    t[0].compare(t[0].size() - 11, 11, ", telnet on") == 0)
		t[0] = "Caller's line: socket N, telnet on";
	return t;
}

// A game in which Kim holds race C with a result file taken.
void kim_game(const System &s)
{
	th::Slot kim;
	kim.name = "Kim";
	kim.rst_taken = 1;
	kim.rst_count = 1;
	th::write_file(s.game + "/game.dat", th::game_bytes(2, 0, 3));
	th::write_file(s.game + "/player.dat", th::slots_bytes({th::Slot{}, th::Slot{}, kim}));
}

// After a caller left the socket run: player.dat as the pipe run left it,
// and changed from Kim's game exactly when the caller had joined.
void expect_roster_as_pipes(const System &sock, const System &pipes, bool joined)
{
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"),
	                       th::read_file(pipes.game + "/player.dat")));
	System untouched;
	kim_game(untouched);
	EXPECT_EQ(th::read_file(sock.game + "/player.dat") !=
	              th::read_file(untouched.game + "/player.dat"),
	          joined);
}

} // namespace

// The whole join and standings over a telnet socket, the client sending
// option offers, requests and reports before every key: the caller sees
// what a caller over pipes sees, the records end the same, and only the
// door's answers to the client's requests are added on the line.
TEST(SocketLine, JoinAndStandingsWithNegotiationAtEveryKey)
{
	System pipes, sock;
	th::Run ref = pipes.door({"j"}, "B\r", "Ann", ANSI);
	ASSERT_EQ(ref.status, 0);
	Line l = on_line(sock, "socket",
	                 {expect(RACE_PROMPT), raw(CHATTER), send("x"), raw(NAWS + TTYPE),
	                  send("B"), expect("ENTER"), raw(CHATTER), raw("\r\0"s)},
	                 sock.door_argv({"j"}, "Ann", with(ANSI, {"--io", "socket:{fd}"})));
	ASSERT_EQ(l.rig_status, 0) << l.error;
	EXPECT_EQ(l.status, 0) << l.err;
	EXPECT_TRUE(same_bytes(l.data, ref.out));
	EXPECT_TRUE(same_bytes(nvt_read(without(l.wire, REPLIES)), ref.out));
	for (const auto &a : ANSWERS)
		EXPECT_NE(l.wire.find(a), std::string::npos) << show(a);
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"),
	                       th::read_file(pipes.game + "/player.dat")));
	EXPECT_EQ(socket_log(sock), framed("socket N, telnet on", log_texts(pipes.log_path())));

	ref = pipes.door({"l"}, "\r", "Ann", ANSI);
	l = on_line(sock, "socket", {expect("ENTER"), raw(CHATTER + NAWS), send("\r\n")},
	            sock.door_argv({"l"}, "Ann", with(ANSI, {"--io", "socket:{fd}"})));
	ASSERT_EQ(l.rig_status, 0) << l.error;
	EXPECT_EQ(l.status, 0) << l.err;
	EXPECT_TRUE(same_bytes(l.data, ref.out));
	EXPECT_TRUE(same_bytes(nvt_read(without(l.wire, REPLIES)), ref.out));
}

// The reports that read as keys before the telnet layer: a window size
// holding 0x59 ('Y') at the resign question, a terminal type "ANSI" at the
// race list. Neither is a key.
TEST(SocketLine, ReportsAreNotKeys)
{
	System pipes, sock;
	kim_game(pipes);
	kim_game(sock);
	th::Run ref = pipes.door({"r"}, "n\r", "Kim", ANSI);
	Line l = on_line(sock, "socket",
	                 {expect(RESIGN_PROMPT), raw(WILL_NAWS + NAWS + NAWS), send("n"),
	                  expect("ENTER"), send("\r")},
	                 sock.door_argv({"r"}, "Kim", with(ANSI, {"--io", "socket:{fd}"})));
	ASSERT_EQ(l.rig_status, 0) << l.error;
	EXPECT_TRUE(same_bytes(l.data, ref.out));
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"),
	                       th::read_file(pipes.game + "/player.dat")));
	EXPECT_FALSE(th::exists(sock.game + "/quit.dat"));

	ref = pipes.door({"j"}, "B\r", "Ann", ANSI);
	l = on_line(
	    sock, "socket",
	    {expect(RACE_PROMPT), raw(WILL_TTYPE + TTYPE), send("B"), expect("ENTER"), send("\r")},
	    sock.door_argv({"j"}, "Ann", with(ANSI, {"--io", "socket:{fd}"})));
	ASSERT_EQ(l.rig_status, 0) << l.error;
	EXPECT_TRUE(same_bytes(l.data, ref.out));
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"),
	                       th::read_file(pipes.game + "/player.dat")));
}

// DOOR32.SYS with comm type 2 names the socket on line 2; the name 0xFF
// in it goes out doubled on the line and reads as one byte.
TEST(SocketLine, Door32CommType2AndAByte0xFFInTheName)
{
	const std::string name = "Zo\xff Kl\x8e";
	System pipes, sock;
	th::Slot other;
	other.name = "Ol\xff";
	for (const System *sys : {&pipes, &sock})
		th::write_file(sys->game + "/player.dat",
		               th::slots_bytes({th::Slot{}, th::Slot{}, other}));
	th::Run ref = pipes.door({"j"}, "A\r", name, ANSI);
	ASSERT_EQ(ref.status, 0) << ref.err;
	ASSERT_NE(ref.out.find("Ol\xff\n\r"), std::string::npos) << show(ref.out);
	std::string drop = sock.root / "DOOR32.SYS";
	th::write_file(drop, "2\r\n{fd}\r\n38400\r\nSome BBS\r\n1\r\nReal Name\r\n" + name +
	                         "\r\n100\r\n60\r\n1\r\n1\r\n");
	Line l =
	    on_line(sock, "socket", {expect(RACE_PROMPT), send("A"), expect("ENTER"), send("\r")},
	            {th::zentara_exe(), "--system-dir", sock.sys, "--transfer-dir", sock.xfer,
	             "--dropfile", drop, "j"},
	            drop);
	ASSERT_EQ(l.rig_status, 0) << l.error;
	EXPECT_EQ(l.status, 0) << l.err;
	EXPECT_TRUE(same_bytes(l.data, ref.out));
	EXPECT_TRUE(same_bytes(nvt_read(l.wire), ref.out));
	EXPECT_NE(l.wire.find("Ol\xff\xff\n\r"), std::string::npos);
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"),
	                       th::read_file(pipes.game + "/player.dat")));
}

// Keys through the telnet layer, as the key probe sees them: IAC IAC is
// the key 0xFF, CR NUL and CR LF are one Enter each, commands between are
// nothing.
TEST(SocketLine, KeyBytesAfterTelnetDecoding)
{
	struct Case {
		std::vector<std::string> waits;
		std::string input, out;
	} cases[] = {
	    {{"\xff", "CR"}, "\xff\xff\r", "<255><13>end"},
	    {{"CR", "CR", "x"}, std::string("\r\0\r\nx", 5), "<13><13><120>end"},
	    {{"CR", "x"}, std::string("\r\0", 2) + CHATTER + "\xff\xf1\xff\xf6x", "<13><120>end"},
	    {{"yn"},
	     WILL_NAWS + NAWS + "\xff\xfa\x1f\x00\x59\xff\xff\x00\x59\xff\xf0n"s,
	     "<110>end"},
	    // Longer than the telnet parser follows of a subnegotiation: its tail is no key.
	    {{"yn"},
	     WILL_TTYPE + "\xff\xfa\x18\x00"s + std::string(20000, 'y') + "\xff\xf0n"s,
	     "<110>end"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(show(c.input));
		System s;
		std::vector<std::string> argv = {KEY_PROBE_EXE,  "--colour", "raw",
		                                 "--system-dir", s.sys,      "--user",
		                                 "Bob",          "--io",     "socket:{fd}"};
		argv.insert(argv.end(), c.waits.begin(), c.waits.end());
		Line l = on_line(s, "socket", {raw(c.input), expect("end")}, argv);
		ASSERT_EQ(l.rig_status, 0) << l.error;
		EXPECT_EQ(l.status, 0);
		EXPECT_EQ(show(without(l.data, {})), show(c.out));
	}
}

// A caller who goes away at a key wait, by a close or a reset, or a BBS
// that sends SIGTERM there: the run ends with exit status 0, a log line
// that says why, and no record changed beyond what was saved before the
// wait.
TEST(SocketLine, HangUpAtEachWait)
{
	struct Case {
		const char *what, *action, *prompt, *keys, *end, *log;
		bool joined; // the join was saved before the wait
	} cases[] = {
	    {"close at the race list", "j", RACE_PROMPT, "", "eof", "Caller lost: end of input.",
	     false},
	    {"reset at the race list", "j", RACE_PROMPT, "", "reset",
	     "Caller lost: the connection was reset.", false},
	    {"SIGTERM at the race list", "j", RACE_PROMPT, "", "term",
	     "Run ended: the BBS sent SIGTERM.", false},
	    {"close at the Enter prompt", "j", "ENTER", "B", "eof", "Caller lost: end of input.",
	     true},
	    {"reset at the Enter prompt", "j", "ENTER", "B", "reset",
	     "Caller lost: the connection was reset.", true},
	    {"SIGTERM at the Enter prompt", "j", "ENTER", "B", "term",
	     "Run ended: the BBS sent SIGTERM.", true},
	    {"close at the resign question", "r", RESIGN_PROMPT, "", "eof",
	     "Caller lost: end of input.", false},
	    {"reset at the resign question", "r", RESIGN_PROMPT, "", "reset",
	     "Caller lost: the connection was reset.", false},
	    {"SIGTERM at the resign question", "r", RESIGN_PROMPT, "", "term",
	     "Run ended: the BBS sent SIGTERM.", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		System pipes, sock;
		kim_game(pipes);
		kim_game(sock);
		std::string user = c.action[0] == 'r' ? "Kim" : "Ann";
		// Over pipes: the keys, then the end of input at the same wait.
		th::Run ref = pipes.door({c.action}, c.keys, user, ANSI);
		std::vector<std::string> steps = {
		    expect(c.prompt == std::string("ENTER") ? RACE_PROMPT : c.prompt)};
		if (*c.keys) {
			steps.push_back(send(c.keys));
			steps.push_back(expect(c.prompt));
		}
		steps.push_back(c.end);
		Line l =
		    on_line(sock, "socket", steps,
		            sock.door_argv({c.action}, user, with(ANSI, {"--io", "socket:{fd}"})));
		ASSERT_EQ(l.rig_status, 0) << l.error;
		EXPECT_EQ(l.status, 0) << l.err;
		expect_roster_as_pipes(sock, pipes, c.joined);
		std::vector<std::string> want = log_texts(pipes.log_path());
		ASSERT_FALSE(want.empty());
		want.back() = c.log; // the pipe run ends by its end of input
		want.insert(want.begin(), "Caller's line: socket N, telnet on");
		EXPECT_EQ(socket_log(sock), want);
		EXPECT_FALSE(th::exists(sock.game + "/quit.dat"));
	}
}

// A client in line mode sends the caller's Ctrl-C as telnet's Interrupt
// Process: at the standings' Enter prompt it ends the run as the byte 0x03
// over pipes does, with the same bytes to the caller, the same log and
// status 0.
TEST(SocketLine, InterruptProcessIsCtrlC)
{
	System pipes, sock;
	kim_game(pipes);
	kim_game(sock);
	std::string records = th::read_file(sock.game + "/player.dat");
	th::Run ref = pipes.door({"l"}, "\x03", "Ann", ANSI);
	ASSERT_EQ(ref.status, 0) << ref.err;
	std::vector<std::string> want = log_texts(pipes.log_path());
	ASSERT_FALSE(want.empty());
	ASSERT_EQ(want.back(), "Caller pressed Ctrl-C: run ended, nothing more saved.");
	Line l = on_line(
	    sock, "socket", {expect("ENTER"), raw("\xff\xf4"s)},
	    sock.door_argv({"l"}, "Ann", with(ANSI, {"--io", "socket:{fd}", "--telnet", "on"})));
	ASSERT_EQ(l.rig_status, 0) << l.error;
	EXPECT_EQ(l.status, 0) << l.err;
	EXPECT_TRUE(same_bytes(l.data, ref.out));
	EXPECT_TRUE(same_bytes(nvt_read(without(l.wire, REPLIES)), ref.out));
	want.insert(want.begin(), "Caller's line: socket N, telnet on");
	EXPECT_EQ(socket_log(sock), want);
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"), records));
	EXPECT_FALSE(th::exists(sock.game + "/quit.dat"));
}

// The idle limit holds on a socket too, and its words reach the caller.
TEST(SocketLine, IdleCallerIsEnded)
{
	System pipes, sock;
	Line l = on_line(
	    sock, "socket", {expect("ENTER")},
	    sock.door_argv({"s"}, "Ann", with(ANSI, {"--io", "socket:{fd}", "--idle", "1"})));
	ASSERT_EQ(l.rig_status, 0) << l.error;
	EXPECT_EQ(l.status, 0);
	std::string tail = "\n\r\n\rNo key for too long: the door ends now.\n\r\x1b[0m";
	ASSERT_GE(l.data.size(), tail.size());
	EXPECT_EQ(show(l.data.substr(l.data.size() - tail.size())), show(tail));
	std::vector<std::string> t = socket_log(sock);
	ASSERT_FALSE(t.empty());
	EXPECT_EQ(t.back(), "Caller idle too long, run ended.");
}

// connect: the door dials the BBS's port; the BBS owns telnet there, so the
// bytes on the line are exactly those a pipe carries.
TEST(ConnectLine, JoinOverTheBbsPort)
{
	System pipes, sock;
	th::Run ref = pipes.door({"j"}, "B\r", "Ann", ANSI);
	Line l =
	    on_line(sock, "connect", {expect(RACE_PROMPT), send("B"), expect("ENTER"), send("\r")},
	            sock.door_argv({"j"}, "Ann", with(ANSI, {"--io", "connect:127.0.0.1:{port}"})));
	ASSERT_EQ(l.rig_status, 0) << l.error;
	EXPECT_EQ(l.status, 0) << l.err;
	EXPECT_TRUE(same_bytes(l.wire, ref.out));
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"),
	                       th::read_file(pipes.game + "/player.dat")));
	std::vector<std::string> t = log_texts(sock.log_path());
	ASSERT_FALSE(t.empty());
	EXPECT_EQ(t.front().rfind("Caller's line: connected to 127.0.0.1 port ", 0), 0u) << t[0];
	t.front() = "Caller's line: X";
	EXPECT_EQ(t, framed("X", log_texts(pipes.log_path())));
}

// A connect-back run that ends with input it never read (keys typed ahead)
// still delivers all of its output: the door closes its sending side first
// and drains, so the BBS sees an orderly end rather than a reset.
TEST(ConnectLine, KeysTypedAheadDoNotCostTheLastOutput)
{
	System pipes, sock;
	th::Run ref = pipes.door({"j"}, "B\r", "Ann", ANSI);
	Line l =
	    on_line(sock, "connect", {expect(RACE_PROMPT), send("B\rtyped ahead, never read")},
	            sock.door_argv({"j"}, "Ann", with(ANSI, {"--io", "connect:127.0.0.1:{port}"})));
	ASSERT_EQ(l.rig_status, 0) << l.error;
	EXPECT_EQ(l.status, 0) << l.err;
	EXPECT_TRUE(same_bytes(l.wire, ref.out));
}

// Lines the door cannot run on: each is refused before the door starts,
// with exit status 2, a message on standard error (and in the log for a
// line that was asked for but is not there), and no record file made.
TEST(LineRefused, ClearMessagesAndStatus2)
{
	System s;
	// A port that is bound but not listening refuses at once.
	int closed = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(closed, 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(closed, (struct sockaddr *)&a, sizeof a), 0);
	socklen_t len = sizeof a;
	ASSERT_EQ(getsockname(closed, (struct sockaddr *)&a, &len), 0);
	std::string port = std::to_string(ntohs(a.sin_port));

	std::string drop = s.root / "DOOR32.SYS";
	std::vector<std::string> from_drop = {th::zentara_exe(), "--system-dir", s.sys,
	                                      "--dropfile",      drop,           "j"};
	auto door32 = [&](const std::string &type, const std::string &handle) {
		return type + "\r\n" + handle +
		       "\r\n38400\r\nSome BBS\r\n1\r\nReal Name\r\nAnn\r\n100\r\n60\r\n1\r\n1\r\n";
	};
	const std::string help = "\nTry 'zentara --help'.\n";
	struct Case {
		std::vector<std::string> argv;
		std::string drop_file; // written first when not empty
		std::string err;
		bool logged;
	} cases[] = {
	    {s.door_argv({"j"}, "Ann", {"--io", "connect:127.0.0.1:" + port}), "",
	     "zentara: --io connect:127.0.0.1:" + port + ": cannot connect: Connection refused\n",
	     true},
	    {s.door_argv({"j"}, "Ann", {"--io", "socket:0"}), "",
	     "zentara: --io socket:0: descriptor 0 is not a socket\n", true},
	    {s.door_argv({"j"}, "Ann", {"--io", "socket:900"}), "",
	     "zentara: --io socket:900: descriptor 900 is not open\n", true},
	    {from_drop, door32("2", "0"),
	     "zentara: " + drop + " line 2: descriptor 0 is not a socket\n", true},
	    {from_drop, door32("1", "0"),
	     "zentara: " + drop +
	         " line 1: comm type 1 (a serial line) is not supported; the door runs on a "
	         "telnet socket (comm type 2) or locally (0)" +
	         help,
	     false},
	    {from_drop, door32("2", "COM1"),
	     "zentara: " + drop + " line 2: comm type 2 needs the socket's handle, a number" + help,
	     false},
	    {from_drop, door32("telnet", "5"),
	     "zentara: " + drop + " line 1: the comm type is not 0, 1 or 2" + help, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.err);
		unlink(s.log_path().c_str());
		if (!c.drop_file.empty())
			th::write_file(drop, c.drop_file);
		th::Run r = th::run(c.argv, s.root.path, "B\r");
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(entries(s.game), std::vector<std::string>{});
		std::string why = c.err.substr(9, c.err.size() - 10);
		EXPECT_EQ(log_texts(s.log_path()),
		          c.logged
		              ? std::vector<std::string>{"Cannot open the caller's line: " + why}
		              : std::vector<std::string>{});
	}
	close(closed);

	// An explicit --io wins over the drop file's comm type.
	th::write_file(drop, door32("2", "0"));
	th::Run r = th::run({th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys,
	                     "--dropfile", drop, "--io", "stdio", "x"},
	                    s.root.path, "");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(show(r.out), show(TITLE + CREDIT + MAKING_GAME + MAKING_PLAYERS));
}

// A missing name in the drop file is told with the file and the line.
TEST(LineRefused, EmptyNameInTheDropFileNamesFileAndLine)
{
	System s;
	std::string drop = s.root / "DOOR32.SYS";
	th::write_file(drop, "0\r\n0\r\n38400\r\nSome BBS\r\n1\r\n\r\n\r\n100\r\n60\r\n1\r\n1\r\n");
	th::Run r = th::run({th::zentara_exe(), "--system-dir", s.sys, "--dropfile", drop, "j"},
	                    s.root.path);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "zentara: " + drop +
	                     " line 6: the caller's name is empty (DOOR32.SYS gives it on line 7 "
	                     "or, when that is empty, line 6)\nTry 'zentara --help'.\n");
	th::write_file(
	    drop, "0\r\n0\r\n38400\r\nSome BBS\r\n1\r\nReal\r\nA\x1b[5mnn\r\n100\r\n60\r\n1\r\n");
	r = th::run({th::zentara_exe(), "--system-dir", s.sys, "--dropfile", drop, "j"},
	            s.root.path);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "zentara: " + drop +
	                     " line 7: the caller's name \"A\\x1b[5mnn\" holds a control byte "
	                     "(\\x1b)\nTry 'zentara --help'.\n");
	EXPECT_EQ(entries(s.game), std::vector<std::string>{});
}

namespace
{

void pause_briefly()
{
	struct timespec ts = {0, 50 * 1000 * 1000};
	nanosleep(&ts, nullptr);
}

// Runs argv in the background; its pid.
pid_t start(const std::vector<std::string> &argv, const std::string &cwd)
{
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		th::exec_child(argv, cwd, {});
	}
	return pid;
}

} // namespace

namespace
{

// What a terminal of the given width shows for bytes that hold no escape
// sequence, one string a row with its trailing blanks cut: CR goes to the
// first column, LF one row down in the same column (as on an NVT), a row
// that is full goes on in the next one, and other control bytes (the bell)
// show nothing.
std::vector<std::string> render(const std::string &bytes, size_t width)
{
	std::vector<std::string> rows(1);
	size_t row = 0, col = 0;
	for (char c : bytes) {
		if (c == '\r') {
			col = 0;
		} else if (c == '\n') {
			row++;
		} else if ((unsigned char)c >= 0x20) {
			if (col == width) {
				row++;
				col = 0;
			}
			if (rows.size() <= row)
				rows.resize(row + 1);
			if (rows[row].size() <= col)
				rows[row].resize(col + 1, ' ');
			rows[row][col++] = c;
		}
		if (rows.size() <= row)
			rows.resize(row + 1);
	}
	for (auto &r : rows)
		r.erase(r.find_last_not_of(' ') + 1);
	while (!rows.empty() && rows.back().empty())
		rows.pop_back();
	return rows;
}

// The rows of a screen as tmux prints them, cut the same way.
std::vector<std::string> rows_of(const std::string &text)
{
	std::vector<std::string> rows;
	size_t at = 0;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		std::string r = text.substr(at, end - at);
		r.erase(r.find_last_not_of(' ') + 1);
		rows.push_back(r);
		at = end + 1;
	}
	while (!rows.empty() && rows.back().empty())
		rows.pop_back();
	return rows;
}

// What the telnet program prints itself before the door's first byte.
const char TELNET_BANNER[] =
    "Trying 127.0.0.1...\r\nConnected to 127.0.0.1.\r\nEscape character is '^]'.\r\n";
const size_t SCREEN_WIDTH = 100;

// The system's telnet program in a terminal (tmux) as the caller, the rig
// as the BBS that negotiated the session before it handed the socket over
// to the door (door_args behind --io socket:{fd}). Every wait is for text
// on the screen or a file from the rig, with a generous limit.
class TelnetCaller
{
      public:
	TelnetCaller(const System &s, const std::vector<std::string> &door_args) : sys(s)
	{
		out = s.root / "rig";
		tsock = s.root / "tmux.sock";
		th::make_dir(out);
		std::vector<std::string> argv = {PYTHON_EXE, "-W",     "ignore", RIG_PY,
		                                 out,        "listen", "-",      "--"};
		argv.insert(argv.end(), door_args.begin(), door_args.end());
		rig = start(argv, s.root.path);
		if (rig <= 0) {
			error = "the rig did not start";
			return;
		}
		if (!wait_for_file("port")) {
			error = "the rig wrote no port";
			return;
		}
		std::string port = th::read_file(out + "/port");
		port.erase(port.find('\n'));
		if (tmux({"new-session", "-d", "-s", "caller", "-x", std::to_string(SCREEN_WIDTH),
		          "-y", "40",
		          std::string(TELNET_EXE) + " 127.0.0.1 " + port + "; exec sleep 600"})
		        .status != 0)
			error = "tmux did not start";
	}
	~TelnetCaller()
	{
		tmux({"kill-server"});
		if (rig > 0) {
			if (!th::exists(out + "/status"))
				kill(rig, SIGTERM);
			int st;
			waitpid(rig, &st, 0);
		}
	}
	TelnetCaller(const TelnetCaller &) = delete;
	TelnetCaller &operator=(const TelnetCaller &) = delete;

	std::string screen()
	{
		return tmux({"capture-pane", "-p", "-S", "-", "-t", "caller:"}).out;
	}
	// Waits until the screen shows text.
	bool shows(const std::string &text)
	{
		for (int i = 0; i < 1200; i++) {
			if (screen().find(text) != std::string::npos)
				return true;
			pause_briefly();
		}
		return false;
	}
	void keys(const std::vector<std::string> &k)
	{
		std::vector<std::string> args = {"send-keys", "-t", "caller:"};
		args.insert(args.end(), k.begin(), k.end());
		tmux(args);
	}
	// The caller leaves through the telnet program's own command prompt.
	bool quit()
	{
		keys({"C-]"});
		if (!shows("telnet>"))
			return false;
		keys({"quit", "Enter"});
		return true;
	}
	// Waits for the end of the run: the door's exit status as the rig wrote
	// it, or the rig's complaint.
	std::string status()
	{
		if (!wait_for_file("status"))
			return th::exists(out + "/error") ? th::read_file(out + "/error")
			                                  : "the run did not end";
		return th::read_file(out + "/status");
	}

	std::string error; // why the caller could not be set up

      private:
	bool wait_for_file(const char *name)
	{
		for (int i = 0; i < 2400 && !th::exists(out + "/" + name); i++)
			pause_briefly();
		return th::exists(out + "/" + name);
	}
	th::Run tmux(std::vector<std::string> args)
	{
		args.insert(args.begin(), {TMUX_EXE, "-S", tsock, "-f", "/dev/null"});
		return th::run(args, sys.root.path, "", {"TERM=xterm"}, 60);
	}

	const System &sys;
	std::string out, tsock;
	pid_t rig = -1;
};

std::vector<std::string> telnet_door(const System &s, const std::string &action,
                                     const std::string &user)
{
	return s.door_argv({action}, user, {"--colour", "plain", "--io", "socket:{fd}"});
}

bool have_telnet_program()
{
	return access(TMUX_EXE, X_OK) == 0 && access(TELNET_EXE, X_OK) == 0;
}

} // namespace

// A join typed key by key from the telnet program: the screen is the one
// the bytes of a pipe run draw, and the records are those it saves.
TEST(TelnetProgram, JoinFromARealTelnetClient)
{
	if (!have_telnet_program())
		GTEST_SKIP() << "tmux or telnet is not installed";
	System pipes, sock;
	th::Run ref = pipes.door({"j"}, "B\r", "Ann", {"--colour", "plain"});
	ASSERT_EQ(ref.status, 0) << ref.err;
	const std::string enter_prompt = "Press ENTER to continue";
	size_t at_enter = ref.out.find(enter_prompt);
	ASSERT_NE(at_enter, std::string::npos) << show(ref.out);
	TelnetCaller caller(sock, telnet_door(sock, "j", "Ann"));
	ASSERT_EQ(caller.error, "");
	EXPECT_TRUE(caller.shows("Choose a race (ABCDEFGHIJK) :"));
	caller.keys({"x", "B"});
	EXPECT_TRUE(caller.shows(enter_prompt));
	std::string shown = caller.screen();
	EXPECT_NE(shown.find("You are now playing as 'The Lizards'."), std::string::npos) << shown;
	EXPECT_EQ(shown.find("xB"), std::string::npos) << "keys were echoed: " << shown;
	EXPECT_EQ(rows_of(shown),
	          render(TELNET_BANNER + ref.out.substr(0, at_enter + enter_prompt.size()),
	                 SCREEN_WIDTH));
	caller.keys({"Enter"});
	EXPECT_EQ(caller.status(), "0\n");
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"),
	                       th::read_file(pipes.game + "/player.dat")));
	std::vector<std::string> t = socket_log(sock);
	EXPECT_EQ(t, framed("socket N, telnet on", log_texts(pipes.log_path())));
}

// The standings from the telnet program, in a game with holders and
// counters: the whole screen, to the telnet program's own line after the
// door ended, is the one the bytes of a pipe run draw, and no record
// changes.
TEST(TelnetProgram, StandingsFromARealTelnetClient)
{
	if (!have_telnet_program())
		GTEST_SKIP() << "tmux or telnet is not installed";
	System pipes, sock;
	for (const System *sys : {&pipes, &sock}) {
		th::Slot kim, lee;
		kim.name = "Kim";
		kim.rst_count = 4;
		kim.trn_count = 3;
		lee.name = "Lee";
		lee.rst_count = 12;
		lee.trn_count = 11;
		lee.lost_turns = 2;
		th::write_file(sys->game + "/game.dat", th::game_bytes(2, 1, 3));
		th::write_file(sys->game + "/player.dat",
		               th::slots_bytes({th::Slot{}, th::Slot{}, kim, th::Slot{}, lee}));
	}
	std::string records = th::read_file(sock.game + "/player.dat");
	th::Run ref = pipes.door({"l"}, "\r", "Ann", {"--colour", "plain"});
	ASSERT_EQ(ref.status, 0) << ref.err;
	ASSERT_NE(ref.out.find("Lee"), std::string::npos) << show(ref.out);
	TelnetCaller caller(sock, telnet_door(sock, "l", "Ann"));
	ASSERT_EQ(caller.error, "");
	ASSERT_TRUE(caller.shows("Press ENTER to continue")) << caller.screen();
	caller.keys({"Enter"});
	const char closed[] = "Connection closed by foreign host.";
	EXPECT_EQ(caller.status(), "0\n");
	EXPECT_TRUE(caller.shows(closed)) << caller.screen();
	EXPECT_EQ(rows_of(caller.screen()),
	          render(TELNET_BANNER + ref.out + closed + "\r\n", SCREEN_WIDTH));
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"), records));
	EXPECT_TRUE(same_bytes(th::read_file(pipes.game + "/player.dat"), records));
	EXPECT_EQ(socket_log(sock), framed("socket N, telnet on", log_texts(pipes.log_path())));
}

// The telnet program's own "send ip" at the standings' Enter prompt (what
// its Ctrl-C sends with local characters on): the run ends as on Ctrl-C,
// the log says so, no record changes and the status is 0.
TEST(TelnetProgram, SendIpEndsTheRunAsCtrlC)
{
	if (!have_telnet_program())
		GTEST_SKIP() << "tmux or telnet is not installed";
	System pipes, sock;
	kim_game(pipes);
	kim_game(sock);
	std::string records = th::read_file(sock.game + "/player.dat");
	th::Run ref = pipes.door({"l"}, "\x03", "Ann", {"--colour", "plain"});
	ASSERT_EQ(ref.status, 0) << ref.err;
	TelnetCaller caller(sock, telnet_door(sock, "l", "Ann"));
	ASSERT_EQ(caller.error, "");
	ASSERT_TRUE(caller.shows("Press ENTER to continue")) << caller.screen();
	caller.keys({"C-]"});
	ASSERT_TRUE(caller.shows("telnet>")) << caller.screen();
	caller.keys({"send ip", "Enter"});
	EXPECT_EQ(caller.status(), "0\n");
	EXPECT_TRUE(caller.shows("Connection closed by foreign host.")) << caller.screen();
	EXPECT_TRUE(same_bytes(th::read_file(sock.game + "/player.dat"), records));
	std::vector<std::string> want = log_texts(pipes.log_path());
	ASSERT_FALSE(want.empty());
	EXPECT_EQ(want.back(), "Caller pressed Ctrl-C: run ended, nothing more saved.");
	want.insert(want.begin(), "Caller's line: socket N, telnet on");
	EXPECT_EQ(socket_log(sock), want);
}

// The caller quits the telnet program at each key wait: the door logs the
// end of input, keeps what it had saved (the join before its Enter
// prompt) and nothing more, and exits 0.
TEST(TelnetProgram, QuitTheClientAtEachWait)
{
	if (!have_telnet_program())
		GTEST_SKIP() << "tmux or telnet is not installed";
	struct Case {
		const char *what, *action, *user, *prompt, *key;
		bool joined; // the join was saved before the wait
	} cases[] = {
	    {"at the race list", "j", "Ann", "Choose a race (ABDEFGHIJK) :", "", false},
	    {"at the resign question", "r", "Kim", "(y/n)", "", false},
	    {"at the Enter prompt", "j", "Ann", "Press ENTER to continue", "B", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		System pipes, sock;
		kim_game(pipes);
		kim_game(sock);
		// Over pipes: the same keys, then the end of input at the same wait.
		th::Run ref = pipes.door({c.action}, c.key, c.user, {"--colour", "plain"});
		TelnetCaller caller(sock, telnet_door(sock, c.action, c.user));
		ASSERT_EQ(caller.error, "");
		if (*c.key) {
			ASSERT_TRUE(caller.shows("Choose a race (ABDEFGHIJK) :"))
			    << caller.screen();
			caller.keys({c.key});
		}
		ASSERT_TRUE(caller.shows(c.prompt)) << caller.screen();
		ASSERT_TRUE(caller.quit()) << caller.screen();
		EXPECT_EQ(caller.status(), "0\n");
		expect_roster_as_pipes(sock, pipes, c.joined);
		EXPECT_FALSE(th::exists(sock.game + "/quit.dat"));
		std::vector<std::string> want = log_texts(pipes.log_path());
		ASSERT_FALSE(want.empty());
		EXPECT_EQ(want.back(), "Caller lost: end of input.");
		want.insert(want.begin(), "Caller's line: socket N, telnet on");
		EXPECT_EQ(socket_log(sock), want);
	}
}

// The texts whose lines end in a bare line feed (the notes of a join in a
// game not started yet, the standings' footnote) start at the left edge of
// the telnet program's screen: each line feed reached it as CR LF.
TEST(TelnetProgram, NoLineStartsWhereTheLastOneEnded)
{
	if (!have_telnet_program())
		GTEST_SKIP() << "tmux or telnet is not installed";
	struct Case {
		const char *what, *action, *key;
		std::vector<std::string> rows; // each a whole row of the screen
	} cases[] = {
	    {"the join notes",
	     "j",
	     "B",
	     {"This game has not started yet.",
	      "Please be sure to upload your TRN before the first run of the HOST program,",
	      "otherwise your race will become available to another user."}},
	    {"the standings' footnote",
	     "l",
	     "",
	     {"Note: RST's = Number of RST downloaded.",
	      "      TRN's = Number of TRN's uploaded."}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		System sock;
		kim_game(sock);
		TelnetCaller caller(sock, telnet_door(sock, c.action, "Ann"));
		ASSERT_EQ(caller.error, "");
		if (*c.key) {
			ASSERT_TRUE(caller.shows("Choose a race (ABDEFGHIJK) :"))
			    << caller.screen();
			caller.keys({c.key});
		}
		ASSERT_TRUE(caller.shows("Press ENTER to continue")) << caller.screen();
		std::vector<std::string> rows = rows_of(caller.screen());
		for (const auto &want : c.rows)
			EXPECT_NE(std::find(rows.begin(), rows.end(), want), rows.end())
			    << want << "\n"
			    << caller.screen();
		caller.keys({"Enter"});
		EXPECT_EQ(caller.status(), "0\n");
	}
}
