/*
 * Builds a throwaway BBS on disk, runs the real door against it and reads back what it left
 * behind. The System constructor lays out the directories and writes planets.ini and config.pro,
 * which a test may replace before door() starts the program. Afterwards log_texts, entries and
 * same_bytes turn the log, a directory and file bytes into values to compare. Unwritable and
 * FullDisk change a directory and undo it in their destructors, so they must be destroyed before
 * that directory is removed.
 */
#include "bbs.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bbs
{

const std::string TITLE = "\n\r\x07ZENTARA DOOR ver. 0.06a (alpha)";
const std::string CREDIT = "\n\rA race roster for callers of the game, on this BBS.\n\n\r";
const std::string START_LOG = "========== ZENTARA ver 0.06a (alpha) ==========";
const std::string MAKING_GAME = "Creating config file.\n\r";
const std::string MAKING_PLAYERS = "Creating new game...\n\r";
const std::string PROMPT = "\n\r\x07Press\x03 ENTER\x07 to continue\n\r";

std::string finished(const std::string &message)
{
	return "\x07" + message + "\n\r" + PROMPT;
}

std::string config_bytes(const std::string &text, size_t size, bool nul)
{
	std::string b(size, '\xa5');
	std::string t = text;
	if (nul)
		t += '\0';
	// The bound is the whole size, so text and NUL are cut silently: a 10-byte text with size 310
	// fills bytes 300 to 309 and its NUL is dropped.
	for (size_t i = 0; i < t.size() && 300 + i < size; i++)
		b[300 + i] = t[i];
	return b;
}

System::System(const std::string &sys_name, const std::string &game_name)
    : sys(root / sys_name), game(root / game_name), up(root / "up"), xfer(root / "xfer")
{
	// sys comes before sys + "/pex" so that the parent exists first; ini() and config() below
	// write into these two.
	for (const auto &d : {sys, sys + "/pex", game, up, xfer})
		th::make_dir(d);
	ini("GamePath=" + game + "\nDefaultMinPlayers=4\nDefaultMaxLostTurns=3\n");
	config(config_bytes(up));
}

void System::ini(const std::string &text)
{
	th::write_file(sys + "/pex/planets.ini", text);
}

void System::config(const std::string &bytes)
{
	th::write_file(sys + "/config.pro", bytes);
}

th::Run System::door(const std::vector<std::string> &params, const std::string &input,
                     const std::string &user, const std::vector<std::string> &options) const
{
	std::vector<std::string> argv = {
	    th::zentara_exe(), "--colour", "raw", "--system-dir", sys, "--transfer-dir", xfer,
	    "--user",          user};
	argv.insert(argv.end(), options.begin(), options.end());
	argv.insert(argv.end(), params.begin(), params.end());
	return th::run(argv, root.path, input);
}

std::vector<std::string> log_texts(const std::string &path)
{
	std::vector<std::string> lines;
	if (!th::exists(path))
		return lines;
	std::string log = th::read_file(path);
	static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
	size_t at = 0;
	while (at < log.size()) {
		size_t end = log.find('\n', at);
		if (end == std::string::npos) {
			ADD_FAILURE()
			    << "log line without its line end: " << th::show(log.substr(at));
			// Treats the rest of the log as the last line; at then becomes size + 1, which ends
			// the loop.
			end = log.size();
		}
		std::string line = log.substr(at, end - at);
		if (line.size() < 20 || !std::regex_match(line.substr(0, 20), stamp))
			ADD_FAILURE() << "log line without its time stamp: " << th::show(line);
		// The stamp is 20 characters with its trailing space (10 + 1 + 8 + 1). A shorter line is
		// kept whole, as its failure is already recorded.
		lines.push_back(line.size() < 20 ? line : line.substr(20));
		at = end + 1;
	}
	return lines;
}

::testing::AssertionResult same_bytes(const std::string &seen, const std::string &want)
{
	if (seen == want)
		return ::testing::AssertionSuccess();
	size_t at = 0;
	while (at < seen.size() && at < want.size() && seen[at] == want[at])
		at++;
	// A difference at byte 300 shows bytes 284 to 331 of both. If one string is a prefix of the
	// other, at is the shorter one's size.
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
	if (!d)
		return names;
	while (struct dirent *e = readdir(d)) {
		std::string n = e->d_name;
		if (n != "." && n != "..")
			names.push_back(n);
	}
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

static bool can_create_in(const std::string &dir)
{
	std::string probe = dir + "/.probe";
	int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
	if (fd < 0)
		return false;
	close(fd);
	unlink(probe.c_str());
	return true;
}

Unwritable::Unwritable(const std::string &dir) : dir_(dir)
{
	if (geteuid() != 0) {
		chmod(dir.c_str(), 0555);
	} else {
		std::string cmd = "chattr +i '" + dir + "' 2>/dev/null";
		immutable_ = system(cmd.c_str()) == 0;
	}
	// The probe decides, not the results of chmod or chattr, because a file system may take the
	// change and still allow new files.
	ok = !can_create_in(dir);
}

Unwritable::~Unwritable()
{
	// Linux refuses a mode change on an immutable directory, so the attribute has to go before the
	// chmod.
	if (immutable_) {
		std::string cmd = "chattr -i '" + dir_ + "' 2>/dev/null";
		if (system(cmd.c_str()) != 0)
			ADD_FAILURE() << "cannot clear the immutable attribute of " << dir_;
	}
	chmod(dir_.c_str(), 0755);
}

FullDisk::FullDisk(const std::string &dir) : dir_(dir)
{
	ok = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
}

FullDisk::~FullDisk()
{
	if (ok && umount2(dir_.c_str(), MNT_DETACH) != 0)
		ADD_FAILURE() << "cannot unmount " << dir_;
}

bool FullDisk::fill()
{
	std::string filler = dir_ + "/filler";
	int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd < 0)
		return false;
	char block[512] = {};
	// A short write still counts as progress; the loop ends at the first write that stores
	// nothing.
	while (write(fd, block, sizeof block) > 0) {
	}
	close(fd);
	return true;
}

} // namespace bbs
