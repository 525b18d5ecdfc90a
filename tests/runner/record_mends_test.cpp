// turnwarden when writing fails for real: a full file system, a file-size
// limit, a kill in the middle of a save, and I/O errors while appending to
// quit.dat. game.dat and player.dat must be whole (old or new) afterwards,
// quit.dat a whole number of records, the pass saved whole or not at all,
// and a failed save must end the run with its message and status 1.
#include "runner_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using rt::bytes;
using th::Slot;

namespace
{

const char *const STRACE = "/usr/bin/strace";
const std::string WRITE_ERROR = "ERROR: cannot write data file.\n";

// A small tmpfs mounted for one test; skipped where mounting is not allowed.
struct Tmpfs {
	std::string path;
	bool mounted = false;
	std::string why;
	Tmpfs(const std::string &p, const std::string &options) : path(p)
	{
		th::make_dir(p);
		if (geteuid() != 0) {
			why = "mounting a tmpfs needs root";
			return;
		}
		mounted = mount("tmpfs", p.c_str(), "tmpfs", 0, options.c_str()) == 0;
		if (!mounted)
			why = std::string("mount failed: ") + strerror(errno);
	}
	~Tmpfs()
	{
		if (mounted)
			umount2(path.c_str(), MNT_DETACH);
	}
};

// Fills the file system of dir with dir/filler until exactly `pages` blocks
// are free. Returns false when that cannot be arranged.
bool leave_free(const std::string &dir, unsigned long pages)
{
	std::string f = dir + "/filler";
	int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return false;
	std::string block(4096, 'F');
	off_t size = 0;
	for (;;) {
		ssize_t n = write(fd, block.data(), block.size());
		if (n <= 0)
			break;
		size += n;
	}
	struct statvfs st;
	if (fstatvfs(fd, &st) != 0 || st.f_bfree != 0) {
		close(fd);
		return false;
	}
	off_t page = (off_t)st.f_bsize;
	off_t keep = (size / page - (off_t)pages) * page;
	bool ok = keep >= 0 && ftruncate(fd, keep) == 0;
	close(fd);
	return ok && statvfs(dir.c_str(), &st) == 0 && st.f_bfree == pages;
}

std::vector<std::string> listing(const std::string &dir)
{
	th::Run r = th::run({"/bin/ls", "-A", dir});
	std::vector<std::string> names;
	std::string line;
	for (char ch : r.out) {
		if (ch == '\n') {
			names.push_back(line);
			line.clear();
		} else {
			line += ch;
		}
	}
	return names;
}

std::string records(int n)
{
	std::string q;
	for (int i = 0; i < n; i++)
		q += th::quit_bytes("Old" + std::to_string(i), 1 + i % 11);
	return q;
}

const std::string EVERYONE = rt::computer_list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});

// After one pass over these slots: slot 1 "Ann" (never uploaded) erased.
std::string ann_player()
{
	return th::slots_bytes({rt::occupied("Ann", 0, 0, 1)});
}
std::string ann_erased()
{
	std::vector<Slot> s = rt::all_free(1);
	s[0] = rt::free_slot(0);
	return th::slots_bytes(s);
}

