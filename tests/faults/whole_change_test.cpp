// A change of more than one record file (a resignation: its quit.dat record
// and its freed slot; a runner pass: its records, player.dat and game.dat)
// is made whole through a journal: a program killed after writing it
// leaves the change to the next program that takes the game lock, which
// completes it; a journal that is damaged, foreign or does not fit quit.dat
// is refused, never applied. On a full disk at any point of the change the
// next program finds all of it or none. Temporary files of killed saves
// are removed by the next holder of the lock, and only those.
#include "layout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

namespace
{

using th::Slot;

const std::string STRACE = "/usr/bin/strace";

// Dana resigns from race 4 after taking a result file: a record and the
// freed slot.
std::vector<Slot> before_resignation()
{
	std::vector<Slot> v(11);
	v[0].name = "Alice", v[0].trn_count = 1;
	v[3].name = "Dana", v[3].trn_count = 2, v[3].rst_taken = v[3].rst_count = 1;
	return v;
}

std::vector<Slot> after_resignation()
{
	std::vector<Slot> v(11);
	v[0].name = "Alice", v[0].trn_count = 1;
	return v;
}

struct Files {
	std::optional<std::string> game, player, quit;
	bool operator==(const Files &o) const
	{
		return game == o.game && player == o.player && quit == o.quit;
	}
};

Files files_of(const ft::Layout &l)
{
	return {ft::maybe_read(l.g("game.dat")), ft::maybe_read(l.g("player.dat")),
	        ft::maybe_read(l.g("quit.dat"))};
}

std::string describe(const Files &f)
{
	auto one = [](const std::optional<std::string> &s) {
		return s ? std::to_string(s->size()) + " bytes" : std::string("missing");
	};
	return "game.dat " + one(f.game) + ", player.dat " + one(f.player) + ", quit.dat " +
	       one(f.quit);
}

const std::string GAME = th::game_bytes(2, 1, 3);
const std::string OLD_QUIT = th::quit_bytes("Zed", 5);
const Files RESIGN_OLD = {GAME, th::slots_bytes(before_resignation()), OLD_QUIT};
const Files RESIGN_NEW = {GAME, th::slots_bytes(after_resignation()),
                          OLD_QUIT + th::quit_bytes("Dana", 4)};

void lay_out_resignation(const ft::Layout &l)
{
	th::write_file(l.g("game.dat"), *RESIGN_OLD.game);
	th::write_file(l.g("player.dat"), *RESIGN_OLD.player);
	th::write_file(l.g("quit.dat"), *RESIGN_OLD.quit);
}

th::Run resign(const ft::Layout &l, const std::vector<std::string> &prefix = {})
{
	std::vector<std::string> cmd = prefix;
	for (const auto &a : l.door("Dana", "r"))
		cmd.push_back(a);
	return th::run(cmd, l.root.path, "y\r");
}

// The door started with no action: it only completes what is pending.
th::Run settle(const ft::Layout &l)
{
	return th::run(l.door("Settler", ""), l.root.path, "");
}

// A resignation killed after its journal is written and quit.dat has the
// record, before player.dat has its new bytes: the half state. Found by
// killing at each rename in turn. False when no such point was found.
bool half_resignation(const ft::Layout &l)
{
	for (int n = 1; n <= 6; n++) {
		std::vector<std::string> files = {"game.dat", "player.dat", "quit.dat",
		                                  "zentara.jnl"};
		for (const auto &f : files)
			remove(l.g(f).c_str());
		lay_out_resignation(l);
		th::Run r =
		    resign(l, {STRACE, "-qq", "-f", "-o", "/dev/null", "-e", "trace=rename", "-e",
		               "inject=rename:signal=KILL:when=" + std::to_string(n)});
		if (r.status == 128 + 9 && th::exists(l.g("zentara.jnl")) &&
		    files_of(l).quit == RESIGN_NEW.quit && files_of(l).player == RESIGN_OLD.player)
			return true;
	}
	return false;
}

TEST(Journal, AKilledChangeIsCompletedByTheNextProgram)
{
	if (access(STRACE.c_str(), X_OK) != 0)
		GTEST_SKIP() << "strace is not installed";
	if (th::sanitized())
		GTEST_SKIP() << "a sanitizer runtime makes file calls of its own";
	struct Row {
		const char *next;
		bool runner;
	};
	for (const Row &row : {Row{"the door", false}, Row{"turnwarden", true}}) {
		SCOPED_TRACE(row.next);
		ft::Layout l;
		ASSERT_TRUE(half_resignation(l));
		th::Run r;
		if (row.runner) {
			// A dry run of the pass would not take the lock; a real one
			// completes the change first and then makes its pass over the
			// new roster (Alice has a turn file count, so she stays).
			th::write_file(l.g("lastturn.hst"), ft::stamp());
			th::write_file(l.g("player1.trn"), ft::turn_bytes());
			r = th::run(l.runner(), l.root.path);
			EXPECT_EQ(r.status, 0) << th::show(r.out) << r.err;
			EXPECT_NE(r.err.find("turnwarden: " + l.game +
			                     ": completed the change of the records that a killed "
			                     "program left half made (from zentara.jnl)\n"),
			          std::string::npos)
			    << r.err;
			// The record is there once; the pass added none.
			EXPECT_EQ(files_of(l).quit, RESIGN_NEW.quit);
		} else {
			r = settle(l);
			EXPECT_EQ(r.status, 0) << th::show(r.out);
			EXPECT_EQ(files_of(l), RESIGN_NEW) << describe(files_of(l));
			EXPECT_NE(
			    l.log_text().find("Completed the change of the records that a killed "
			                      "program left half made (from " +
			                      l.g("zentara.jnl") + ")"),
			    std::string::npos)
			    << l.log_text();
		}
		EXPECT_FALSE(th::exists(l.g("zentara.jnl")));
		// Dana is free to go: resigning again finds no race of hers.
		th::Run again = resign(l);
		EXPECT_NE(again.out.find("You must choose a race first."), std::string::npos)
		    << th::show(again.out);
		EXPECT_EQ(files_of(l).quit, RESIGN_NEW.quit);
	}
}

// Journals that are not what this store writes, or that do not fit
// quit.dat as it is: refused with a message naming the journal, nothing
// applied, nothing else changed; the journal stays for the sysop.
TEST(Journal, DamagedForeignOrUnfittingIsRefused)
{
	if (access(STRACE.c_str(), X_OK) != 0)
		GTEST_SKIP() << "strace is not installed";
	if (th::sanitized())
		GTEST_SKIP() << "a sanitizer runtime makes file calls of its own";
	ft::Layout model;
	ASSERT_TRUE(half_resignation(model));
	const std::string journal = th::read_file(model.g("zentara.jnl"));
	ASSERT_EQ(journal.size(), 40u + 503 + 5995 + 537 + 4);
	std::string flipped = journal;
	flipped[600] ^= 0x20; // a byte of the new player.dat
	std::string versioned = journal;
	versioned[16] = 2;

	struct Row {
		const char *what;
		std::string bytes;  // the journal's bytes
		bool link;          // zentara.jnl is a symbolic link to them
		bool quit_cut;      // quit.dat cut shorter than the journal says
		std::string reason; // in the message
	};
	const std::vector<Row> rows = {
	    {"foreign", "#!/bin/sh\nrm -rf /\n", false, false, "it is not a journal of this door"},
	    {"cut short", journal.substr(0, journal.size() - 1), false, false,
	     "its size does not match its header"},
	    {"a byte more", journal + "x", false, false, "its size does not match its header"},
	    {"a byte changed", flipped, false, false, "its check sum does not match its bytes"},
	    {"another version", versioned, false, false, "it is of another layout version"},
	    {"a link", journal, true, false, "is not a regular file"},
	    {"quit.dat cut", journal, false, true, "bytes of quit.dat before its change"},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		for (bool runner : {false, true}) {
			SCOPED_TRACE(runner ? "turnwarden" : "the door");
			ft::Layout l;
			th::write_file(l.g("game.dat"), *RESIGN_OLD.game);
			th::write_file(l.g("player.dat"), *RESIGN_OLD.player);
			th::write_file(l.g("quit.dat"), row.quit_cut ? "" : *RESIGN_NEW.quit);
			th::write_file(l.g("lastturn.hst"), ft::stamp());
			if (row.link) {
				th::write_file(l.root.path + "/elsewhere.jnl", row.bytes);
				ASSERT_EQ(symlink((l.root.path + "/elsewhere.jnl").c_str(),
				                  l.g("zentara.jnl").c_str()),
				          0);
			} else {
				th::write_file(l.g("zentara.jnl"), row.bytes);
			}
			const Files before = files_of(l);
			if (runner) {
				th::Run r = th::run(l.runner(), l.root.path);
				EXPECT_EQ(r.status, 1);
				EXPECT_NE(r.out.find(
				              "ERROR: a change that an earlier run left half made "
				              "cannot be completed.\nNothing was changed; the turn "
				              "was not run.\n"),
				          std::string::npos)
				    << th::show(r.out);
				EXPECT_NE(r.err.find(l.g("zentara.jnl")), std::string::npos)
				    << r.err;
				EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
			} else {
				th::Run r = resign(l);
				EXPECT_EQ(r.status, 0);
				EXPECT_NE(
				    r.out.find(bbs::finished("\x01"
				                             "ERROR: cannot read data file.")),
				    std::string::npos)
				    << th::show(r.out);
				std::string log = l.log_text();
				EXPECT_NE(
				    log.find("Cannot take the game lock: " + l.g("zentara.jnl")),
				    std::string::npos)
				    << log;
				EXPECT_NE(log.find(row.reason), std::string::npos) << log;
			}
			EXPECT_EQ(files_of(l), before) << describe(files_of(l));
			EXPECT_EQ(th::read_file(l.g("zentara.jnl")), row.bytes);
		}
	}
}

// ---- a full disk at each write ----

// Mounts a small tmpfs at dir for one test; root only.
struct Tmpfs {
	std::string at, why;
	explicit Tmpfs(const std::string &dir)
	{
		if (geteuid() != 0) {
			why = "mounting a tmpfs needs root";
			return;
		}
		if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=128k") != 0) {
			why = std::string("cannot mount a tmpfs: ") + strerror(errno);
			return;
		}
		at = dir;
	}
	~Tmpfs()
	{
		if (!at.empty())
			umount2(at.c_str(), MNT_DETACH);
	}
};

