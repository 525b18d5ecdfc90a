// File transfers over the caller's line with protocol programs: the real
// zentara program on one end of a line, lrzsz's rz and sz as the caller on
// the other. The line is a socket pair on the door's standard input and
// output, a loopback TCP socket handed over as --io socket:FD with telnet
// off, and the same with telnet on, where Python's telnet client plays the
// caller's terminal. Files must arrive byte for byte; cancels, hang-ups
// and stalls must end the transfer with nothing half kept.
#include "transfer_rig.h"

namespace
{

class Transfer : public ::testing::TestWithParam<Line>
{
};

TEST_P(Transfer, DownloadArrivesByteForByte)
{
	for (const auto &c : contents()) {
		SCOPED_TRACE(c.what);
		Bbs b;
		th::write_file(b.rst(), c.bytes);
		Outcome o = b.door(GetParam(), "d", RECEIVE);
		EXPECT_EQ(o.door, 0) << o.door_err;
		EXPECT_EQ(o.program, 0);
		// ZMODEM passes a telnet line only in BINARY.
		EXPECT_EQ(o.binary, GetParam() == Line::TELNET);
		ASSERT_TRUE(th::exists(b.caller + "/player1.rst"));
		EXPECT_TRUE(bbs::same_bytes(th::read_file(b.caller + "/player1.rst"), c.bytes));
		std::string size = std::to_string(c.bytes.size());
		EXPECT_TRUE(has(o.transcript,
		                "\n\rSending player1.rst (" + size + " bytes) by ZMODEM.\n\r"));
		EXPECT_TRUE(has(o.transcript, "\n\rplayer1.rst was sent.\n\r"));
		EXPECT_TRUE(has(b.log(), "Send done: " + b.rst() + ", " + size + " bytes\n"));
		EXPECT_EQ(o.door_out, "");
	}
}

TEST_P(Transfer, UploadArrivesByteForByte)
{
	for (const auto &c : contents()) {
		SCOPED_TRACE(c.what);
		Bbs b;
		std::string turn = "ORDERS" + TS + c.bytes;
		th::write_file(b.caller + "/player1.trn", turn);
		Outcome o = b.door(GetParam(), "u", send_file("player1.trn"));
		EXPECT_EQ(o.door, 0) << o.door_err;
		EXPECT_EQ(o.program, 0);
		// ZMODEM passes a telnet line only in BINARY.
		EXPECT_EQ(o.binary, GetParam() == Line::TELNET);
		ASSERT_TRUE(th::exists(b.game + "/player1.trn"));
		EXPECT_TRUE(bbs::same_bytes(th::read_file(b.game + "/player1.trn"), turn));
		std::string size = std::to_string(turn.size());
		EXPECT_TRUE(has(o.transcript, "\n\rReady to receive player1.trn.\n\r"));
		EXPECT_TRUE(
		    has(o.transcript, "\n\rReceived player1.trn (" + size + " bytes).\n\r"));
		EXPECT_TRUE(has(o.transcript, RECEIVED_OK));
		EXPECT_TRUE(has(b.log(), "Receive done: player1.trn, " + size + " bytes, into " +
		                             b.up + "\n"));
		upload_dir_empty(b);
	}
}

TEST_P(Transfer, EmptyFilesArrive)
{
	{
		Bbs b;
		th::write_file(b.rst(), "");
		Outcome o = b.door(GetParam(), "d", RECEIVE);
		EXPECT_EQ(o.door, 0) << o.door_err;
		ASSERT_TRUE(th::exists(b.caller + "/player1.rst"));
		EXPECT_EQ(th::read_file(b.caller + "/player1.rst"), "");
		EXPECT_TRUE(has(b.log(), "Send done: " + b.rst() + ", 0 bytes\n"));
	}
	{
		// An empty turn file holds no timestamp: it arrives, and is stale.
		Bbs b;
		th::write_file(b.caller + "/player1.trn", "");
		Outcome o = b.door(GetParam(), "u", send_file("player1.trn"));
		EXPECT_EQ(o.door, 0) << o.door_err;
		EXPECT_TRUE(
		    has(b.log(), "Receive done: player1.trn, 0 bytes, into " + b.up + "\n"));
		EXPECT_TRUE(has(b.log(), "Uploaded TRN is STALE!\n"));
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		upload_dir_empty(b);
	}
}

INSTANTIATE_TEST_SUITE_P(Lines, Transfer,
                         ::testing::Values(Line::STDIO, Line::SOCKET, Line::TELNET, Line::CONNECT),
                         [](const auto &info) { return std::string(line_name(info.param)); });

// What arrives under which name, over the socket pair and over telnet.
TEST(ReceivedNames, OnlyTheExpectedNameIsKept)
{
	const std::string turn = "ORDERS" + TS + "orders\r\n";
	struct Case {
		const char *what;
		std::vector<std::string> sent; // the caller's files, all holding turn
		std::string waiting;           // a file waiting in the upload directory
		bool kept;
		std::string log, shown;
	} cases[] = {
	    {"the expected name",
	     {"player1.trn"},
	     "",
	     true,
	     "Receive done: player1.trn, 32 bytes",
	     "Received player1.trn (32 bytes)."},
	    {"the name in upper case",
	     {"PLAYER1.TRN"},
	     "",
	     true,
	     "Receive done: player1.trn, 32 bytes, into UP, sent as PLAYER1.TRN",
	     "Received player1.trn (32 bytes)."},
	    {"a wrong name",
	     {"player2.trn"},
	     "",
	     false,
	     "Receive failed: the caller sent player2.trn, not player1.trn; it was not kept",
	     "You sent player2.trn, but the file must be named player1.trn: it was not kept."},
	    {"the turn file and another",
	     {"player1.trn", "extra.bin"},
	     "",
	     true,
	     "Receive: 1 other files that came along were removed, extra.bin first",
	     "Received player1.trn (32 bytes)."},
	    {"over a stale file waiting",
	     {"player1.trn"},
	     "ORDERS" + TS + "old orders",
	     true,
	     "Receive done: player1.trn, 32 bytes",
	     "Received player1.trn (32 bytes)."},
	};
	for (Line line : {Line::STDIO, Line::TELNET})
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(line_name(line)) + ": " + c.what);
			Bbs b;
			for (const auto &name : c.sent)
				th::write_file(b.caller + "/" + name, turn);
			if (!c.waiting.empty())
				th::write_file(b.up + "/player1.trn", c.waiting);
			Caller caller = send_file("");
			caller.program.pop_back();
			caller.program.insert(caller.program.end(), c.sent.begin(), c.sent.end());
			Outcome o = b.door(line, "u", caller);
			EXPECT_EQ(o.door, 0) << o.door_err;
			std::string log = c.log;
			if (log.find("UP") != std::string::npos)
				log.replace(log.find("UP"), 2, b.up);
			EXPECT_TRUE(has(b.log(), log)) << b.log();
			EXPECT_TRUE(has(o.transcript, "\n\r" + c.shown + "\n\r"));
			if (c.kept) {
				EXPECT_EQ(th::read_file(b.game + "/player1.trn"), turn);
				EXPECT_TRUE(has(o.transcript, RECEIVED_OK));
			} else {
				EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
				EXPECT_TRUE(has(o.transcript, NOT_FOUND));
			}
			upload_dir_empty(b);
		}
}

