// The sysop's mistakes, made on purpose: a game directory the door's user
// may not write, a log it may not write, a mistyped system directory, a menu
// line with a letter that picks no action, no protocol program, a runner run
// as the wrong user. Each message names the path, the user or the program
// and the reason; nothing changes in the files; the caller sees only the
// door's own texts (exact bytes). Runs as another user need root (setpriv).
#include "support/bbs.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace bbs;
using th::show;

namespace
{

// The user the door is run as where a test needs another one than root.
const std::string OTHER_USER = "nobody";
const char *const OTHER_ID = "65534";

std::vector<std::string> as_other_user(const std::vector<std::string> &argv)
{
	std::vector<std::string> all = {"/usr/bin/setpriv", std::string("--reuid=") + OTHER_ID,
	                                std::string("--regid=") + OTHER_ID, "--clear-groups", "--"};
	all.insert(all.end(), argv.begin(), argv.end());
	return all;
}

// Standard error on the same pipe as standard output: the caller's line, as
// a BBS that runs doors on a terminal hands it over.
std::vector<std::string> stderr_on_the_line(const std::vector<std::string> &argv)
{
	std::vector<std::string> all = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
	all.insert(all.end(), argv.begin(), argv.end());
	return all;
}

// The temporary root and what the door reads open to every user, so that
// the other user meets only the refusal a case arranges.
void open_to_all(const System &s)
{
	for (const auto &d : {s.root.path, s.sys, s.sys + "/pex", s.game, s.up, s.xfer})
		chmod(d.c_str(), 0755);
}

void make_writable(const std::string &path, const std::string &bytes)
{
	th::write_file(path, bytes);
	chmod(path.c_str(), 0666);
}

// A tree without the log file, which the run may write.
th::Tree files_but_log(const System &s, const std::string &log)
{
	th::Tree t = th::tree(s.root.path);
	std::string key = log.substr(s.root.path.size());
	t.erase(key);
	return t;
}

// The same tree, or the entries that differ (their bytes would flood the
// message).
::testing::AssertionResult unchanged(const th::Tree &before, const th::Tree &after)
{
	std::string changed;
	for (const auto &[path, was] : before) {
		auto now = after.find(path);
		if (now == after.end())
			changed += " gone: " + path;
		else if (now->second != was)
			changed += " changed: " + path;
	}
	for (const auto &entry : after)
		if (before.count(entry.first) == 0)
			changed += " new: " + entry.first;
	if (changed.empty())
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << changed;
}

std::string occupied_slots()
{
	th::Slot bob;
	bob.name = "Bob";
	th::Slot alice;
	alice.name = "Alice";
	return th::slots_bytes({bob, alice});
}

struct DoorMistake {
	const char *name;
	bool other_user; // run as OTHER_USER (needs root)
	// Lays the mistake out; returns the door's options and parameters.
	std::function<std::vector<std::string>(System &)> arrange;
	std::vector<std::string> env;
	std::string input;
	// The caller's bytes, standard error, and the log lines after the start.
	std::function<std::string(const System &)> out;
	std::function<std::string(const System &)> err;
	std::function<std::vector<std::string>(const System &)> log;
	std::string log_file = ""; // empty: the system directory's
};

const std::string NO_TRANSFERS_TEXT = "\x01"
                                      "File transfers are not available right now. The "
                                      "sysop has been told.";

// A menu line whose parameter's letter picks no action: the caller sees
// the start alone, the log names the letter.
DoorMistake unknown_action(const char *name, char letter)
{
	return {
	    name,
	    false,
	    [letter](System &s) {
		    th::write_file(s.game + "/game.dat", th::game_bytes(4, 0, 3));
		    th::write_file(s.game + "/player.dat", occupied_slots());
		    return std::vector<std::string>{std::string(1, letter)};
	    },
	    {},
	    "",
	    [](const System &) { return TITLE + CREDIT; },
	    [](const System &) { return std::string(); },
	    [letter](const System &) { return std::vector<std::string>{no_action_log(letter)}; }};
}

// A named pipe in the place of the file at_path gives: read as it stands,
// with nobody writing to it, the door does not wait for a writer and ends
// with error (a colour byte before it).
DoorMistake named_pipe(const char *name, std::string (*at_path)(const System &), const char *error,
                       std::function<std::vector<std::string>(const System &)> log)
{
	return {name,
	        false,
	        [at_path](System &s) {
		        std::string path = at_path(s);
		        unlink(path.c_str());
		        EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
		        return std::vector<std::string>{"j"};
	        },
	        {},
	        "\r",
	        [error](const System &) {
		        return TITLE + CREDIT + finished("\x01" + std::string(error));
	        },
	        [](const System &) { return std::string(); },
	        log};
}

const std::string CANNOT_WRITE = "\x01"
                                 "ERROR: cannot write data file.";

// The game directory root's alone, its records (and the log, and the lock
// file when lock_file) writable by all; Bob resigns.
std::vector<std::string> game_dir_for_root_only(System &s, bool lock_file)
{
	open_to_all(s);
	make_writable(s.game + "/game.dat", th::game_bytes(4, 0, 3));
	make_writable(s.game + "/player.dat", occupied_slots());
	if (lock_file)
		make_writable(s.game + "/zentara.lck", "");
	make_writable(s.log_path(), "");
	return {"r"};
}

// The reason when OTHER_USER may not make a file in dir.
std::string not_in(const std::string &dir)
{
	return std::string(strerror(EACCES)) + " (user " + OTHER_USER +
	       " may not write in the directory " + dir + ")";
}

std::vector<DoorMistake> door_mistakes()
{
	return {
	    {"game directory not writable, player.dat is",
	     true,
	     [](System &s) { return game_dir_for_root_only(s, true); },
	     {},
	     "\r",
	     [](const System &) { return TITLE + CREDIT + finished(CANNOT_WRITE); },
	     [](const System &) { return std::string(); },
	     [](const System &s) {
		     return std::vector<std::string>{
		         "Bob has retired from game.",
		         std::string("Race '") + th::RACE_NAMES[1] + "' is now available.",
		         "Cannot write " + s.game + "/player.dat: " + not_in(s.game)};
	     }},
	    {"game directory not writable, no lock file yet",
	     true,
	     [](System &s) { return game_dir_for_root_only(s, false); },
	     {},
	     "\r",
	     [](const System &) { return TITLE + CREDIT + finished(CANNOT_WRITE); },
	     [](const System &) { return std::string(); },
	     [](const System &s) {
		     return std::vector<std::string>{"Cannot lock " + s.game +
		                                     "/zentara.lck: " + not_in(s.game)};
	     }},
	    {"planets.ini the door's user may not read",
	     true,
	     [](System &s) {
		     open_to_all(s);
		     chmod((s.sys + "/pex/planets.ini").c_str(), 0600);
		     make_writable(s.log_path(), "");
		     return std::vector<std::string>{"j"};
	     },
	     {},
	     "\r",
	     [](const System &) {
		     return TITLE + CREDIT +
		            finished("\x01"
		                     "ERROR: GamePath is not set in pex/planets.ini, please inform "
		                     "sysop.");
	     },
	     [](const System &s) {
		     return "zentara: Cannot read " + s.sys +
		            "/pex/planets.ini: " + strerror(EACCES) + " (user " + OTHER_USER +
		            " may not read it)\n";
	     },
	     [](const System &s) {
		     return std::vector<std::string>{"Cannot read " + s.sys +
		                                     "/pex/planets.ini: " + strerror(EACCES) +
		                                     " (user " + OTHER_USER + " may not read it)"};
	     }},
	    {"mistyped --system-dir",
	     false,
	     [](System &s) {
		     return std::vector<std::string>{"--system-dir", s.root / "sys-typo", "--log",
		                                     s.root / "bbs.log", "j"};
	     },
	     {},
	     "\r",
	     [](const System &) {
		     return TITLE + CREDIT +
		            finished("\x01"
		                     "ERROR: GamePath is not set in pex/planets.ini, please inform "
		                     "sysop.");
	     },
	     [](const System &s) {
		     return "zentara: Cannot read " +
		            s.root / "sys-typo/pex/planets.ini: " + strerror(ENOENT) + "\n";
	     },
	     [](const System &s) {
		     return std::vector<std::string>{
		         "Cannot read " + s.root / "sys-typo/pex/planets.ini: " + strerror(ENOENT)};
	     },
	     "bbs.log"},
	    named_pipe(
	        "planets.ini a named pipe",
	        [](const System &s) { return s.sys + "/pex/planets.ini"; },
	        "ERROR: GamePath is not set in pex/planets.ini, please inform sysop.",
	        [](const System &) { return std::vector<std::string>{}; }),
	    named_pipe(
	        "game.dat a named pipe", [](const System &s) { return s.game + "/game.dat"; },
	        "ERROR: cannot read GAME.DAT file.",
	        [](const System &s) {
		        return std::vector<std::string>{"Cannot read " + s.game +
		                                        "/game.dat: " + strerror(ESPIPE)};
	        }),
	    unknown_action("unknown action x", 'x'),
	    unknown_action("unknown action L", 'L'),
	    {"no sz on PATH, first download",
	     false,
	     [](System &s) {
		     th::write_file(s.game + "/game.dat", th::game_bytes(4, 1, 3));
		     th::write_file(s.game + "/player.dat", occupied_slots());
		     th::write_file(s.game + "/player1.rst", "result");
		     return std::vector<std::string>{"--transfer", "protocol", "d"};
	     },
	     {"PATH=/nonexistent"},
	     "\r",
	     [](const System &) { return TITLE + CREDIT + finished(NO_TRANSFERS_TEXT); },
	     [](const System &) {
		     return std::string("zentara: File transfers are not available: --send-command "
		                        "sz: not found on the search path (PATH), which is "
		                        "/nonexistent\n");
	     },
	     [](const System &) {
		     return std::vector<std::string>{
		         "File transfers are not available: --send-command sz: not found on the "
		         "search path (PATH), which is /nonexistent"};
	     }},
	    {"no rz on PATH, upload over an earlier one",
	     false,
	     [](System &s) {
		     th::Slot bob;
		     bob.name = "Bob";
		     bob.trn_this_turn = 1;
		     th::write_file(s.game + "/game.dat", th::game_bytes(4, 1, 3));
		     th::write_file(s.game + "/player.dat", th::slots_bytes({bob}));
		     return std::vector<std::string>{"--transfer", "protocol", "u"};
	     },
	     {"PATH=/nonexistent:"},
	     "\r",
	     [](const System &) { return TITLE + CREDIT + finished(NO_TRANSFERS_TEXT); },
	     [](const System &) {
		     return std::string(
		         "zentara: File transfers are not available: "
		         "--receive-command rz: not found on the search path (PATH), "
		         "which is /nonexistent:\n");
	     },
	     [](const System &) {
		     return std::vector<std::string>{
		         "Upload TRN file",
		         "File transfers are not available: --receive-command rz: not found on the "
		         "search path (PATH), which is /nonexistent:"};
	     }},
	    {"send command that is not executable",
	     false,
	     [](System &s) {
		     th::write_file(s.game + "/game.dat", th::game_bytes(4, 1, 3));
		     th::write_file(s.game + "/player.dat", occupied_slots());
		     th::write_file(s.root / "sz", "#!/bin/sh\n");
		     chmod((s.root / "sz").c_str(), 0644);
		     return std::vector<std::string>{"--transfer", "protocol", "--send-command",
		                                     s.root / "sz %f", "d"};
	     },
	     {},
	     "\r",
	     [](const System &) { return TITLE + CREDIT + finished(NO_TRANSFERS_TEXT); },
	     [](const System &s) {
		     return "zentara: File transfers are not available: --send-command " +
		            s.root / "sz: not executable\n";
	     },
	     [](const System &s) {
		     return std::vector<std::string>{
		         "File transfers are not available: --send-command " +
		         s.root / "sz: not executable"};
	     }},
	};
}

} // namespace