// Fills the file system of dir so that exactly pages blocks stay free.
bool leave_free(const std::string &dir, unsigned long pages)
{
	std::string f = dir + "/filler";
	int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return false;
	std::string block(4096, 'F');
	off_t size = 0;
	for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;)
		size += n;
	struct statvfs st;
	bool ok = fstatvfs(fd, &st) == 0 && st.f_bfree == 0;
	off_t page = (off_t)st.f_bsize;
	off_t keep = (size / page - (off_t)pages) * page;
	ok = ok && keep >= 0 && ftruncate(fd, keep) == 0;
	close(fd);
	return ok && statvfs(dir.c_str(), &st) == 0 && st.f_bfree == pages;
}

// The pass: Alice (result taken, no turn file) and Carol (result taken,
// a third missed turn) are erased with a record each; Bob stays.
struct PassFiles {
	Files old_files, new_files;
};

PassFiles runner_pass()
{
	std::vector<Slot> old(11), now(11);
	old[0].name = "Alice", old[0].rst_taken = old[0].rst_count = 1;
	old[1].name = "Bob", old[1].trn_count = 3;
	old[2].name = "Carol", old[2].trn_count = 2, old[2].lost_turns = 2;
	old[2].rst_taken = old[2].rst_count = 1;
	for (int k = 3; k < 11; k++)
		now[k].trn_count = 1;
	now[1].name = "Bob", now[1].trn_count = 4;
	return {{th::game_bytes(2, 1, 2), th::slots_bytes(old), OLD_QUIT},
	        {th::game_bytes(2, 1, 2), th::slots_bytes(now),
	         OLD_QUIT + th::quit_bytes("Alice", 1) + th::quit_bytes("Carol", 3)}};
}