// A file already waiting still counts when the transfer brings nothing, as
// with the door's local copy.
TEST(ReceivedNames, WaitingFileCountsWhenNothingArrives)
{
	Bbs b;
	const std::string waiting = "ORDERS" + TS + "waiting orders";
	th::write_file(b.up + "/player1.trn", waiting);
	th::write_file(b.caller + "/player1.trn", "ORDERS" + TS + mebibyte());
	Caller c = send_file("player1.trn");
	c.fault = Fault::CANCEL;
	Outcome o = b.door(Line::STDIO, "u", c);
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_EQ(th::read_file(b.game + "/player1.trn"), waiting);
	upload_dir_empty(b);
}

// The settings of the terminal at path, as `stty -a` shows them.
std::string stty_of(const std::string &path)
{
	th::Run r = th::run({"/bin/stty", "-a", "-F", path});
	if (r.status != 0)
		throw std::runtime_error("stty -a -F " + path + ": " + r.err);
	return r.out;
}

// A transfer on a terminal line, with lrzsz as the caller on the other
// side of a pseudo-terminal: the terminal's settings after the door are
// those before it, and while the door waits for a key after the transfer
// (done or failed) they are those of its key wait before any transfer,
// not the transfer's own. The settings are read with stty at four points:
// by the shell before and after the door, and by the test while the door
// waits (first at the question before a first download, then at the
// Enter prompt after the transfer).
TEST(TerminalLine, SettingsAsBeforeAfterTheTransfer)
{
	const std::string file = every_byte() + contents()[3].bytes; // XON and XOFF too
	struct Case {
		const char *what;
		bool download;
		Fault fault;
		bool done;
		bool waits_after; // the door waits for Enter after the transfer
	} cases[] = {
	    {"a first download", true, Fault::NONE, true, false}, // the run ends there
	    {"an upload", false, Fault::NONE, true, true},
	    {"a cancelled download", true, Fault::CANCEL, false, true},
	    {"an upload that stalls", false, Fault::SILENT, false, true},
	};
	std::string door_wait; // the key wait before any transfer, from the first case
	std::string cooked;    // the settings before the first door
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Bbs b;
		std::string turn = "ORDERS" + TS + file;
		th::write_file(b.rst(), c.fault == Fault::NONE ? file : mebibyte());
		th::write_file(b.caller + "/player1.trn",
		               c.fault == Fault::NONE ? turn : turn + mebibyte());
		if (c.download) {
			// Bob's first download: the door asks before it sends.
			th::Slot bob;
			bob.name = "Bob";
			bob.autoplay = 0;
			th::write_file(b.game + "/player.dat", th::slots_bytes({bob}));
		}
		Caller caller = c.download ? RECEIVE : send_file("player1.trn");
		caller.fault = c.fault;
		std::string at_question, at_prompt;
		caller.watch = [&](const Outcome &o, std::string *to_door) {
			size_t start = o.transcript.find(START);
			if (at_question.empty() && start == std::string::npos &&
			    has(o.transcript, "receive this RST? (y/n) :")) {
				at_question = stty_of(o.tty);
				*to_door += "y";
			}
			if (at_prompt.empty() && start != std::string::npos &&
			    o.transcript.find(PROMPT, start) != std::string::npos)
				at_prompt = stty_of(o.tty);
		};
		std::vector<std::string> options;
		if (c.fault == Fault::SILENT)
			options = {"--transfer-idle", "1"};
		Outcome o = b.door(Line::PTY, c.download ? "d" : "u", caller, options);
		EXPECT_EQ(o.door, 0) << o.door_err;
		if (c.done) {
			EXPECT_EQ(o.program, 0);
			if (c.download)
				EXPECT_TRUE(bbs::same_bytes(
				    th::read_file(b.caller + "/player1.rst"), file));
			else
				EXPECT_TRUE(
				    bbs::same_bytes(th::read_file(b.game + "/player1.trn"), turn));
		} else {
			EXPECT_TRUE(has(b.log(), c.download ? "Send failed: " : "Receive failed: "))
			    << b.log();
			EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		}
		std::string before = th::read_file(b.root / "before.stty");
		std::string after = th::read_file(b.root / "after.stty");
		EXPECT_EQ(after, before);
		if (cooked.empty())
			cooked = before;
		EXPECT_EQ(before, cooked) << "a fresh terminal differs from the first";
		// The door's key wait is not the terminal as it found it.
		EXPECT_TRUE(has(before, " icanon ") && has(before, " echo ")) << before;
		if (c.download) {
			ASSERT_FALSE(at_question.empty()) << "the door did not ask";
			if (door_wait.empty())
				door_wait = at_question;
			EXPECT_EQ(at_question, door_wait);
		}
		EXPECT_TRUE(has(door_wait, " -icanon ") && has(door_wait, " -echo ")) << door_wait;
		std::string end =
		    o.transcript.substr(o.transcript.size() > 300 ? o.transcript.size() - 300 : 0);
		EXPECT_EQ(at_prompt.empty(), !c.waits_after) << th::show(end);
		if (c.waits_after) {
			EXPECT_EQ(at_prompt, door_wait);
		}
		upload_dir_empty(b);
	}
}