// The game directory lies on a full tmpfs: the save that needs more room
// than is left fails with its message, status 1, and the file it would
// have replaced keeps its old bytes. The pass (Ann's record, her freed
// slot, game.dat) is saved whole or not at all: its journal needs two
// pages, game.dat one, player.dat two. No temporary file is left behind.
TEST(TurnwardenFullDisk, SaveFailsAndTheOldFileStays)
{
	struct Row {
		const char *what;
		unsigned long free_pages;
		bool player_present;
		std::string out;
		bool game_rewritten; // by the start gate, before the pass
	};
	const std::string pass = rt::count_line(1) + rt::no_upload(1, "Ann") + rt::count_line(0);
	const std::string nothing = "Nothing was changed; the turn was not run.\n";
	const std::vector<Row> rows = {
	    {"journal", 1, true, pass + "ERROR: cannot write the journal of the pass.\n" + nothing,
	     true},
	    {"game.dat of the pass", 2, true, pass + "ERROR: cannot open GAME.DAT\n" + nothing,
	     true},
	    {"player.dat save", 3, true, pass + WRITE_ERROR + nothing, true},
	    {"game.dat save", 0, true, rt::count_line(1) + "ERROR: cannot open GAME.DAT\n", false},
	    {"player.dat creation", 1, false,
	     "Creating new game...\n\rERROR: creating new data file", false},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		th::TempDir d;
		Tmpfs fs(d / "g", "size=64k");
		if (!fs.mounted)
			GTEST_SKIP() << fs.why;
		th::install_standin(d.path);
		const std::string game = th::game_bytes(1, 0, 2);
		rt::first_turn_made(fs.path);
		th::write_file(fs.path + "/game.dat", game);
		if (row.player_present)
			th::write_file(fs.path + "/player.dat", ann_player());
		ASSERT_TRUE(leave_free(fs.path, row.free_pages));

		th::Run r = th::run({th::turnwarden_exe(), "g"}, d.path);
		EXPECT_EQ(th::show(r.out), th::show(rt::title() + row.out));
		EXPECT_EQ(r.status, 1);
		rt::expect_file(fs.path + "/game.dat",
		                bytes(row.game_rewritten ? th::game_bytes(1, 1, 2) : game),
		                "game.dat");
		rt::expect_file(fs.path + "/player.dat",
		                row.player_present ? bytes(ann_player()) : rt::absent(),
		                "player.dat");
		// No record without its freed slot.
		rt::expect_file(fs.path + "/quit.dat", rt::absent(), "quit.dat");
		std::vector<std::string> want = {"filler", "game.dat", "lastturn.hst"};
		if (row.player_present)
			want.push_back("player.dat");
		want.push_back("zentara.lck"); // the game lock's file, taken before the pass
		EXPECT_EQ(listing(fs.path), want);
		EXPECT_EQ(rt::log_lines(d.path), std::vector<std::string>{});
	}
}

// quit.dat lies on a full file system: the pass's first append runs out of
// room part way through its record. quit.dat must be cut back to its old
// bytes, the message printed, and nothing of the pass saved: a record is
// never kept without its freed slot, nor a slot freed without its record.
TEST(TurnwardenFullDisk, QuitDatAppendIsCutBack)
{
	th::TempDir d;
	Tmpfs fs(d / "full", "size=64k");
	if (!fs.mounted)
		GTEST_SKIP() << fs.why;
	const std::string gdir = rt::game_in(d);
	th::write_file(gdir + "/game.dat", th::game_bytes(1, 1, 2));
	const std::string players =
	    th::slots_bytes({rt::occupied("Ann", 0, 0, 1), rt::occupied("Bo", 0, 0, 1)});
	th::write_file(gdir + "/player.dat", players);
	// Seven records end 337 bytes short of a page: the next one tears.
	const std::string old = records(7);
	th::write_file(fs.path + "/quit.dat", old);
	ASSERT_EQ(symlink((fs.path + "/quit.dat").c_str(), (gdir + "/quit.dat").c_str()), 0);
	ASSERT_TRUE(leave_free(fs.path, 0));

	th::Run r = th::run({th::turnwarden_exe(), "g"}, d.path);
	EXPECT_EQ(th::show(r.out),
	          th::show(rt::title() + rt::count_line(2) + rt::no_upload(1, "Ann") +
	                   rt::no_upload(2, "Bo") + rt::count_line(0) + rt::QUIT_ERROR +
	                   "Nothing was changed; the turn was not run.\n"));
	EXPECT_EQ(r.status, 1);
	rt::expect_file(fs.path + "/quit.dat", bytes(old), "quit.dat");
	rt::expect_file(gdir + "/player.dat", bytes(players), "player.dat");
	rt::expect_file(gdir + "/game.dat", bytes(th::game_bytes(1, 1, 2)), "game.dat");
	EXPECT_FALSE(th::exists(gdir + "/zentara.jnl"));
	EXPECT_EQ(rt::log_lines(d.path), std::vector<std::string>{});
}

