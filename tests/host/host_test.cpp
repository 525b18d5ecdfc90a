// The local host: its command line, drop files, log, colour modes, keys,
// idle and lost callers, and names and settings handled as data.
#include "support/bbs.h"
#include "support/harness.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bbs;
using th::show;

namespace
{

// What a first start with a parameter shows.
std::string started()
{
	return TITLE + CREDIT + MAKING_GAME + MAKING_PLAYERS;
}

// A system directory in the current directory, so that a host that starts
// the door by mistake leaves files behind.
struct Cwd {
	th::TempDir dir;
	Cwd()
	{
		th::make_dir(dir / "pex");
		th::make_dir(dir / "game");
		th::write_file(dir / "pex/planets.ini", "GamePath=" + dir / "game" + "\n");
		th::write_file(dir / "config.pro", config_bytes(dir.path));
	}
	th::Run run(const std::vector<std::string> &args)
	{
		std::vector<std::string> argv{th::zentara_exe()};
		argv.insert(argv.end(), args.begin(), args.end());
		return th::run(argv, dir.path, "\r");
	}
	std::vector<std::string> files()
	{
		auto top = entries(dir.path);
		for (const auto &g : entries(dir / "game"))
			top.push_back("game/" + g);
		return top;
	}
};

std::string strip_colour(const std::string &raw)
{
	std::string s;
	for (unsigned char c : raw)
		if (!((c >= 0x01 && c <= 0x07) || c == 0x11))
			s += (char)c;
	return s;
}

} // namespace