// A door killed by SIGKILL in the middle of an upload leaves its private
// directory behind, with the partial file; the next upload removes that,
// and nothing that only looks like it.
TEST(Leftovers, NextUploadRemovesWhatAKilledDoorLeft)
{
	Bbs b;
	const std::string turn = "ORDERS" + TS + "orders\r\n";
	th::write_file(b.caller + "/player1.trn", turn);
	// The receiving program writes part of the file and kills the door.
	std::string killer = b.root / "killer.sh";
	th::write_file(killer, "#!/bin/sh\nprintf ORDERS > player1.trn\nexec kill -KILL $PPID\n");
	chmod(killer.c_str(), 0755);
	Outcome o =
	    b.door(Line::STDIO, "u", send_file("player1.trn"), {"--receive-command", killer});
	EXPECT_EQ(o.door, 128 + SIGKILL) << o.door_err;
	std::vector<std::string> left = bbs::entries(b.up);
	ASSERT_EQ(left.size(), 1u);
	ASSERT_EQ(left[0].compare(0, 17, ".zentara-receive-"), 0) << left[0];
	std::string leftover = b.up + "/" + left[0];
	EXPECT_EQ(th::read_file(leftover + "/player1.trn"), "ORDERS");

	// Beside it, things that are not to be touched.
	enum Kind { DIR, FILE, LINK };
	struct Other {
		const char *name;
		Kind kind;
		mode_t mode;
		bool old;
		bool locked; // by a door still at work (here: the test)
	} others[] = {
	    {".zentara-receive-fresh1", DIR, 0700, false, false}, // too new: maybe just made
	    {".zentara-receive-held12", DIR, 0700, true, true},
	    {".zentara-receive-abc12", DIR, 0700, true, false},   // five letters
	    {".zentara-receive-abc1234", DIR, 0700, true, false}, // seven
	    {".zentara-receive-ab_123", DIR, 0700, true, false},  // not a letter or digit
	    {"zentara-receive-abc123", DIR, 0700, true, false},   // no dot
	    {".zentara-receive-mode75", DIR, 0755, true, false},  // not the door's mode
	    {".zentara-receive-file12", FILE, 0700, true, false},
	    {".zentara-receive-link12", LINK, 0, true, false},
	};
	std::string outside = b.root / "outside";
	th::make_dir(outside);
	th::write_file(outside + "/keep", "kept");
	struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
	std::vector<int> locks;
	std::vector<std::string> want = {"player1.trn"};
	for (const auto &k : others) {
		std::string path = b.up + "/" + k.name;
		if (k.kind == DIR) {
			ASSERT_EQ(mkdir(path.c_str(), k.mode), 0) << path;
			ASSERT_EQ(chmod(path.c_str(), k.mode), 0);
			th::write_file(path + "/inside", "kept");
		} else if (k.kind == FILE) {
			th::write_file(path, "kept");
			ASSERT_EQ(chmod(path.c_str(), k.mode), 0);
		} else {
			ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
		}
		if (k.old) {
			ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW),
			          0);
		}
		if (k.locked) {
			int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
			locks.push_back(fd);
		}
		want.push_back(k.name);
	}
	ASSERT_EQ(utimensat(AT_FDCWD, leftover.c_str(), hour_ago, 0), 0);

	o = b.door(Line::STDIO, "u", send_file("player1.trn"));
	for (int fd : locks)
		close(fd);
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_EQ(th::read_file(b.game + "/player1.trn"), turn);
	EXPECT_TRUE(has(b.log(), "Receive: removed the private directories of 1 earlier uploads "
	                         "that did not end from " +
	                             b.up + ", " + left[0] + " first\n"))
	    << b.log();
	EXPECT_FALSE(th::exists(leftover));
	std::vector<std::string> now = bbs::entries(b.up);
	std::sort(now.begin(), now.end());
	std::sort(want.begin(), want.end());
	want.erase(std::find(want.begin(), want.end(), "player1.trn"));
	EXPECT_EQ(now, want);
	for (const auto &k : others) {
		if (k.kind == DIR) {
			EXPECT_EQ(th::read_file(b.up + "/" + k.name + "/inside"), "kept") << k.name;
		}
	}
	EXPECT_EQ(th::read_file(outside + "/keep"), "kept");
}