TEST(FullDisk, EveryPointLeavesAllOfTheChangeOrNone)
{
	const PassFiles pass = runner_pass();
	struct Row {
		const char *what;
		bool runner;
		Files old_files, new_files;
	};
	const std::vector<Row> rows = {
	    {"resignation", false, RESIGN_OLD, RESIGN_NEW},
	    {"runner pass", true, pass.old_files, pass.new_files},
	};
	for (const Row &row : rows) {
		int failed = 0, done = 0;
		// From no page free to enough for the whole change.
		for (unsigned long pages = 0; pages <= 8; pages++) {
			SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(pages) +
			             " pages free");
			th::TempDir holder;
			Tmpfs fs(holder.path);
			if (fs.at.empty())
				GTEST_SKIP() << fs.why;
			ft::Layout l(holder.path + "/game");
			th::write_file(l.g("game.dat"), *row.old_files.game);
			th::write_file(l.g("player.dat"), *row.old_files.player);
			th::write_file(l.g("quit.dat"), *row.old_files.quit);
			th::write_file(l.g("lastturn.hst"), ft::stamp());
			if (row.runner)
				th::write_file(l.g("player2.trn"), ft::turn_bytes());
			ASSERT_TRUE(leave_free(l.game, pages));
			th::Run r = row.runner ? th::run(l.runner(), l.root.path) : resign(l);
			Files got = files_of(l);
			EXPECT_TRUE(got == row.old_files || got == row.new_files) << describe(got);
			EXPECT_FALSE(th::exists(l.g("zentara.jnl")));
			EXPECT_TRUE(ft::temp_files(l.game).empty());
			if (got == row.new_files) {
				done++;
			} else {
				failed++;
				EXPECT_NE(r.out.find("ERROR"), std::string::npos)
				    << th::show(r.out);
			}
			// Room again: the next program finds the same, and a second
			// resignation adds no second record.
			remove((l.game + "/filler").c_str());
			th::Run s = settle(l);
			EXPECT_EQ(s.status, 0);
			EXPECT_TRUE(files_of(l) == got);
			if (!row.runner && got == row.new_files) {
				resign(l);
				EXPECT_TRUE(files_of(l) == row.new_files);
			}
		}
		// Both ends were reached: the sweep covers the change's writes.
		EXPECT_GT(failed, 0) << row.what;
		EXPECT_GT(done, 0) << row.what;
	}
}