// A file-size limit (ulimit -f, 512-byte blocks) stops a write part way.
TEST(TurnwardenFileSizeLimit, TornWritesAreUndoneOrReported)
{
	struct Row {
		const char *what;
		int blocks;
		int old_records;
		std::string out;
		int status;
		std::string player_after;
		int new_records;
		bool programs_run;
	};
	const std::string pass = rt::count_line(1) + rt::no_upload(1, "Ann") + rt::count_line(0);
	const std::string nothing = "Nothing was changed; the turn was not run.\n";
	const std::vector<Row> rows = {
	    // quit.dat 7518 bytes, limit 7680: the record tears after 162
	    // bytes; the journal (7079) and player.dat (5995) fit. Nothing of
	    // the pass is saved.
	    {"quit.dat append", 15, 14, pass + rt::QUIT_ERROR + nothing, 1, ann_player(), 0, false},
	    // Limit 6144: the journal does not fit; nothing is touched.
	    {"journal", 12, 0, pass + "ERROR: cannot write the journal of the pass.\n" + nothing, 1,
	     ann_player(), 0, false},
	    // Limit 8192: all fits; the pass is saved whole.
	    {"none", 16, 0, pass, 0, ann_erased(), 1, true},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		th::TempDir d;
		const std::string gdir = rt::game_in(d);
		th::write_file(gdir + "/game.dat", th::game_bytes(1, 1, 2));
		th::write_file(gdir + "/player.dat", ann_player());
		const std::string old = records(row.old_records);
		if (row.old_records)
			th::write_file(gdir + "/quit.dat", old);

		th::Run r =
		    th::run({"/bin/sh", "-c",
		             "ulimit -f " + std::to_string(row.blocks) + " && exec \"$0\" \"$1\"",
		             th::turnwarden_exe(), "g"},
		            d.path);
		EXPECT_EQ(th::show(r.out), th::show(rt::title() + row.out));
		EXPECT_EQ(r.status, row.status);
		rt::expect_file(gdir + "/player.dat", bytes(row.player_after), "player.dat");
		const std::string quit = old + (row.new_records ? th::quit_bytes("Ann", 1) : "");
		rt::expect_file(gdir + "/quit.dat", quit.empty() ? rt::absent() : bytes(quit),
		                "quit.dat");
		EXPECT_FALSE(th::exists(gdir + "/zentara.jnl"));
		EXPECT_EQ(rt::log_lines(d.path), row.programs_run ? rt::package_log("g", EVERYONE)
		                                                  : std::vector<std::string>{});
	}
}

// Why the runs under strace that count the programs' own file calls cannot
// be made here, or "" when they can.
std::string strace_unusable()
{
	if (access(STRACE, X_OK) != 0)
		return std::string(STRACE) + " is missing";
	if (th::sanitized())
		return "counts the programs' own file calls; a sanitizer runtime makes its own";
	return "";
}

// One state of the game directory that may be seen after a kill.
struct State {
	std::optional<std::string> game, player, quit;
};

std::optional<std::string> read_if_there(const std::string &path)
{
	if (!th::exists(path))
		return std::nullopt;
	return th::read_file(path);
}

std::string describe(const std::optional<std::string> &f)
{
	if (!f)
		return "missing";
	return std::to_string(f->size()) + " bytes";
}