TEST(SendCommand, MissingResultFileStartsNoProgram)
{
	Bbs b;
	std::string marker = b.root / "started";
	Outcome o =
	    b.door(Line::STDIO, "d", RECEIVE, {"--send-command", "touch " + marker + " %f"});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_FALSE(th::exists(marker));
	EXPECT_TRUE(has(b.log(), "Send refused: " + b.rst() +
	                             ": No such file or directory; no transfer started\n"));
	EXPECT_TRUE(has(o.transcript, "\n\rplayer1.rst is not there to be sent.\n\r"));
	EXPECT_FALSE(has(o.transcript, START));
}

// The command's words: %f inside a word, blanks between words, and a
// program that cannot be started.
TEST(SendCommand, WordsAndFile)
{
	Bbs b;
	th::write_file(b.rst(), "result");
	std::string copy = b.root / "copy";
	// Blanks and tabs around and between words; %% is one '%'.
	Outcome o = b.door(Line::STDIO, "d", RECEIVE,
	                   {"--send-command", "  cp\t--no-clobber  %f   " + copy + "%%  "});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_EQ(th::read_file(copy + "%"), "result");
	EXPECT_TRUE(has(b.log(), "Send done: " + b.rst() + ", 6 bytes\n"));

	Bbs n;
	th::write_file(n.rst(), "result");
	// A program that is not there is found out before the caller is asked
	// anything or a transfer begins.
	o = n.door(Line::STDIO, "d", RECEIVE, {"--send-command", "no-such-program-here %f"});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(has(n.log(), "File transfers are not available: --send-command "
	                         "no-such-program-here: not found on the search path (PATH)"))
	    << n.log();
	EXPECT_FALSE(has(n.log(), "Send started"));
	EXPECT_TRUE(has(o.transcript, "File transfers are not available right now. The sysop has "
	                              "been told."));
}