TEST(SysopMistakes, EachMessageNamesTheCauseAndNothingChanges)
{
	for (const DoorMistake &c : door_mistakes()) {
		SCOPED_TRACE(c.name);
		if (c.other_user && geteuid() != 0) {
			ADD_FAILURE() << "needs root to run the door as another user: not checked";
			continue;
		}
		System s;
		std::vector<std::string> args = c.arrange(s);
		std::string log = c.log_file.empty() ? s.log_path() : s.root / c.log_file;
		th::Tree before = files_but_log(s, log);
		std::vector<std::string> argv = s.door_argv(args);
		if (c.other_user)
			argv = as_other_user(argv);
		th::Run r = th::run(argv, s.root.path, c.input, c.env);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(same_bytes(r.out, c.out(s)));
		EXPECT_EQ(r.err, c.err(s));
		std::vector<std::string> want = {START_LOG};
		for (const auto &line : c.log(s))
			want.push_back(line);
		EXPECT_EQ(log_texts(log), want);
		EXPECT_TRUE(unchanged(before, files_but_log(s, log)));
	}
}

// A log that the door's user may not write: the sysop reads why on standard
// error, or, where standard error is the caller's line, in the system log,
// which then keeps the log's lines; the caller sees the door's own text.
TEST(SysopMistakes, ALogTheDoorMayNotWriteIsToldToTheSysopNotTheCaller)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run the door as another user";
	System s;
	open_to_all(s);
	th::write_file(s.game + "/game.dat", th::game_bytes(4, 0, 3));
	th::Tree before = th::tree(s.root.path);
	std::string told = "cannot write the log " + s.log_path() + ": " + strerror(EACCES) +
	                   " (user " + OTHER_USER + " may not write in the directory " + s.sys +
	                   ")";

	th::Run r = th::run(as_other_user(s.door_argv({})), s.root.path);
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(same_bytes(r.out, TITLE + CREDIT));
	EXPECT_EQ(r.err, "zentara: " + told + "\n");
	EXPECT_TRUE(unchanged(before, th::tree(s.root.path)));

	// Standard error is the caller's line: not a byte of it reaches the caller.
	th::TempDir caught;
	std::vector<std::string> argv = {
	    "/usr/bin/unshare", "--mount",    "--propagation",  "private", "--",
	    "/usr/bin/python3", SYSLOG_CATCH, caught / "syslog"};
	for (const auto &a : stderr_on_the_line(as_other_user(s.door_argv({}))))
		argv.push_back(a);
	r = th::run(argv, s.root.path);
	if (r.status != 0 && !th::exists(caught / "syslog"))
		GTEST_SKIP() << "no mount namespace here for a system log of our own: " << r.err;
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(r.out, TITLE + CREDIT));
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(unchanged(before, th::tree(s.root.path)));
	std::string syslog = th::read_file(caught / "syslog");
	EXPECT_NE(syslog.find("zentara["), std::string::npos) << syslog;
	EXPECT_NE(syslog.find("]: " + told + "\n"), std::string::npos) << syslog;
	EXPECT_NE(syslog.find("]: " + START_LOG + "\n"), std::string::npos) << syslog;
	EXPECT_LT(syslog.find(told), syslog.find(START_LOG)) << syslog;
}

