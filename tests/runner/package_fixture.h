// Shared pieces of the tests of turnwarden with a game package: a game
// directory that every pass changes, and the texts of the check.
#ifndef TESTS_RUNNER_PACKAGE_FIXTURE_H
#define TESTS_RUNNER_PACKAGE_FIXTURE_H

#include "runner_fixture.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pk
{

inline const char *const PROGRAMS[] = {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"};
inline const std::string REFUSED_END = "Nothing was changed; the turn was not run.\n";
inline const std::string DOS_REASON = "a DOS or Windows program: start turnwarden with --launcher "
                                      "(wine, or a wrapper around dosbox)";
// The first bytes of a DOS or Windows program.
inline const std::string MZ_BYTES =
    std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + "rest of a program";

// A game that every pass changes: the gate opens and sets started, Ann is
// erased with a resignation record, Bo counts a lost turn.
struct Game {
	th::TempDir d;
	std::string gdir = rt::game_in(d);
	explicit Game(bool with_player_dat = true)
	{
		th::write_file(gdir + "/game.dat", th::game_bytes(1, 0, 3));
		if (with_player_dat)
			th::write_file(
			    gdir + "/player.dat",
			    th::slots_bytes({rt::occupied("Ann", 0, 0, 1), rt::occupied("Bo", 2),
			                     rt::occupied("Cy", 1)}));
		th::write_file(gdir + "/player3.trn", "ORDERS01-01-202012:00:00");
	}
	std::string cwd() const
	{
		return rt::real_path(d.path);
	}
	void replace(const std::string &program, const std::string &content, mode_t mode)
	{
		ASSERT_EQ(unlink((d / program).c_str()), 0);
		th::write_file(d / program, content);
		ASSERT_EQ(chmod((d / program).c_str(), mode), 0);
	}
};

// The pass of Game: its output after the title, and player.dat after it.
inline std::string game_pass_out()
{
	return rt::count_line(3) + rt::no_upload(1, "Ann") + rt::count_line(2);
}
inline std::string game_player_after()
{
	std::vector<th::Slot> s = rt::all_free(1);
	s[0] = rt::free_slot(0);
	s[1] = rt::occupied("Bo", 2, 1);
	s[2] = rt::occupied("Cy", 2);
	return th::slots_bytes(s);
}

// turnwarden on the game directory "g", as a real pass or a dry run.
inline std::vector<std::string> pass_argv(bool dry)
{
	if (dry)
		return {th::turnwarden_exe(), "--dry-run", "g"};
	return {th::turnwarden_exe(), "g"};
}

inline std::string refused(const std::string &program, const std::string &cwd,
                           const std::string &why)
{
	return "ERROR: cannot run " + program + " from " + cwd + ": " + why + ".\n";
}

} // namespace pk

#endif
