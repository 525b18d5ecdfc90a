/*
 * Builds the directory tree a door run needs, starts the door in it, and reads back what the run
 * left behind. A System makes its directories and default files on construction; ini, defaults and
 * config then overwrite single files before door runs the program with the temporary root as its
 * working directory. The remaining functions either compose the exact text a test expects or turn
 * logs, player data, directories and raw bytes into values that compare easily. Problems in a log
 * are reported as test failures without stopping the parse.
 */
#include "bbs.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <regex>
#include <unistd.h>

namespace bbs
{

std::string finished(const std::string &message)
{
	return "\x07" + message + "\n\r" + PROMPT;
}

// The result is exactly size bytes long: text that runs past the end is cut, so size 310 keeps the
// first 10 bytes of text, and a size of 300 or less keeps none.
std::string config_bytes(const std::string &text, size_t size, bool nul)
{
	std::string b(size, '\xa5');
	std::string t = text;
	if (nul)
		t += '\0';
	for (size_t i = 0; i < t.size() && 300 + i < size; i++)
		b[300 + i] = t[i];
	return b;
}

std::vector<std::string> door_argv(const std::string &sys, const std::string &xfer,
                                   const std::string &user)
{
	return {th::zentara_exe(), "--colour", "raw", "--system-dir", sys, "--transfer-dir", xfer,
	        "--user",          user};
}

System::System(const std::string &sys_name, const std::string &game_name)
    : sys(root / sys_name), game(game_name[0] == '/' ? game_name : root / game_name),
      up(root / "up"), xfer(root / "xfer")
{
	// Parents come before children, and all of them before defaults and config, which write files
	// into sys/pex and sys.
	for (const auto &d : {sys, sys + "/pex", game, up, xfer})
		th::make_dir(d);
	defaults(4, 3);
	config(config_bytes(up));
}

void System::ini(const std::string &text)
{
	th::write_file(sys + "/pex/planets.ini", text);
}

void System::defaults(int min_players, int max_lost_turns)
{
	ini("GamePath=" + game + "\nDefaultMinPlayers=" + std::to_string(min_players) +
	    "\nDefaultMaxLostTurns=" + std::to_string(max_lost_turns) + "\n");
}

void System::config(const std::string &bytes)
{
	th::write_file(sys + "/config.pro", bytes);
}

std::vector<std::string> System::door_argv(const std::vector<std::string> &params,
                                           const std::string &user,
                                           const std::vector<std::string> &options) const
{
	std::vector<std::string> argv = bbs::door_argv(sys, xfer, user);
	argv.insert(argv.end(), options.begin(), options.end());
	argv.insert(argv.end(), params.begin(), params.end());
	return argv;
}

th::Run System::door(const std::vector<std::string> &params, const std::string &input,
                     const std::string &user, const std::vector<std::string> &options) const
{
	return th::run(door_argv(params, user, options), root.path, input);
}

std::string no_action_log(char letter)
{
	return std::string("No action for the letter '") + letter +
	       "'; the actions are d i j l r s u (lower case)";
}

// The effective user, because that is the one the system checks when a file is created.
std::string this_user()
{
	struct passwd *pw = getpwuid(geteuid());
	return pw ? std::string(pw->pw_name) : std::to_string(geteuid());
}

std::string refused_in(const std::string &dir, int error)
{
	return std::string(strerror(error)) + " (user " + this_user() +
	       " may not write in the directory " + dir + ")";
}

// The name group is lazy and ends at the first "] ", so brackets later in the message stay in the
// message, and a name such as A]B is still read whole.
const std::regex LOG_TAG("^\\[node ([0-9]+|\\?)\\] \\[([^\n]*?)\\] ");

std::vector<std::string> log_texts(const std::string &path, bool checked)
{
	std::vector<std::string> lines;
	if (!th::exists(path))
		return lines;
	std::string log = th::read_file(path);
	static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
	size_t at = 0;
	while (at < log.size()) {
		size_t end = log.find('\n', at);
		// An unfinished last line is still returned; end + 1 then lies past the log and ends the
		// loop.
		if (end == std::string::npos) {
			if (checked)
				ADD_FAILURE() << "log line without its line end: "
				              << th::show(log.substr(at));
			end = log.size();
		}
		std::string line = log.substr(at, end - at);
		// The stamp is 20 characters long: 10 for the date, 8 for the time and a space after each.
		bool stamped = line.size() >= 20 && std::regex_match(line.substr(0, 20), stamp);
		if (checked && !stamped)
			ADD_FAILURE() << "log line without its time stamp: " << th::show(line);
		std::string text = line.size() < 20 ? "<short line>" + line : line.substr(20);
		std::smatch tag;
		if (stamped && std::regex_search(text, tag, LOG_TAG))
			text = text.substr(tag.length(0));
		else if (checked && stamped)
			ADD_FAILURE() << "log line without its node and caller: " << th::show(line);
		lines.push_back(text);
		at = end + 1;
	}
	return lines;
}

std::string log_text(const std::string &path, bool checked)
{
	std::string text;
	for (const auto &line : log_texts(path, checked))
		text += line + "\n";
	return text;
}

std::string esc(const std::string &bytes)
{
	std::string s;
	char b[8];
	// Unsigned, so that byte 0xe9 gives \xe9; a negative char would be widened to ffffffe9. Spaces
	// and backslashes are escaped as well, which keeps the result a single word that can be
	// decoded unambiguously.
	for (unsigned char c : bytes) {
		if (c >= 0x21 && c < 0x7f && c != '\\') {
			s += (char)c;
		} else {
			snprintf(b, sizeof b, "\\x%02x", c);
			s += b;
		}
	}
	return s;
}

std::string slot1_name(const System &s)
{
	// The name is read from the first 36 bytes and ends at the first NUL; without a NUL, find
	// gives npos and all 36 bytes count.
	std::string players = th::read_file(s.game + "/player.dat");
	std::string field = players.substr(0, 36);
	return field.substr(0, field.find('\0'));
}

std::vector<std::string> menu_line(const System &s, const std::string &line,
                                   const std::string &drop, const std::string &action)
{
	std::vector<std::string> argv;
	size_t at = 0;
	while (at < line.size()) {
		size_t end = line.find(' ', at);
		if (end == std::string::npos)
			end = line.size();
		// A placeholder is replaced only when it is the whole word. Two spaces in a row yield an
		// empty argument.
		std::string w = line.substr(at, end - at);
		if (w == "/usr/bin/zentara")
			w = th::zentara_exe();
		else if (w == "/srv/bbs/zentara")
			w = s.sys;
		else if (w == "%f")
			w = drop;
		else if (w == "connect:127.0.0.1:%p")
			w = "connect:127.0.0.1:{port}";
		argv.push_back(w);
		at = end + 1;
	}
	argv.push_back(action);
	return argv;
}

::testing::AssertionResult same_bytes(const std::string &seen, const std::string &want)
{
	if (seen == want)
		return ::testing::AssertionSuccess();
	size_t at = 0;
	while (at < seen.size() && at < want.size() && seen[at] == want[at])
		at++;
	// Shows 48 bytes starting 16 before the difference: at byte 100, bytes 84 to 131. If one
	// string is the start of the other, the difference lies at the shorter one's length.
	size_t from = at < 16 ? 0 : at - 16;
	auto piece = [&](const std::string &s) {
		return from < s.size() ? th::show(s.substr(from, 48)) : std::string("(end)");
	};
	return ::testing::AssertionFailure()
	       << "sizes " << seen.size() << " and " << want.size() << ", first difference at byte "
	       << at << "\n  seen: ..." << piece(seen) << "\n  want: ..." << piece(want);
}

std::vector<std::string> entries(const std::string &dir)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	// A directory that can't be opened looks the same as an empty one.
	if (!d)
		return names;
	while (struct dirent *e = readdir(d)) {
		std::string n = e->d_name;
		if (n != "." && n != ".." && n != LOCK_FILE_NAME)
			names.push_back(n);
	}
	closedir(d);
	// readdir promises no order, so sorting is what lets tests compare the list directly.
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace bbs