// ---- leftovers of killed saves ----

void make_old(const std::string &path)
{
	struct utimbuf t = {time(nullptr) - 3600, time(nullptr) - 3600};
	ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
}

TEST(Leftovers, TheNextHolderRemovesOnlyOurOwn)
{
	for (bool runner : {false, true}) {
		SCOPED_TRACE(runner ? "turnwarden" : "the door");
		ft::Layout l;
		lay_out_resignation(l);
		th::write_file(l.g("lastturn.hst"), ft::stamp());
		// Ours: the name pattern of a save's temporary file, regular, ours,
		// an hour old.
		const std::vector<std::string> ours = {"player.dat.tmpAb12Cd", "game.dat.tmp000000",
		                                       "zentara.jnl.tmpZZZZZZ",
		                                       "player3.trn.tmpq1w2e3"};
		// Not ours: another name, a short or odd tag, a fresh one, a link,
		// a directory, another owner (when the test may give one).
		const std::vector<std::string> kept = {
		    "notes.tmpAb12Cd",    "player.dat.tmpAb12C",   "player.dat.tmpAb12C-",
		    "quit.dat.tmpAb12Cd", "player.dat.tmpFRESH1",  "player.dat.tmpLINK01",
		    "game.dat.tmpDIR001", "player12.trn.tmpAb12Cd"};
		for (const auto &n : ours) {
			th::write_file(l.g(n), "half a save");
			make_old(l.g(n));
		}
		for (const auto &n : kept) {
			if (n == "player.dat.tmpLINK01") {
				th::write_file(l.root.path + "/target",
				               "not in the game directory");
				ASSERT_EQ(
				    symlink((l.root.path + "/target").c_str(), l.g(n).c_str()), 0);
				struct timeval tv[2] = {{time(nullptr) - 3600, 0},
				                        {time(nullptr) - 3600, 0}};
				lutimes(l.g(n).c_str(), tv);
			} else if (n == "game.dat.tmpDIR001") {
				th::make_dir(l.g(n));
				make_old(l.g(n));
			} else {
				th::write_file(l.g(n), "someone else's");
				if (n != "player.dat.tmpFRESH1")
					make_old(l.g(n));
			}
		}
		std::string foreign = "player.dat.tmpOTHER1";
		bool other_owner = geteuid() == 0;
		if (other_owner) {
			th::write_file(l.g(foreign), "another user's");
			ASSERT_EQ(chown(l.g(foreign).c_str(), 65534, 65534), 0);
			make_old(l.g(foreign));
		}

		std::string told;
		if (runner) {
			th::write_file(l.g("player1.trn"), ft::turn_bytes());
			th::write_file(l.g("player4.trn"), ft::turn_bytes());
			th::Run r = th::run(l.runner(), l.root.path);
			EXPECT_EQ(r.status, 0) << th::show(r.out) << r.err;
			told = r.err;
			EXPECT_NE(told.find("turnwarden: " + l.game +
			                    ": removed 4 temporary files that "
			                    "killed saves left, "),
			          std::string::npos)
			    << told;
		} else {
			th::Run r = resign(l);
			EXPECT_NE(r.out.find("You where erased from game."), std::string::npos)
			    << th::show(r.out);
			told = l.log_text();
			EXPECT_NE(told.find("Removed 4 temporary files that killed saves left in " +
			                    l.game + ", "),
			          std::string::npos)
			    << told;
		}
		for (const auto &n : ours) {
			EXPECT_FALSE(th::exists(l.g(n))) << n;
		}
		for (const auto &n : kept) {
			struct stat st;
			EXPECT_EQ(lstat(l.g(n).c_str(), &st), 0) << n << " was removed";
		}
		if (other_owner) {
			EXPECT_TRUE(th::exists(l.g(foreign)));
		}
		EXPECT_TRUE(th::exists(l.root.path + "/target"));
		// The first one removed is named, and it is one of ours.
		bool named = false;
		for (const auto &n : ours)
			named = named || told.find(n) != std::string::npos;
		EXPECT_TRUE(named) << told;
	}
}

} // namespace