// Runs turnwarden under strace, killed at the n-th call of one of the
// calls in `calls`, for n = 1, 2, ... until a run gets through. After every
// kill each file must be one of its allowed whole states, and a saved
// player.dat implies the resignation record was appended before it.
TEST(TurnwardenKilledMidSave, EveryFileIsOldOrNew)
{
	const std::string unusable = strace_unusable();
	if (!unusable.empty())
		GTEST_SKIP() << unusable;
	struct Scenario {
		const char *what;
		State before;
		std::vector<std::optional<std::string>> game_ok, player_ok, quit_ok;
		State after;
	};
	const std::string old_game = th::game_bytes(1, 0, 2), new_game = th::game_bytes(1, 1, 2);
	const std::string old_player =
	    th::slots_bytes({rt::occupied("Ann", 0, 0, 1), rt::occupied("Bo", 2)});
	std::vector<Slot> s = rt::all_free(1);
	s[0] = rt::free_slot(0);
	s[1] = rt::occupied("Bo", 3);
	const std::string new_player = th::slots_bytes(s);
	const std::string old_quit = records(1), new_quit = old_quit + th::quit_bytes("Ann", 1);
	const std::string fresh_game = th::game_bytes(0, 0, 2),
	                  fresh_started = th::game_bytes(0, 1, 2);
	const std::string created = th::slots_bytes({}), passed = th::slots_bytes(rt::all_free(1));
	const std::vector<Scenario> scenarios = {
	    {"erasure with a record",
	     {old_game, old_player, old_quit},
	     {old_game, new_game},
	     {old_player, new_player},
	     {old_quit, new_quit},
	     {new_game, new_player, new_quit}},
	    {"player.dat created",
	     {fresh_game, std::nullopt, std::nullopt},
	     {fresh_game, fresh_started},
	     {std::nullopt, created, passed},
	     {std::nullopt},
	     {fresh_started, passed, std::nullopt}},
	};
	const std::vector<std::string> call_sets = {"write,writev,pwrite64", "fsync,fdatasync",
	                                            "rename,renameat,renameat2"};
	for (const Scenario &sc : scenarios) {
		for (const std::string &calls : call_sets) {
			int kills = 0;
			bool through = false;
			for (int n = 1; n <= 64 && !through; n++) {
				SCOPED_TRACE(std::string(sc.what) + ", killed at call " +
				             std::to_string(n) + " of " + calls);
				th::TempDir d;
				const std::string gdir = rt::game_in(d);
				th::write_file(gdir + "/game.dat", *sc.before.game);
				if (sc.before.player)
					th::write_file(gdir + "/player.dat", *sc.before.player);
				if (sc.before.quit)
					th::write_file(gdir + "/quit.dat", *sc.before.quit);
				th::write_file(gdir + "/player2.trn", "ORDERS01-01-202012:00:00");
				th::Run r = th::run(
				    {STRACE, "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
				     "inject=" + calls + ":signal=KILL:when=" + std::to_string(n),
				     th::turnwarden_exe(), "g"},
				    d.path);
				State got{read_if_there(gdir + "/game.dat"),
				          read_if_there(gdir + "/player.dat"),
				          read_if_there(gdir + "/quit.dat")};
				if (r.status == 0) {
					through = true;
					EXPECT_TRUE(got.game == sc.after.game &&
					            got.player == sc.after.player &&
					            got.quit == sc.after.quit)
					    << "a run that got through left the wrong files";
					continue;
				}
				kills++;
				auto allowed = [](const std::vector<std::optional<std::string>> &ok,
				                  const std::optional<std::string> &f) {
					for (const auto &o : ok)
						if (o == f)
							return true;
					return false;
				};
				EXPECT_TRUE(allowed(sc.game_ok, got.game))
				    << "game.dat torn: " << describe(got.game);
				EXPECT_TRUE(allowed(sc.player_ok, got.player))
				    << "player.dat torn: " << describe(got.player);
				EXPECT_TRUE(allowed(sc.quit_ok, got.quit))
				    << "quit.dat torn: " << describe(got.quit);
				if (got.player == sc.after.player) {
					EXPECT_TRUE(got.quit == sc.after.quit)
					    << "player.dat saved before the resignation record";
				}
			}
			EXPECT_TRUE(through) << calls << ": no run got through";
			// The files are replaced through a synced temporary file
			// renamed over the old one: both kinds of call happen.
			EXPECT_GT(kills, 0) << sc.what << ": turnwarden never called " << calls;
		}
	}
}

// An I/O error while appending the record (the write, the sync or the
// close of quit.dat fails): quit.dat keeps its old length, the message is
// printed and nothing of the pass is saved (no freed slot without its
// record); the game package is not run.
TEST(TurnwardenFailedAppend, QuitDatKeepsItsOldLength)
{
	const std::string unusable = strace_unusable();
	if (!unusable.empty())
		GTEST_SKIP() << unusable;
	for (const std::string calls : {"write,writev,pwrite64", "fsync,fdatasync", "close"}) {
		SCOPED_TRACE(calls + " fails with EIO");
		th::TempDir d;
		const std::string gdir = rt::real_path(rt::game_in(d));
		th::write_file(gdir + "/game.dat", th::game_bytes(1, 1, 2));
		th::write_file(gdir + "/player.dat", ann_player());
		const std::string old = records(2);
		th::write_file(gdir + "/quit.dat", old);
		const std::string trace = d / "strace.out";
		th::Run r = th::run({STRACE, "-qq", "-o", trace, "-P", gdir + "/quit.dat", "-e",
		                     "trace=" + calls, "-e", "inject=" + calls + ":error=EIO",
		                     th::turnwarden_exe(), gdir},
		                    d.path);
		const bool injected = th::read_file(trace).find("(INJECTED)") != std::string::npos;
		std::string out =
		    rt::title() + rt::count_line(1) + rt::no_upload(1, "Ann") + rt::count_line(0);
		if (injected) {
			out += rt::QUIT_ERROR;
			out += "Nothing was changed; the turn was not run.\n";
			rt::expect_file(gdir + "/quit.dat", bytes(old), "quit.dat");
			rt::expect_file(gdir + "/player.dat", bytes(ann_player()), "player.dat");
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(rt::log_lines(d.path), std::vector<std::string>{});
		} else {
			// Not every implementation syncs an append; then it simply
			// succeeds.
			EXPECT_EQ(calls, "fsync,fdatasync")
			    << "quit.dat was never written or closed";
			rt::expect_file(gdir + "/quit.dat", bytes(old + th::quit_bytes("Ann", 1)),
			                "quit.dat");
			rt::expect_file(gdir + "/player.dat", bytes(ann_erased()), "player.dat");
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(rt::log_lines(d.path), rt::package_log(gdir, EVERYONE));
		}
		EXPECT_EQ(th::show(r.out), th::show(out));
		EXPECT_FALSE(th::exists(gdir + "/zentara.jnl"));
	}
}

