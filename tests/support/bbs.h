// A BBS system directory for door runs: pex/planets.ini, config.pro with the
// upload directory at byte 300, a game directory, an upload directory and the
// caller's transfer directory, all below one temporary directory. Also the
// texts every door start shows and logs, and the log read back.
#ifndef TESTS_SUPPORT_BBS_H
#define TESTS_SUPPORT_BBS_H

#include "support/harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace bbs
{

// What every start shows and logs. Defined here, so that constants of the
// suites built from them are initialised after them.
inline const std::string TITLE = "\n\r\x07ZENTARA DOOR ver. " ZENTARA_VERSION;
inline const std::string CREDIT = "\n\rA race roster for callers of the game, on this BBS.\n\n\r";
inline const std::string START_LOG = "========== ZENTARA ver " ZENTARA_VERSION " ==========";
inline const std::string MAKING_GAME = "Creating config file.\n\r";   // game.dat was missing
inline const std::string MAKING_PLAYERS = "Creating new game...\n\r"; // player.dat was missing
// The Enter prompt of finish.
inline const std::string PROMPT = "\n\r\x07Press\x03 ENTER\x07 to continue\n\r";
// The bytes finish(message) shows, prompt included.
std::string finished(const std::string &message);

// config.pro of size bytes holding text at byte 300 (and a NUL behind it when
// it fits), with nonzero filler everywhere else.
std::string config_bytes(const std::string &text, size_t size = 2000, bool nul = true);

// zentara --colour raw --system-dir SYS --transfer-dir XFER --user USER
std::vector<std::string> door_argv(const std::string &sys, const std::string &xfer,
                                   const std::string &user);

struct System {
	th::TempDir root;
	std::string sys, game, up, xfer;

	// sys_name and game_name lie below the root; a game_name that starts
	// with '/' is a path of its own. planets.ini names the game directory
	// and the defaults 4 and 3.
	explicit System(const std::string &sys_name = "sys", const std::string &game_name = "game");
	void ini(const std::string &text);
	// planets.ini naming the game directory and these defaults.
	void defaults(int min_players, int max_lost_turns);
	void config(const std::string &bytes);
	std::string log_path() const // where the door logs without --log
	{
		return sys + "/zentara.log";
	}

	// door_argv with [extra options] [params] behind it
	std::vector<std::string> door_argv(const std::vector<std::string> &params,
	                                   const std::string &user = "Bob",
	                                   const std::vector<std::string> &options = {}) const;
	// Runs door_argv in the root with input on stdin.
	th::Run door(const std::vector<std::string> &params, const std::string &input = "",
	             const std::string &user = "Bob",
	             const std::vector<std::string> &options = {}) const;
};

// What every log line holds after its stamp: "[node N] [caller] ", N "?"
// when no node is known; the node and the name are its first two groups.
extern const std::regex LOG_TAG;

// The texts of the log lines after their "YYYY-MM-DD HH:MM:SS " stamps and
// their LOG_TAG; a line too short for a stamp stays whole behind "<short
// line>". A missing log gives no lines. checked: a line without its stamp,
// its tag or its line end is a test failure; unchecked, for logs that a
// fault may have cut off.
std::vector<std::string> log_texts(const std::string &path, bool checked = true);
// The same texts, each behind a line end.
std::string log_text(const std::string &path, bool checked = true);

// A step's bytes for tests/line/rig.py: \xNN for all but plain printable
// characters.
std::string esc(const std::string &bytes);

// The slot name stored for the caller who took race A (empty when free).
std::string slot1_name(const System &s);

// A menu line as the README gives it ("/usr/bin/zentara --system-dir
// /srv/bbs/zentara --dropfile %f ..."), split into words with the test's
// program, system directory and drop file put in, and "%p" as the rig's
// "{port}"; action goes last.
std::vector<std::string> menu_line(const System &s, const std::string &line,
                                   const std::string &drop, const std::string &action);

// Equal bytes, or the first difference with some context around it.
::testing::AssertionResult same_bytes(const std::string &seen, const std::string &want);

// What the log says of a parameter whose letter picks no action: letter
// as '%c' for a printable one.
std::string no_action_log(char letter);

// The user the tests run as, by name (by number when it has none).
std::string this_user();
// The reason the programs give when the system refused them (with error,
// EACCES or EPERM) a new entry in dir: the system's text and who was
// refused what.
std::string refused_in(const std::string &dir, int error);

// The game lock's file, which stays in the game directory once a program
// has locked the game; an empty file that holds nothing.
inline const std::string LOCK_FILE_NAME = "zentara.lck";

// Files in a directory, sorted, without the game lock's file (see
// LOCK_FILE_NAME; tests/nodes checks it).
std::vector<std::string> entries(const std::string &dir);

} // namespace bbs

#endif