// The caller is told ZMODEM only when the command runs lrzsz with ZMODEM
// asked for, as the defaults do; another command gets lines that name no
// protocol. The programs here are stand-ins under lrzsz's names that move
// nothing, so only the lines are looked at.
TEST(SendCommand, ProtocolNamedOnlyForZmodem)
{
	struct Case {
		const char *program; // a stand-in by this name in bin/
		const char *words;
		bool download;
		bool zmodem;
	} cases[] = {
	    {"sz", " --zmodem --binary %f", true, true},
	    {"sz", " -Z %f", true, true},
	    {"lsz", " --zmodem %f", true, true},
	    {"sz", " --binary %f", true, false}, // ZMODEM not asked for
	    {"sz", " --zmodem --xmodem %f", true, false},
	    {"sz", " -X %f", true, false},
	    {"sz", " --ymodem %f", true, false},
	    {"ksend", " --zmodem %f", true, false}, // not lrzsz
	    {"rz", " --zmodem --binary", false, true},
	    {"lrz", " -Z", false, true},
	    {"rz", " --xmodem %f", false, false},
	    {"rx", " %f", false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.program) + c.words);
		Bbs b;
		th::write_file(b.rst(), "result");
		std::string bin = b.root / "bin";
		th::make_dir(bin);
		std::string program = bin + "/" + c.program;
		th::write_file(program, "#!/bin/sh\nexit 0\n");
		chmod(program.c_str(), 0755);
		Caller nothing = {{"true"}, "", c.download};
		Outcome o = b.door(
		    Line::STDIO, c.download ? "d" : "u", nothing,
		    {c.download ? "--send-command" : "--receive-command", program + c.words});
		EXPECT_EQ(o.door, 0) << o.door_err;
		std::string lines =
		    c.download ? c.zmodem
		                     ? "\n\rSending player1.rst (6 bytes) by ZMODEM.\n\r"
		                       "Start the ZMODEM download in your terminal now, if it does "
		                       "not start by itself.\n\r"
		                     : "\n\rSending player1.rst (6 bytes).\n\r"
		                       "Start the download in your terminal now, if it does not "
		                       "start by itself.\n\r"
		    : c.zmodem ? "\n\rReady to receive player1.trn.\n\r"
		                 "Start the ZMODEM upload of player1.trn in your terminal now.\n\r"
		               : "\n\rReady to receive player1.trn.\n\r"
		                 "Start the upload of player1.trn in your terminal now.\n\r";
		EXPECT_TRUE(has(o.transcript, lines)) << th::show(o.transcript);
		EXPECT_EQ(has(o.transcript, "ZMODEM"), c.zmodem);
	}
}

// The protocol program gets pipes, never the caller's socket.
TEST(SendCommand, ProgramNeverGetsTheSocket)
{
	Bbs b;
	th::write_file(b.rst(), "result");
	Outcome o =
	    b.door(Line::SOCKET, "d", RECEIVE, {"--send-command", "ls -l /proc/self/fd/ %f"});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(has(o.transcript, "pipe:")) << o.transcript;
	EXPECT_FALSE(has(o.transcript, "socket:")) << o.transcript;
}

// A stalled program's children end with it.
TEST(SendCommand, StallEndsTheProgramAndItsChildren)
{
	Bbs b;
	th::write_file(b.rst(), "result");
	std::string script = b.root / "hang.sh", pids = b.root / "pids";
	th::write_file(script, "#!/bin/sh\nsleep 1000 &\necho $! > " + pids + "\nsleep 1000\n");
	chmod(script.c_str(), 0755);
	Outcome o = b.door(Line::STDIO, "d", RECEIVE,
	                   {"--send-command", script + " %f", "--transfer-idle", "1"});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(has(b.log(), ": no byte moved for 1 seconds, " + script + " was ended\n"));
	pid_t child = atoi(th::read_file(pids).c_str());
	ASSERT_GT(child, 0);
	// Killed, it may linger as a zombie until init reaps it: wait for that.
	long long limit = now_ms() + LIMIT_MS;
	std::string stat = "/proc/" + std::to_string(child) + "/stat";
	for (;;) {
		std::ifstream f(stat);
		std::string pid, name, state;
		if (!(f >> pid >> name >> state) || state == "Z")
			break;
		ASSERT_LT(now_ms(), limit) << "the program's child still runs";
		struct timespec t = {0, 10000000};
		nanosleep(&t, nullptr);
	}
}

} // namespace
