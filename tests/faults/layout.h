// A whole installation in one temporary directory, for the tests that run
// both programs under faults: a system directory (planets.ini, config.pro,
// the BBS log), the game directory, the host's upload directory and the
// caller's side of transfers. The stand-in game package lies in the root,
// which is the runner's working directory.
#ifndef TESTS_FAULTS_LAYOUT_H
#define TESTS_FAULTS_LAYOUT_H

#include "support/bbs.h"
#include "support/harness.h"

#include <dirent.h>
#include <optional>
#include <string>
#include <vector>

namespace ft
{

constexpr size_t GAME_SIZE = 503, SLOT_SIZE = 545, SLOTS_SIZE = 5995, QUIT_SIZE = 537;

struct Layout : bbs::System {
	// game_dir: where the game directory goes (empty: inside the root).
	explicit Layout(const std::string &game_dir = "")
	    : System("sys", game_dir.empty() ? "game" : game_dir)
	{
		defaults(2, 3);
		th::install_standin(root.path);
	}

	std::string g(const std::string &name) const
	{
		return game + "/" + name;
	}

	// The door for one caller and one action letter (empty: no parameter).
	std::vector<std::string> door(const std::string &user, const std::string &param) const
	{
		return door_argv(param.empty() ? std::vector<std::string>{}
		                               : std::vector<std::string>{param},
		                 user);
	}

	std::vector<std::string> runner() const
	{
		return {th::turnwarden_exe(), game};
	}

	// The text of the BBS log after the time stamps; a fault may have cut
	// its last line.
	std::string log_text() const
	{
		return bbs::log_text(log_path(), false);
	}
};

// The bytes of a file, or nothing when it is missing.
inline std::optional<std::string> maybe_read(const std::string &path)
{
	if (!th::exists(path))
		return std::nullopt;
	return th::read_file(path);
}

// Names in dir that hold ".tmp" (a temporary file left behind).
inline std::vector<std::string> temp_files(const std::string &dir)
{
	std::vector<std::string> found;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			if (std::string(e->d_name).find(".tmp") != std::string::npos)
				found.push_back(e->d_name);
		closedir(d);
	}
	return found;
}

// The 18-byte timestamp that the fixtures use as the last host run.
inline std::string stamp()
{
	return "12-22-202615:00:00";
}

// A turn file made from the result data of that run.
inline std::string turn_bytes()
{
	return "ORDERS" + stamp() + "end of orders\n";
}

inline std::string result_bytes(int k)
{
	return "RESULT" + stamp() + "race " + std::to_string(k) + "\n";
}

} // namespace ft

#endif