TEST(HostCommandLine, HelpPrintsTheUsageAndRunsNothing)
{
	Cwd cwd;
	auto before = cwd.files();
	th::Run r = cwd.run({"--help"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out.rfind("Usage: zentara [OPTIONS] [--] [PARAM ...]\n", 0), 0u) << r.out;
	for (const char *opt : {"--user", "--dropfile", "--system-dir", "--log", "--colour",
	                        "--transfer-dir", "--idle", "--help"})
		EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(cwd.files(), before);
}

TEST(HostCommandLine, UsageErrorsGoToStderrWithStatus2AndRunNothing)
{
	std::vector<std::vector<std::string>> cases = {
	    {"--bogus", "--user", "Bob"},
	    {"--user", "Bob", "-x"},
	    {"--user"},
	    {"--user", "Bob", "--system-dir"},
	    {"--user", "Bob", "--log"},
	    {"--user", "Bob", "--colour"},
	    {"--user", "Bob", "--colour", "blue", "l"},
	    {"--user", "Bob", "--transfer-dir"},
	    {"--user", "Bob", "--idle"},
	    {"--user", "Bob", "--idle", "soon", "l"},
	    {"--dropfile"},
	    {"l"},                                              // no caller at all
	    {"--user", "", "l"},                                // an empty name
	    {"--user", std::string(36, 'n'), "l"},              // too long to store, not cut
	    {"--user", "No player yet", "l"},                   // the name that marks a free race
	    {"--user", "Bob\n2026-01-01 00:00:00 forged", "l"}, // a line end forges log lines
	    // Control bytes would be replayed to every caller who lists the races.
	    {"--user", "a\x01b", "l"},
	    {"--user", "\x1b[2J", "l"},
	    {"--user", "Bob\x7f", "l"},
	    {"--user", "Bob\tSmith", "l"},
	    {"--user", "   ", "l"}, // only blanks
	    {"--user", " ", "l"},
	};
	for (const auto &args : cases) {
		std::string line;
		for (const auto &a : args)
			line += "'" + a + "' ";
		SCOPED_TRACE(line);
		Cwd cwd;
		auto before = cwd.files();
		th::Run r = cwd.run(args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_NE(r.err, "");
		EXPECT_EQ(cwd.files(), before);
	}
}

// A path under dir of exactly length characters, in pieces a file system
// takes as names.
static std::string long_path(const std::string &dir, size_t length)
{
	std::string p = dir;
	while (p.size() < length)
		p += "/" + std::string(200, 'a');
	return p.substr(0, length);
}

// A value is taken up to the longest that fits where it is used, and one
// byte more is refused by the option's name, before anything is written;
// the default log in the system directory must fit as well.
TEST(HostCommandLine, OverlongValuesAreRefusedByName)
{
	struct Case {
		const char *option;
		size_t longest; // the longest value taken
	};
	const Case cases[] = {
	    {"--system-dir", 4095 - std::string("/zentara.log").size()},
	    {"--log", 4095},
	    {"--transfer-dir", 4095},
	    {"--send-command", 1023},
	    {"--receive-command", 1023},
	};
	for (const Case &c : cases) {
		for (size_t length : {c.longest, c.longest + 1, size_t{4096}}) {
			SCOPED_TRACE(std::string(c.option) + " of " + std::to_string(length));
			Cwd cwd;
			auto before = cwd.files();
			th::Run r = cwd.run(
			    {c.option, long_path(cwd.dir / "x", length), "--user", "Bob", "l"});
			std::string refused = std::string("zentara: ") + c.option +
			                      " is too long\nTry 'zentara --help'.\n";
			if (length == c.longest) {
				EXPECT_EQ(r.err.find(refused), std::string::npos) << r.err;
				continue;
			}
			EXPECT_EQ(r.status, 2);
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, refused);
			EXPECT_EQ(cwd.files(), before);
		}
	}
}

TEST(HostCommandLine, NameOf35CharactersIsStoredWhole)
{
	System s;
	std::string name = "Abcdefghij Klmnopqrst Uvwxyz 123456";
	ASSERT_EQ(name.size(), 35u);
	th::Run r = s.door({"j"}, "A\r", name);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(slot1_name(s), name);
}

TEST(HostCommandLine, DoubleDashEndsTheOptions)
{
	{
		System s;
		th::Run r = s.door({"--", "--help"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(started())); // a parameter, no action
		EXPECT_TRUE(same_bytes(th::read_file(s.game + "/player.dat"), th::slots_bytes({})));
	}
	{
		System s;
		th::Run r = s.door({"--", "s", "--user"}, "\r");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(started() + finished("Opcion no terminada.")));
	}
}

namespace
{

std::string lines(const std::vector<std::string> &ls, const std::string &eol)
{
	std::string s;
	for (const auto &l : ls)
		s += l + eol;
	return s;
}

std::vector<std::string> door32(const std::string &real, const std::string &alias)
{
	// Comm type 0: the caller is on the door's standard input and output.
	return {"0", "7", "38400", "Some BBS 1.0", "17", real, alias, "100", "60", "1", "1"};
}

std::vector<std::string> doorsys(const std::string &name, const std::string &alias)
{
	std::vector<std::string> l(52, "0");
	l[0] = "COM1:";
	l[1] = "38400";
	l[2] = "8";
	l[3] = "1";
	l[4] = "38400";
	l[5] = "Y";
	l[6] = "Y";
	l[7] = "Y";
	l[8] = "Y";
	l[9] = name;
	l[10] = "Springfield, XX";
	l[11] = "555-0100";
	l[12] = "555-0101";
	l[13] = "SECRET";
	l[14] = "100";
	l[19] = "GR";
	l[20] = "23";
	l[21] = "Y";
	l[35] = alias;
	return l;
}

} // namespace

TEST(HostDropFile, NameComesFromTheAliasOrTheRealName)
{
	struct Case {
		std::string file, content, name;
	} cases[] = {
	    {"DOOR32.SYS", lines(door32("Thomas Anderson", "Neo"), "\r\n"), "Neo"},
	    {"DOOR32.SYS", lines(door32("Thomas Anderson", "Neo"), "\n"), "Neo"},
	    {"DOOR32.SYS", lines(door32("Thomas Anderson", ""), "\r\n"), "Thomas Anderson"},
	    {"DOOR32.SYS", lines(door32("Thomas Anderson", ""), "\n"), "Thomas Anderson"},
	    {"DOOR.SYS", lines(doorsys("Jane Doe", "Trinity"), "\r\n"), "Trinity"},
	    {"DOOR.SYS", lines(doorsys("Jane Doe", "Trinity"), "\n"), "Trinity"},
	    {"DOOR.SYS", lines(doorsys("Jane Doe", ""), "\r\n"), "Jane Doe"},
	    {"DOOR.SYS", lines(doorsys("Jane Doe", ""), "\n"), "Jane Doe"},
	    // Told apart by content when the name says nothing.
	    {"caller.drop", lines(door32("Thomas Anderson", "Neo"), "\r\n"), "Neo"},
	    {"caller.drop", lines(doorsys("Jane Doe", "Trinity"), "\r\n"), "Trinity"},
	    {"node1.txt", lines(doorsys("Jane Doe", ""), "\n"), "Jane Doe"},
	    {"node1.txt", lines(door32("Thomas Anderson", ""), "\n"), "Thomas Anderson"},
	    // The longest name that fits.
	    {"DOOR32.SYS", lines(door32("x", std::string(35, 'a')), "\r\n"), std::string(35, 'a')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file + ": " + show(c.content.substr(0, 40)));
		System s;
		std::string drop = s.root / c.file;
		th::write_file(drop, c.content);
		th::Run r = th::run({th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys,
		                     "--dropfile", drop, "j"},
		                    s.root.path, "A\r");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(slot1_name(s), c.name);
	}
}

TEST(HostDropFile, UnusableDropFileIsRefused)
{
	struct Case {
		std::string what, file, content;
	} cases[] = {
	    {"both DOOR32.SYS names empty", "DOOR32.SYS", lines(door32("", ""), "\r\n")},
	    {"DOOR32.SYS alias too long", "DOOR32.SYS",
	     lines(door32("Thomas Anderson", std::string(36, 'a')), "\r\n")},
	    {"both DOOR.SYS names empty", "DOOR.SYS", lines(doorsys("", ""), "\n")},
	    {"DOOR.SYS name too long", "DOOR.SYS", lines(doorsys(std::string(40, 'b'), ""), "\n")},
	    {"missing", "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		System s;
		std::string drop = s.root / (c.file.empty() ? "DOOR32.SYS" : c.file);
		if (!c.file.empty())
			th::write_file(drop, c.content);
		th::Run r = th::run({th::zentara_exe(), "--colour", "raw", "--system-dir", s.sys,
		                     "--dropfile", drop, "j"},
		                    s.root.path, "A\r");
		EXPECT_NE(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_NE(r.err, "");
		EXPECT_EQ(entries(s.game), std::vector<std::string>{});
		EXPECT_FALSE(th::exists(s.log_path()));
	}
}

TEST(HostLog, DefaultInTheSystemDirectoryOrWhereTold)
{
	System s;
	std::string elsewhere = s.root / "bbs.log";
	s.door({"x"}, "", "Bob", {"--log", elsewhere});
	s.door({"s"}, "", "Bob", {"--log", elsewhere});
	EXPECT_FALSE(th::exists(s.log_path()));
	EXPECT_EQ(log_texts(elsewhere),
	          (std::vector<std::string>{START_LOG, no_action_log('x'), START_LOG,
	                                    "Caller lost: end of input."}));

	s.door({});
	EXPECT_EQ(log_texts(s.log_path()), std::vector<std::string>{START_LOG});
}

TEST(HostColour, PlainDropsColourBytesAnsiTurnsThemIntoSequences)
{
	System s;
	s.door({"x"});
	auto with = [&](const std::vector<std::string> &colour) {
		std::vector<std::string> argv{th::zentara_exe()};
		argv.insert(argv.end(), colour.begin(), colour.end());
		for (const char *a : {"--system-dir", s.sys.c_str(), "--user", "Bob", "s"})
			argv.push_back(a);
		th::Run r = th::run(argv, s.root.path, "\r");
		EXPECT_EQ(r.status, 0);
		return r.out;
	};
	std::string raw = with({"--colour", "raw"});
	EXPECT_EQ(show(raw), show(TITLE + CREDIT + finished("Opcion no terminada.")));
	std::string plain = with({"--colour", "plain"});
	EXPECT_EQ(show(plain), show(strip_colour(raw)));

	std::string ansi = with({"--colour", "ansi"});
	EXPECT_NE(ansi.find("\x1b["), std::string::npos) << show(ansi);
	EXPECT_EQ(show(ansi), show(strip_colour(ansi))); // no colour byte left
	// Without its escape sequences the text is the plain one.
	std::string bare = std::regex_replace(ansi, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
	EXPECT_EQ(show(bare), show(plain));
	EXPECT_EQ(show(with({})), show(ansi)); // ansi is the default
}

TEST(HostKeys, OtherBytesAreIgnoredWhileTheDoorWaits)
{
	System s;
	std::vector<th::Slot> slots(11);
	for (int k = 0; k < 11; k++)
		if (k != 1 && k != 10)
			slots[k].name = "P" + std::to_string(k + 1);
	std::string players = th::slots_bytes(slots);
	th::write_file(s.game + "/game.dat", th::game_bytes(4, 0, 3));
	th::write_file(s.game + "/player.dat", players);
	// Free are B and K. Neither a taken letter (in either case), nor control
	// bytes, nor an Enter count as a choice; and while Enter is awaited,
	// letters and escape sequences do not end the wait.
	const char typed[] = "Aaz\x01\x11\x1b[C\r\n \0Z\xc2\xa0"
	                     "K"
	                     "yYnN\x1b[A\0\r";
	std::string keys(typed, sizeof typed - 1);
	th::Run r = s.door({"j"}, keys);
	EXPECT_EQ(r.status, 0);
	std::vector<th::Slot> want = slots;
	want[10].name = "Bob";
	want[10].name_tail = "layer yet"; // the rest of "No player yet"
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/player.dat"), th::slots_bytes(want)));
	EXPECT_EQ(
	    log_texts(s.log_path()),
	    (std::vector<std::string>{START_LOG, "Join Game",
	                              "User is now playing as 'The missing colonies of man'"}));
	EXPECT_EQ(show(r.out.substr(r.out.size() - PROMPT.size())), show(PROMPT));
}

namespace
{

th::Run probe(const std::vector<std::string> &waits, const std::string &input, const System &s)
{
	std::vector<std::string> argv{KEY_PROBE_EXE, "--colour", "raw", "--system-dir",
	                              s.sys,         "--user",   "Bob"};
	argv.insert(argv.end(), waits.begin(), waits.end());
	return th::run(argv, s.root.path, input);
}

} // namespace

TEST(HostKeys, EachFormOfEnterCountsOnce)
{
	const std::string lost = "Caller lost: end of input.";
	struct Case {
		std::vector<std::string> waits;
		std::string input, out;
		bool caller_lost;
	} cases[] = {
	    {{"CR", "CR"}, "\r\r", "<13><13>end", false},
	    {{"CR", "CR"}, "\r\n\r", "<13><13>end", false},
	    {{"CR", "CR"}, std::string("\r\0\r", 3), "<13><13>end", false},
	    {{"CR", "CR"}, "\n\n", "<13><13>end", false},
	    {{"CR", "CR"}, "\n\r", "<13><13>end", false},
	    {{"CR", "CR"}, "\r\n", "<13>", true},
	    {{"CR", "CR"}, std::string("\r\0", 2), "<13>", true},
	    {{"CR", "CR"}, "\n", "<13>", true},
	    {{"CR", "CR"}, std::string("\0\0x", 3), "", true},
	    {{"CR", "yn"}, "\r\ny", "<13><121>end", false},
	    {{"CR", "yn"}, "\r\n\nY\x1bn", "<13><110>end", false},
	    {{"CR", "yn"}, "\r\r\n\n", "<13>", true},
	    {{"BK"}, "AZ\rK", "<75>end", false},
	    // At a wait of capital letters only, a lower-case letter is its capital.
	    {{"BK"}, "bkAZ\rK", "<66>end", false},
	    {{"BK", "BK"},
	     "azk\x1b"
	     "b",
	     "<75><66>end",
	     false},
	    {{"yn"}, "YNn", "<110>end", false},
	    {{"CR"}, "k\r", "<13>end", false},
	    {{"yYnN"}, "", "", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(show(c.input));
		System s;
		th::Run r = probe(c.waits, c.input, s);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(show(r.out), show(c.out));
		std::vector<std::string> log;
		if (c.caller_lost)
			log.push_back(lost);
		EXPECT_EQ(log_texts(s.log_path()), log);
	}
}

namespace
{

// Runs argv in cwd with one end of a socket pair as its standard input and
// output (as a BBS may start a door); the caller types input and keeps the
// line open until the door ends. What the door sent and its exit status.
th::Run on_socket_pair(const std::vector<std::string> &argv, const std::string &cwd,
                       const std::string &input)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
		throw std::runtime_error("socketpair failed");
	pid_t pid = fork();
	if (pid == 0) {
		dup2(sv[0], 0);
		dup2(sv[0], 1);
		th::exec_child(argv, cwd, {});
	}
	close(sv[0]);
	th::Run r;
	if (write(sv[1], input.data(), input.size()) != (ssize_t)input.size())
		throw std::runtime_error("cannot type the keys");
	char buf[4096];
	struct pollfd p = {sv[1], POLLIN, 0};
	ssize_t n;
	while (poll(&p, 1, 30000) == 1 && (n = read(sv[1], buf, sizeof buf)) > 0)
		r.out.append(buf, (size_t)n);
	close(sv[1]);
	int status = 0;
	waitpid(pid, &status, 0);
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return r;
}

} // namespace

// Ctrl-C at any key wait ends the run as a hang-up does: status 0, a log line
// that says so, nothing saved beyond what was saved before the wait. Race
// letters are taken in lower case too. On pipes (the input then ends) and on
// a socket pair that stays open.
TEST(HostKeys, CtrlCAtEachWaitEndsTheRunAsAHangUp)
{
	const std::string ctrl_c = "Caller pressed Ctrl-C: run ended, nothing more saved.";
	struct Case {
		const char *user, *param, *input;
		const char *wait; // the end of what the door showed last
		bool joined;      // the caller took race C before the Ctrl-C
	} cases[] = {
	    {"Newcomer", "j", "\x03", "\x07) : ", false},
	    {"Newcomer", "j", "c\x03", "to continue\n\r", true},
	    {"Kim", "r", "\x03", "(y/n) ", false},
	    {"Kim", "r", "n\x03", "to continue\n\r", false},
	    {"Kim", "u", "\x03", "\x06) ", false},
	    {"Kim", "l", "\x03", "to continue\n\r", false},
	};
	for (bool socket : {false, true})
		for (const Case &c : cases) {
			SCOPED_TRACE(std::string(socket ? "socket pair " : "pipes ") + c.user +
			             " " + c.param + " " + show(c.input));
			System s;
			s.defaults(2, 3);
			std::vector<th::Slot> v(2);
			v[0].name = "Ann", v[0].trn_count = 1;
			v[1].name = "Kim", v[1].trn_count = 1, v[1].trn_this_turn = 1;
			v[1].rst_taken = v[1].rst_count = 1;
			th::write_file(s.game + "/game.dat", th::game_bytes(2, 1, 3));
			th::write_file(s.game + "/player.dat", th::slots_bytes(v));
			th::write_file(s.game + "/lastturn.hst", "12-22-202615:00:00");
			std::vector<std::string> argv = s.door_argv({c.param}, c.user);
			th::Run r = socket ? on_socket_pair(argv, s.root.path, c.input)
			                   : th::run(argv, s.root.path, c.input);
			EXPECT_EQ(r.status, 0);
			std::string wait = c.wait;
			EXPECT_EQ(
			    show(r.out.substr(r.out.size() - std::min(r.out.size(), wait.size()))),
			    show(wait));
			std::vector<std::string> log = log_texts(s.log_path());
			ASSERT_FALSE(log.empty());
			EXPECT_EQ(log.back(), ctrl_c);
			std::vector<th::Slot> want = v;
			if (c.joined) {
				want.resize(3);
				want[2].name = "Newcomer";
				want[2].name_tail = " yet"; // the rest of "No player yet"
			}
			EXPECT_TRUE(same_bytes(th::read_file(s.game + "/player.dat"),
			                       th::slots_bytes(want)));
			EXPECT_FALSE(th::exists(s.game + "/quit.dat"));
		}
}

TEST(HostKeys, IdleCallerIsEndedWithALineToCallerAndLog)
{
	System s;
	std::string fifo = s.root / "keys";
	std::string pidfile = s.root / "writer.pid";
	// The writer keeps the door's input open and sends nothing.
	std::string script = "f=$1; p=$2; shift 2; mkfifo \"$f\" || exit 99;"
	                     "sleep 60 >\"$f\" 2>/dev/null & echo $! >\"$p\"; exec \"$@\" <\"$f\"";
	std::vector<std::string> argv{
	    "/bin/sh",  "-c",  script,         "sh",  fifo,     pidfile, th::zentara_exe(),
	    "--colour", "raw", "--system-dir", s.sys, "--user", "Bob",   "--idle",
	    "1",        "s"};
	th::Run r = th::run(argv, s.root.path, "", {}, 50);
	if (th::exists(pidfile)) {
		int pid = std::stoi(th::read_file(pidfile));
		if (pid > 0)
			kill(pid, SIGTERM);
	}
	EXPECT_EQ(r.status, 0) << r.err;
	std::string shown = started() + finished("Opcion no terminada.");
	ASSERT_GT(r.out.size(), shown.size()) << show(r.out);
	EXPECT_EQ(show(r.out.substr(0, shown.size())), show(shown));
	EXPECT_EQ(show(r.out.substr(shown.size())),
	          show("\n\r\n\rNo key for too long: the door ends now.\n\r"));
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{START_LOG, "Caller idle too long, run ended."}));
}

TEST(HostKeys, HangupWhileWaitingEndsTheRun)
{
	System s;
	std::string fifo = s.root / "keys", out = s.root / "out";
	// Hang up once the door waits for Enter; the writer keeps input open.
	std::string script =
	    "f=$1; o=$2; shift 2; mkfifo \"$f\" || exit 99;"
	    "sleep 60 >\"$f\" 2>/dev/null & w=$!;"
	    "\"$@\" <\"$f\" >\"$o\" 2>&1 & z=$!; n=0;"
	    "until grep -aq ENTER \"$o\" || [ $n -gt 600 ]; do sleep 0.05; n=$((n+1)); done;"
	    "kill -HUP $z; wait $z; echo status=$?; kill $w";
	th::Run r = th::run({"/bin/sh", "-c", script, "sh", fifo, out, th::zentara_exe(),
	                     "--colour", "raw", "--system-dir", s.sys, "--user", "Bob", "s"},
	                    s.root.path, "", {}, 50);
	EXPECT_EQ(r.out, "status=0\n");
	std::string shown = th::read_file(out);
	std::string want = started() + finished("Opcion no terminada.");
	EXPECT_EQ(show(shown), show(want));
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{START_LOG, "Caller hung up."}));
}