// The runner run as a user who may not write the game directory: the
// message names the file, the directory and the user; nothing changes.
TEST(SysopMistakes, RunnerAsAUserWhoMayNotWriteTheGameDirectory)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run the runner as another user";
	struct Case {
		const char *name;
		bool lock_file; // a lock file that the user may write is there
		std::vector<std::string> options;
		std::string out, err; // out: what follows the title
	};
	const std::vector<Case> cases = {
	    {"no lock file",
	     false,
	     {},
	     "ERROR: cannot lock the game: g/zentara.lck: " + not_in("g") + "\n",
	     ""},
	    {"lock file there",
	     true,
	     {},
	     "0 active races.\nERROR: cannot open GAME.DAT\n",
	     "turnwarden: g/game.dat: " + not_in("g") + "\n"},
	    {"--log in a directory the user may not write",
	     true,
	     {"--log", "g/turnwarden.log"},
	     "ERROR: cannot write the log g/turnwarden.log.\nNothing was changed; the turn was not "
	     "run.\n",
	     "turnwarden: g/turnwarden.log: cannot be opened to append to: " + not_in("g") + "\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		th::TempDir work;
		chmod(work.path.c_str(), 0755);
		// Copies, not links into the build tree, which the other user may
		// not reach.
		for (const char *program : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"}) {
			th::write_file(work / program, th::read_file(th::standin_exe()));
			chmod((work / program).c_str(), 0755);
		}
		th::make_dir(work / "g");
		chmod((work / "g").c_str(), 0755);
		make_writable(work / "g/game.dat", th::game_bytes(4, 0, 3));
		make_writable(work / "g/player.dat", th::slots_bytes({}));
		if (c.lock_file)
			make_writable(work / "g/zentara.lck", "");
		th::Tree before = th::tree(work.path);
		std::vector<std::string> argv = {th::turnwarden_exe()};
		argv.insert(argv.end(), c.options.begin(), c.options.end());
		argv.push_back("g");
		th::Run r = th::run(as_other_user(argv), work.path);
		EXPECT_EQ(r.status, 1);
		std::string title = "\n\rTURNWARDEN ver. " ZENTARA_VERSION
		                    "\nTurn runner of the ZENTARA door game.\n";
		EXPECT_EQ(show(r.out), show(title + c.out));
		EXPECT_EQ(r.err, c.err);
		EXPECT_TRUE(unchanged(before, th::tree(work.path)));
	}
}
