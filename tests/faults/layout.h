// A whole installation in one temporary directory, for the tests that run
// both programs under faults: a system directory (planets.ini, config.pro,
// the BBS log), the game directory, the host's upload directory and the
// caller's side of transfers. The stand-in game package lies in the root,
// which is the runner's working directory.
#ifndef TESTS_FAULTS_LAYOUT_H
#define TESTS_FAULTS_LAYOUT_H

#include "support/harness.h"

#include <dirent.h>
#include <optional>
#include <string>
#include <vector>

namespace ft
{

constexpr size_t GAME_SIZE = 503, SLOT_SIZE = 545, SLOTS_SIZE = 5995, QUIT_SIZE = 537;

// The config.pro image: 2000 bytes, the upload directory at byte 300.
inline std::string config_bytes(const std::string &upload_dir)
{
	std::string c(2000, '\0');
	c.replace(300, upload_dir.size(), upload_dir);
	return c;
}

struct Layout {
	th::TempDir tmp;
	std::string root, sys, game, up, xfer, log;

	// game_dir: where the game directory goes (empty: inside the root).
	explicit Layout(const std::string &game_dir = "")
	{
		root = tmp.path;
		sys = root + "/sys";
		game = game_dir.empty() ? root + "/game" : game_dir;
		up = root + "/up";
		xfer = root + "/xfer";
		log = sys + "/zentara.log";
		for (const auto &d : {sys, sys + "/pex", game, up, xfer})
			th::make_dir(d);
		planets("GamePath=" + game + "\nDefaultMinPlayers=2\nDefaultMaxLostTurns=3\n");
		th::write_file(sys + "/config.pro", config_bytes(up));
		th::install_standin(root);
	}

	void planets(const std::string &text) const
	{
		th::write_file(sys + "/pex/planets.ini", text);
	}

	std::string g(const std::string &name) const
	{
		return game + "/" + name;
	}

	// The door for one caller and one action letter (empty: no parameter).
	std::vector<std::string> door(const std::string &user, const std::string &param) const
	{
		std::vector<std::string> a = {th::zentara_exe(),
		                              "--system-dir",
		                              sys,
		                              "--user",
		                              user,
		                              "--colour",
		                              "raw",
		                              "--transfer-dir",
		                              xfer};
		if (!param.empty())
			a.push_back(param);
		return a;
	}

	std::vector<std::string> runner() const
	{
		return {th::turnwarden_exe(), game};
	}

	// The text of the BBS log after the time stamps.
	std::string log_text() const
	{
		if (!th::exists(log))
			return "";
		std::string all = th::read_file(log), out;
		size_t p = 0;
		while (p < all.size()) {
			size_t e = all.find('\n', p);
			if (e == std::string::npos)
				e = all.size();
			if (e - p > 20)
				out += all.substr(p + 20, e - p - 20);
			out += '\n';
			p = e + 1;
		}
		return out;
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