TEST(HostData, CallerNamesAreShownAndLoggedAsData)
{
	System s;
	// Format characters and CP437 bytes (control bytes are refused).
	const std::string weird = "%s%n%x%%\xff\x8e[7m!";
	th::Run r = s.door({"j"}, "C\r", weird);
	EXPECT_EQ(r.status, 0);
	std::vector<th::Slot> slots(11);
	slots[2].name = weird;
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/player.dat"), th::slots_bytes(slots)));

	// Another caller sees the name in the list of races as it is.
	r = s.door({"j"}, "", "Eve");
	std::string row = "\x04[\x03"
	                  "C\x04] \x02The Birdmen                 \x05- \x06" +
	                  weird + "\n\r";
	EXPECT_NE(r.out.find(row), std::string::npos) << show(r.out);

	// Leaving logs it as it is.
	r = s.door({"r"}, "\r", weird);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{
	              START_LOG, "Join Game", "User is now playing as 'The Birdmen'", START_LOG,
	              "Join Game", "Caller lost: end of input.", START_LOG,
	              weird + " has retired from game.", "Race 'The Birdmen' is now available."}));
	th::Slot freed;
	freed.name_tail = weird.substr(14);
	slots[2] = freed;
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/player.dat"), th::slots_bytes(slots)));
}

TEST(HostData, PathsAndSettingsWithFormatCharactersAreData)
{
	System s("sys%s%n", "game%n%s");
	s.ini("GamePath=" + s.game + "\nDefaultMinPlayers=%n%s\nDefaultMaxLostTurns=%d\n");
	th::Run r = s.door({"x"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(show(r.out), show(started()));
	EXPECT_EQ(log_texts(s.log_path()),
	          (std::vector<std::string>{START_LOG,
	                                    s.sys + "/pex/planets.ini: the value of "
	                                            "DefaultMinPlayers was cut to 2 "
	                                            "characters",
	                                    no_action_log('x')}));
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/game.dat"), th::game_bytes(0, 0, 0)));
	EXPECT_TRUE(same_bytes(th::read_file(s.game + "/player.dat"), th::slots_bytes({})));
}
