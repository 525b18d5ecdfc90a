// A BBS system directory for door runs: pex/planets.ini, config.pro with the
// upload directory at byte 300, a game directory, an upload directory and the
// caller's transfer directory, all below one temporary directory.
#ifndef TESTS_DOOR_STARTUP_BBS_H
#define TESTS_DOOR_STARTUP_BBS_H

#include "support/harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bbs
{

// What every start shows and logs.
extern const std::string TITLE;
extern const std::string CREDIT;
extern const std::string START_LOG;
extern const std::string MAKING_GAME;    // game.dat was missing
extern const std::string MAKING_PLAYERS; // player.dat was missing
extern const std::string PROMPT;         // the Enter prompt of finish
// The bytes finish(message) shows, prompt included.
std::string finished(const std::string &message);

// config.pro of size bytes holding text at byte 300 (and a NUL behind it when
// it fits), with nonzero filler everywhere else.
std::string config_bytes(const std::string &text, size_t size = 2000, bool nul = true);

struct System {
	th::TempDir root;
	std::string sys, game, up, xfer;

	// planets.ini names the game directory and the two defaults 4 and 3.
	explicit System(const std::string &sys_name = "sys", const std::string &game_name = "game");
	void ini(const std::string &text);
	void config(const std::string &bytes);
	std::string log_path() const
	{
		return sys + "/zentara.log";
	}

	// zentara --colour raw --system-dir SYS --transfer-dir XFER --user USER
	// [extra options] [params]
	th::Run door(const std::vector<std::string> &params, const std::string &input = "",
	             const std::string &user = "Bob",
	             const std::vector<std::string> &options = {}) const;
};

// The texts of the log lines, each checked for its "YYYY-MM-DD HH:MM:SS "
// stamp. A missing log gives no lines.
std::vector<std::string> log_texts(const std::string &path);

// Equal bytes, or the first difference with some context around it.
::testing::AssertionResult same_bytes(const std::string &seen, const std::string &want);

// Files in a directory, sorted.
std::vector<std::string> entries(const std::string &dir);

// Makes a directory refuse new entries for its lifetime: mode 0555 for an
// ordinary user, the immutable attribute for root (whom modes do not stop).
// ok is false when neither could be arranged.
class Unwritable
{
      public:
	explicit Unwritable(const std::string &dir);
	~Unwritable();
	Unwritable(const Unwritable &) = delete;
	Unwritable &operator=(const Unwritable &) = delete;
	bool ok = false;

      private:
	std::string dir_;
	bool immutable_ = false;
};

// Mounts a small tmpfs on an empty directory for its lifetime and, on fill(),
// takes up all of its room. ok is false when it cannot be mounted.
class FullDisk
{
      public:
	explicit FullDisk(const std::string &dir);
	~FullDisk();
	FullDisk(const FullDisk &) = delete;
	FullDisk &operator=(const FullDisk &) = delete;
	bool fill();
	bool ok = false;

      private:
	std::string dir_;
};

} // namespace bbs

#endif
