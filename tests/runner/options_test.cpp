// turnwarden's check and options where both platforms behave alike: a run
// from the wrong directory, a missing game directory, --help, and an option
// after the game directory.
#include "package_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace pk;

namespace
{

// As a cron job starts it: in the home directory, not the package's. A
// missing player.dat is not created either.
TEST(TurnwardenCheck, WrongDirectoryNamesAllThree)
{
	Game g(false);
	th::make_dir(g.d / "home");
	const rt::Tree before = rt::tree(g.d.path);
	th::Run r = th::run({th::turnwarden_exe(), g.gdir}, g.d / "home");
	const std::string home = rt::real_path(g.d / "home");
	std::string out = rt::title(), err;
	for (const char *program : PROGRAMS) {
		out += refused(program, home, "not found");
		err += "turnwarden: " + home + th::separator() + program + ": not found\n";
	}
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(th::show(r.out), th::show(out + REFUSED_END));
	EXPECT_EQ(r.err, err);
	rt::expect_same_tree(rt::tree(g.d.path), before);
}

// No game directory at all, or a file in its place: the record file's
// message, and the reason on standard error as for a missing game.dat, in
// a real pass and in a dry run alike.
TEST(TurnwardenCheck, NoGameDirectorySaysWhy)
{
	const struct {
		bool file_in_place;
		const char *reason;
	} rows[] = {{false, "No such file or directory"}, {true, "Not a directory"}};
	for (bool dry : {false, true})
		for (const auto &row : rows) {
			SCOPED_TRACE(std::string(row.reason) + (dry ? " (dry run)" : ""));
			Game g;
			ASSERT_EQ(rename(g.gdir.c_str(), (g.d / "kept").c_str()), 0);
			if (row.file_in_place)
				th::write_file(g.gdir, "not a directory");
			const rt::Tree before = rt::tree(g.d.path);
			th::Run r = th::run(pass_argv(dry), g.d.path);
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(th::show(r.out),
			          th::show(rt::title() + "GAME.DAT file not found\n"));
			EXPECT_EQ(r.err, std::string("turnwarden: g") + th::separator() +
			                     "game.dat: " + row.reason + "\n");
			rt::expect_same_tree(rt::tree(g.d.path), before);
			EXPECT_FALSE(th::exists(g.d / "standin.log"));
		}
}

TEST(TurnwardenOptions, HelpNamesEveryOption)
{
	th::TempDir d;
	th::Run r = th::run({th::turnwarden_exe(), "--help", "g"}, d.path);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	const std::string head = rt::title() + "Usage: TURNWARDEN [OPTIONS] [--] <GamePath>\n";
	EXPECT_EQ(r.out.substr(0, head.size()), head);
	for (const char *option : {"--launcher \"PROGRAM ARGS\"", "--dry-run", "--help",
	                           "--version", "Exit status: 0 done; 1 stopped"})
		EXPECT_NE(r.out.find(option), std::string::npos) << option;
	EXPECT_EQ(rt::tree(d.path), rt::Tree{});
}

// An option after the game directory counts: a dry run, not a pass.
TEST(TurnwardenOptions, DryRunAfterTheGameDirectory)
{
	Game g;
	const rt::Tree before = rt::tree(g.d.path);
	th::Run r = th::run({th::turnwarden_exe(), "g", "--dry-run"}, g.d.path);
	EXPECT_EQ(r.status, 0) << r.err;
	const std::string here = std::string(".") + th::separator();
	EXPECT_EQ(th::show(r.out),
	          th::show(rt::title() + game_pass_out() + "computer_list: /12456789ab\n" +
	                   "Would start: " + here + "CPLAYER.EXE g /12456789ab\n" +
	                   "Would start: " + here + "REF.EXE g\nWould start: " + here +
	                   "HOST.EXE g\n" +
	                   "Dry run: no file was written and no program started.\n"));
	rt::expect_same_tree(rt::tree(g.d.path), before);
}

} // namespace
