// Shared pieces of the turnwarden tests: laying out a game directory,
// running the real program in a temporary working directory, and reading
// back what it left behind.
#ifndef TESTS_RUNNER_RUNNER_FIXTURE_H
#define TESTS_RUNNER_RUNNER_FIXTURE_H

#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace rt
{

// Every run starts with the title and the credit line.
inline std::string title()
{
	return "\n\rTURNWARDEN ver. " ZENTARA_VERSION "\nTurn runner of the ZENTARA door game.\n";
}

inline std::string count_line(int n)
{
	return std::to_string(n) + " active races.\n";
}

inline std::string no_upload(int k, const std::string &name)
{
	return "Player " + std::to_string(k) + " (" + name +
	       ") didn't upload a TRN file. ERASED.\n";
}

inline std::string lost_too_many(int k, const std::string &name, int max)
{
	return "Player " + std::to_string(k) + " (" + name + ") has loose more than " +
	       std::to_string(max) + " turns. ERASED.\n";
}

// lastturn.hst in gdir: the game package has made its first turn, as it
// has in every game whose turns are run.
inline void first_turn_made(const std::string &gdir)
{
	th::write_file(gdir + "/lastturn.hst", "05-20-202512:00:00");
}

// The layout most runs start from: the stand-in package in d, and the game
// directory d/g, whose first turn is made. Returns the game directory.
inline std::string game_in(const th::TempDir &d)
{
	const std::string gdir = d / "g";
	th::make_dir(gdir);
	first_turn_made(gdir);
	th::install_standin(d.path);
	return gdir;
}

const char *const NOT_ENOUGH = "There are not enough players to start game.";
const char *const QUIT_ERROR = "ERROR: cannot open QUIT.DAT file.\n";

// An occupied slot.
inline th::Slot occupied(const std::string &name, int trn_count, int lost_turns = 0,
                         int rst_taken = 0)
{
	th::Slot s;
	s.name = name;
	s.trn_count = trn_count;
	s.lost_turns = lost_turns;
	s.rst_taken = rst_taken;
	s.rst_count = rst_taken;
	return s;
}

// A free slot with the given trn_count (a free slot gains 1 per pass).
inline th::Slot free_slot(int trn_count = 0)
{
	th::Slot s;
	s.trn_count = trn_count;
	return s;
}

// Eleven slots, all free, each with trn_count n.
inline std::vector<th::Slot> all_free(int n)
{
	return std::vector<th::Slot>(11, free_slot(n));
}

// The digits of computer_list for the given slots.
inline std::string computer_list(const std::vector<int> &slots)
{
	std::string s = "/";
	const char *digits = "0123456789ab";
	for (int k : slots)
		s += digits[k];
	return s;
}

// What a file should be after a run.
struct FileWant {
	enum Kind { ABSENT, BYTES, DIRECTORY } kind = ABSENT;
	std::string bytes;
};
inline FileWant absent()
{
	return FileWant{};
}
inline FileWant bytes(const std::string &b)
{
	return FileWant{FileWant::BYTES, b};
}
inline FileWant directory()
{
	return FileWant{FileWant::DIRECTORY, ""};
}

using th::is_dir;
using th::real_path;
using th::Tree;
using th::tree;

// Compares whole files; a mismatch names the first differing offset and
// shows the bytes around it, not the whole image.
inline void expect_bytes(const std::string &got, const std::string &want, const char *what)
{
	if (got == want)
		return;
	size_t at = 0;
	while (at < got.size() && at < want.size() && got[at] == want[at])
		at++;
	size_t from = at < 16 ? 0 : at - 16;
	ADD_FAILURE() << what << ": " << got.size() << " bytes, expected " << want.size()
	              << "; first difference at offset " << at
	              << "\n  seen:     " << th::show(got.substr(std::min(from, got.size()), 48))
	              << "\n  expected: " << th::show(want.substr(std::min(from, want.size()), 48));
}

inline void expect_file(const std::string &path, const FileWant &want, const char *what)
{
	switch (want.kind) {
	case FileWant::ABSENT:
		EXPECT_FALSE(th::exists(path)) << what << " should not exist";
		break;
	case FileWant::DIRECTORY:
		EXPECT_TRUE(is_dir(path)) << what << " should still be a directory";
		break;
	case FileWant::BYTES:
		if (!th::exists(path) || is_dir(path)) {
			ADD_FAILURE() << what << " is missing";
			break;
		}
		expect_bytes(th::read_file(path), want.bytes, what);
		break;
	}
}

// The lines on what a pass ran compare byte for byte, but for the seconds
// a program took and the time of a log line: "@S" in want stands for one
// such figure ("0.02"), "@T" for a local time ("2025-05-20 03:00:01").
inline bool report_matches(const std::string &got, const std::string &want)
{
	std::string pattern;
	for (size_t i = 0; i < want.size(); i++) {
		if (want.compare(i, 2, "@S") == 0) {
			pattern += "[0-9]+\\.[0-9]{2}";
			i++;
		} else if (want.compare(i, 2, "@T") == 0) {
			pattern += "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
			i++;
		} else if (strchr("\\^$.|?*+()[]{}", want[i]) && want[i] != '\0') {
			pattern += '\\';
			pattern += want[i];
		} else if (want[i] == '\n') {
			pattern += "\\n";
		} else {
			pattern += want[i];
		}
	}
	return std::regex_match(got, std::regex(pattern));
}

inline void expect_report(const std::string &got, const std::string &want)
{
	EXPECT_TRUE(report_matches(got, want)) << "seen:\n" << got << "expected:\n" << want;
}

// The two lines of one program's run on standard error.
inline std::string ran(const std::string &command, const std::string &name,
                       const std::string &how = "exit status 0")
{
	return "turnwarden: starting " + command + "\nturnwarden: " + name + " ended: " + how +
	       ", after @S s\n";
}

// The lines that the stand-in programs logged in cwd (none: empty).
inline std::vector<std::string> log_lines(const std::string &cwd)
{
	std::vector<std::string> lines;
	std::string log = cwd + "/standin.log";
	if (!th::exists(log))
		return lines;
	std::istringstream in(th::read_file(log));
	std::string line;
	while (std::getline(in, line))
		lines.push_back(line);
	return lines;
}

// The three programs of a completed pass, with game path g.
inline std::vector<std::string> package_log(const std::string &g, const std::string &list)
{
	std::vector<std::string> v;
	if (list.size() > 1)
		v.push_back("CPLAYER.EXE\t" + g + "\t" + list);
	v.push_back("REF.EXE\t" + g);
	v.push_back("HOST.EXE\t" + g);
	return v;
}

// Names each entry that was added, removed or changed.
inline void expect_same_tree(const Tree &now, const Tree &before)
{
	for (const auto &e : before) {
		auto at = now.find(e.first);
		if (at == now.end())
			ADD_FAILURE() << e.first << " was removed";
		else if (at->second != e.second)
			ADD_FAILURE() << e.first << " changed: " << at->second.substr(0, 200);
	}
	for (const auto &e : now)
		if (!before.count(e.first))
			ADD_FAILURE() << e.first << " was added: " << e.second.substr(0, 200);
}

} // namespace rt

#endif