// ---- nothing to the caller while the lock is held ----

// Each door action under strace: no write to the caller's line (standard
// output here) may fall between taking the game lock and releasing it.
TEST(LockHeld, NoTextReachesTheCallerMeanwhile)
{
	if (access(STRACE.c_str(), X_OK) != 0)
		GTEST_SKIP() << "strace is not installed";
	if (th::sanitized())
		GTEST_SKIP() << "the leak checker cannot run under a tracer";
	struct Row {
		const char *what;
		std::string user, param, input;
		std::function<void(const ft::Layout &)> setup;
		std::string shown; // a text the action shows, after the lock
	};
	const std::vector<Row> rows = {
	    {"fresh upload", "Dana", "u", "\r",
	     [](const ft::Layout &l) { th::write_file(l.xfer + "/player4.trn", ft::turn_bytes()); },
	     "Timestamp on TRN file is " + ft::stamp() + ", expected " + ft::stamp()},
	    {"stale upload", "Dana", "u", "\r",
	     [](const ft::Layout &l) {
		     th::write_file(l.xfer + "/player4.trn", "ORDERS01-01-202000:00:00 old");
	     },
	     "The file you uploaded is STALE."},
	    {"resignation", "Dana", "r", "y\r", nullptr, "You where erased from game."},
	    {"join", "Carol", "j", "C\r", nullptr, "You are now playing as"},
	    {"download", "Dana", "d", "\r",
	     [](const ft::Layout &l) { th::write_file(l.g("player4.rst"), ft::result_bytes(4)); },
	     ""},
	    {"new game files", "Carol", "j", "C\r",
	     [](const ft::Layout &l) {
		     remove(l.g("game.dat").c_str());
		     remove(l.g("player.dat").c_str());
	     },
	     "Creating config file.\n\r"},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		ft::Layout l;
		lay_out_resignation(l);
		th::write_file(l.g("lastturn.hst"), ft::stamp());
		if (row.setup)
			row.setup(l);
		const std::string trace = l.root.path + "/trace.txt";
		std::vector<std::string> cmd = {
		    STRACE, "-qq", "-f", "-o", trace, "-e", "trace=write,fcntl", "-s", "64", "--"};
		for (const auto &a : l.door(row.user, row.param))
			cmd.push_back(a);
		th::Run r = th::run(cmd, l.root.path, row.input);
		EXPECT_EQ(r.status, 0);
		EXPECT_NE(r.out.find(row.shown), std::string::npos) << th::show(r.out);
		std::istringstream in(th::read_file(trace));
		std::string line;
		bool locked = false;
		int locks = 0, writes = 0;
		while (std::getline(in, line)) {
			if (line.find("F_OFD_SETLK") != std::string::npos) {
				bool ok = line.find(") = 0") != std::string::npos;
				if (line.find("F_WRLCK") != std::string::npos && ok) {
					locked = true;
					locks++;
				}
				if (line.find("F_UNLCK") != std::string::npos)
					locked = false;
			}
			if (line.find("write(1,") != std::string::npos) {
				writes++;
				EXPECT_FALSE(locked)
				    << "written to the caller with the lock held: " << line;
			}
		}
		EXPECT_GT(locks, 0) << "the action never took the lock";
		EXPECT_GT(writes, 0);
	}
}
