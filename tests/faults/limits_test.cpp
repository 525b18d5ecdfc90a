// Saves and appends on a full file system (a small tmpfs, filled up) and
// under a file-size limit, with SIGXFSZ ignored by the shell and not: the
// failure is reported and every record file keeps its old bytes.
#include "layout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace
{

using th::Slot;

struct Case {
	std::string name;
	bool runner;
	std::string user, param, input;
	bool game_missing;
	std::vector<Slot> slots;
	int quit_records;
	int fsize_blocks; // ulimit -f, in 512-byte blocks
	std::string message;
	int status;
	// On the full disk, when it differs: the first write of a change
	// there is its first file, whatever its size.
	std::string full_disk_message = "";
};

std::vector<Slot> roster(bool dana_took_result)
{
	std::vector<Slot> v(11);
	v[0].name = "Alice", v[0].trn_count = 1;
	v[1].name = "Bob", v[1].trn_count = 1;
	v[3].name = "Dana", v[3].trn_count = 2;
	v[3].rst_taken = v[3].rst_count = dana_took_result ? 1 : 0;
	return v;
}

const std::vector<Case> CASES = {
    // The runner's start gate rewrites game.dat first.
    {"RunnerSavesGame", true, "", "", "", false, roster(false), 1, 0,
     "3 active races.\nERROR: cannot open GAME.DAT\n", 1},
    // The door creates a missing game.dat.
    {"DoorCreatesGame", false, "Carol", "j", "C\r", true, roster(false), 1, 0,
     "\x07\x01"
     "ERROR: Could not create GAME.DAT file.\n\r",
     0},
    // A join saves player.dat (5995 bytes; the limit is 4096).
    {"DoorSavesSlots", false, "Carol", "j", "C\r", false, roster(false), 1, 8,
     "\x07\x01"
     "ERROR: cannot write data file.\n\r",
     0},
    // A resignation's record and freed slot are one change, and its
    // journal (7079 bytes) is written first: past the 4096 limit and the
    // last page of the file system, nothing is changed.
    {"DoorResignsJournal", false, "Dana", "r", "y\r", false, roster(true), 7, 8,
     "\x07\x01"
     "ERROR: cannot write data file.\n\r",
     0},
    // A resignation appends to a quit.dat of 14 records (7518 bytes): the
    // journal fits the 7680 limit, the 537 more do not.
    {"DoorAppendsQuit", false, "Dana", "r", "y\r", false, roster(true), 14, 15,
     "\x07"
     "ERROR: cannot open QUIT.DAT file, please inform sysop.\n\r",
     0,
     "\x07\x01"
     "ERROR: cannot write data file.\n\r"},
};

std::string quit_file(int n)
{
	std::string q;
	for (int i = 0; i < n; i++)
		q += th::quit_bytes("Zed" + std::to_string(i), 1 + i % 11);
	return q;
}

enum class Limit { FULL_DISK, FSIZE_IGNORED, FSIZE_DEFAULT };

struct Param {
	Case c;
	Limit limit;
};

void PrintTo(const Param &p, std::ostream *os)
{
	*os << p.c.name;
}

class SpaceLimits : public ::testing::TestWithParam<Param>
{
};

// A mounted file system, unmounted when it goes out of scope.
struct Mounted {
	std::string at;
	~Mounted()
	{
		if (!at.empty())
			umount2(at.c_str(), MNT_DETACH);
	}
};

// Fills the file system that holds dir until a write fails.
void fill_up(const std::string &dir)
{
	int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	std::string block(4096, 'x');
	while (write(fd, block.data(), block.size()) > 0) {
	}
	// The last bytes of a page that a short write left free.
	while (write(fd, "x", 1) > 0) {
	}
	close(fd);
}

TEST_P(SpaceLimits, FailureIsReportedAndOldBytesStay)
{
	const Case &c = GetParam().c;
	Limit limit = GetParam().limit;
	std::string game_dir;
	th::TempDir holder;
	Mounted mnt;
	if (limit == Limit::FULL_DISK) {
		if (geteuid() != 0)
			GTEST_SKIP() << "mounting a tmpfs needs root";
		if (mount("tmpfs", holder.path.c_str(), "tmpfs", 0, "size=64k") != 0)
			GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
		mnt.at = holder.path;
		game_dir = holder.path + "/game";
	}
	ft::Layout l(game_dir);
	std::string game = th::game_bytes(2, 0, 3), player = th::slots_bytes(c.slots);
	std::string quit = quit_file(c.quit_records);
	if (!c.game_missing)
		th::write_file(l.g("game.dat"), game);
	th::write_file(l.g("player.dat"), player);
	th::write_file(l.g("quit.dat"), quit);
	if (c.runner)
		th::write_file(l.g("lastturn.hst"), ft::stamp()); // the package's first turn

	std::vector<std::string> cmd = c.runner ? l.runner() : l.door(c.user, c.param);
	if (limit == Limit::FULL_DISK) {
		fill_up(l.game);
	} else {
		std::string script = "ulimit -f " + std::to_string(c.fsize_blocks) + "; ";
		if (limit == Limit::FSIZE_IGNORED)
			script += "trap '' XFSZ; ";
		script += "exec \"$@\"";
		cmd.insert(cmd.begin(), {"/bin/sh", "-c", script, "sh"});
		// The door's log lies outside any limit's reach only on the
		// full disk; here it may fail, which the door reports on stderr.
	}
	th::Run r = th::run(cmd, l.root.path, c.input);
	EXPECT_EQ(r.status, c.status) << th::show(r.out);
	if (c.runner) {
		EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.message.size())),
		          c.message)
		    << th::show(r.out);
	} else {
		const std::string &message =
		    limit == Limit::FULL_DISK && !c.full_disk_message.empty() ? c.full_disk_message
		                                                              : c.message;
		EXPECT_NE(r.out.find(message), std::string::npos) << th::show(r.out);
	}
	if (c.game_missing) {
		EXPECT_FALSE(th::exists(l.g("game.dat")));
	} else {
		EXPECT_EQ(th::show(ft::maybe_read(l.g("game.dat")).value_or("<missing>")),
		          th::show(game));
	}
	EXPECT_EQ(th::show(ft::maybe_read(l.g("player.dat")).value_or("<missing>")),
	          th::show(player));
	EXPECT_EQ(ft::maybe_read(l.g("quit.dat")).value_or("<missing>").size(), quit.size());
	EXPECT_EQ(ft::maybe_read(l.g("quit.dat")), quit);
	EXPECT_TRUE(ft::temp_files(l.game).empty());
	EXPECT_FALSE(th::exists(l.g("zentara.jnl")));
}

std::vector<Param> params()
{
	std::vector<Param> v;
	for (Limit m : {Limit::FULL_DISK, Limit::FSIZE_IGNORED, Limit::FSIZE_DEFAULT})
		for (const auto &c : CASES)
			v.push_back({c, m});
	return v;
}

std::string param_name(const ::testing::TestParamInfo<Param> &info)
{
	static const char *const mode[] = {"FullDisk", "FsizeXfszIgnored", "FsizeXfszDefault"};
	return std::string(mode[(int)info.param.limit]) + "_" + info.param.c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpaceLimits, ::testing::ValuesIn(params()), param_name);

} // namespace