// The save of the pass fails half made: quit.dat has Ann's record and
// player.dat her freed slot, but game.dat cannot be replaced (its second
// rename of the run, the first being the start gate's, fails with EIO).
// The run says which file failed and that the journal holds the pass, ends
// with status 1 and runs no program; the journal stays for the next holder
// of the lock, which completes the pass before its own.
TEST(TurnwardenFailedCommit, AHalfMadePassIsLeftToTheJournal)
{
	const std::string unusable = strace_unusable();
	if (!unusable.empty())
		GTEST_SKIP() << unusable;
	th::TempDir d;
	const std::string gdir = rt::real_path(rt::game_in(d));
	const std::string game = th::game_bytes(1, 1, 2);
	th::write_file(gdir + "/game.dat", game);
	th::write_file(gdir + "/player.dat", ann_player());
	const std::string old = records(2);
	th::write_file(gdir + "/quit.dat", old);
	const std::string trace = d / "strace.out";
	const std::string renames = "rename,renameat,renameat2";
	th::Run r = th::run({STRACE, "-qq", "-o", trace, "-e", "trace=" + renames, "-e",
	                     "inject=" + renames + ":error=EIO:when=4", th::turnwarden_exe(), gdir},
	                    d.path);
	// The renames of the run: game.dat at the start gate, then the pass's
	// journal, player.dat and game.dat.
	const std::string traced = th::read_file(trace);
	const size_t injected = traced.find("(INJECTED)");
	ASSERT_NE(injected, std::string::npos) << traced;
	const size_t line = traced.rfind('\n', injected) + 1;
	EXPECT_NE(traced.substr(line, injected - line).find(", \"" + gdir + "/game.dat\")"),
	          std::string::npos)
	    << traced;

	EXPECT_EQ(th::show(r.out),
	          th::show(rt::title() + rt::count_line(1) + rt::no_upload(1, "Ann") +
	                   rt::count_line(0) +
	                   "ERROR: cannot open GAME.DAT\n"
	                   "The pass was not saved whole; the next run of the door or of "
	                   "turnwarden completes it. The turn was not run.\n"));
	EXPECT_EQ(r.err, "turnwarden: " + gdir + "/game.dat: " + strerror(EIO) +
	                     "\nturnwarden: " + gdir +
	                     "/zentara.jnl: the pass is recorded here and is completed by the "
	                     "next program that takes the game lock\n");
	EXPECT_EQ(r.status, 1);
	rt::expect_file(gdir + "/game.dat", bytes(game), "game.dat");
	rt::expect_file(gdir + "/player.dat", bytes(ann_erased()), "player.dat");
	rt::expect_file(gdir + "/quit.dat", bytes(old + th::quit_bytes("Ann", 1)), "quit.dat");
	EXPECT_TRUE(th::exists(gdir + "/zentara.jnl"));
	EXPECT_EQ(rt::log_lines(d.path), std::vector<std::string>{});

	// A dry run reads the records as they are and says that they are not
	// yet whole; it leaves the journal alone.
	th::Run dry = th::run({th::turnwarden_exe(), "--dry-run", gdir}, d.path);
	EXPECT_EQ(dry.status, 0);
	EXPECT_EQ(dry.err.rfind("turnwarden: " + gdir +
	                            "/zentara.jnl: a change that a killed "
	                            "program left half made is pending",
	                        0),
	          0u)
	    << dry.err;
	EXPECT_TRUE(th::exists(gdir + "/zentara.jnl"));

	// The next run completes the pass (game.dat as the pass left it), then
	// settles its own turn.
	th::Run next = th::run({th::turnwarden_exe(), gdir}, d.path);
	EXPECT_EQ(next.status, 0) << next.err;
	EXPECT_EQ(next.err.rfind("turnwarden: " + gdir +
	                             ": completed the change of the records "
	                             "that a killed program left half made (from zentara.jnl)\n",
	                         0),
	          0u)
	    << next.err;
	EXPECT_FALSE(th::exists(gdir + "/zentara.jnl"));
	rt::expect_file(gdir + "/quit.dat", bytes(old + th::quit_bytes("Ann", 1)), "quit.dat");
	EXPECT_EQ(rt::log_lines(d.path), rt::package_log(gdir, EVERYONE));
}

} // namespace
