// turnwarden and the POSIX file permissions: a replaced file keeps its
// mode, and a turn file that this user cannot read counts as absent.
#include "runner_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using rt::bytes;
using th::Slot;

namespace
{

mode_t mode_of(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Replacing a file keeps its permissions (the door may run as another user
// and must still read it); a new file gets what creating it with "wb" gives.
TEST(TurnwardenRun, RewrittenFilesKeepTheirMode)
{
	th::TempDir d;
	const std::string gdir = rt::game_in(d);
	th::write_file(gdir + "/game.dat", th::game_bytes(0, 0, 2));
	ASSERT_EQ(chmod((gdir + "/game.dat").c_str(), 0664), 0);
	th::Run r = th::run({th::turnwarden_exe(), "g"}, d.path);
	ASSERT_EQ(r.status, 0) << th::show(r.out);
	mode_t mask = umask(0);
	umask(mask);
	EXPECT_EQ(mode_of(gdir + "/game.dat"), 0664u);
	EXPECT_EQ(mode_of(gdir + "/player.dat"), 0666u & ~mask);
	ASSERT_EQ(chmod((gdir + "/player.dat").c_str(), 0660), 0);
	r = th::run({th::turnwarden_exe(), "g"}, d.path);
	ASSERT_EQ(r.status, 0) << th::show(r.out);
	EXPECT_EQ(mode_of(gdir + "/player.dat"), 0660u);
	EXPECT_EQ(mode_of(gdir + "/game.dat"), 0664u);
}

// A turn file that exists but cannot be read counts as absent. Root reads
// a file of mode 000, so as root the run is made as user nobody.
TEST(TurnwardenRun, UnreadableTurnFileCountsAsAbsent)
{
	th::TempDir d;
	const std::string gdir = rt::game_in(d);
	th::write_file(gdir + "/game.dat", th::game_bytes(1, 1, 2));
	th::write_file(gdir + "/player.dat", th::slots_bytes({rt::occupied("Una", 1)}));
	const std::string trn = gdir + "/player1.trn";
	th::write_file(trn, "ORDERS01-01-202012:00:00");
	ASSERT_EQ(chmod(trn.c_str(), 0), 0);
	std::vector<std::string> argv = {th::turnwarden_exe(), "g"};
	if (geteuid() == 0) {
		const char *setpriv = "/usr/bin/setpriv";
		if (access(setpriv, X_OK) != 0)
			GTEST_SKIP()
			    << "root reads mode 000 files and " << setpriv << " is missing";
		for (const std::string &p : {d.path, gdir})
			ASSERT_EQ(chmod(p.c_str(), 0777), 0);
		for (const std::string &p :
		     {gdir + "/game.dat", gdir + "/player.dat", gdir + "/lastturn.hst"})
			ASSERT_EQ(chmod(p.c_str(), 0666), 0);
		// The build tree may be closed to nobody: copies of the package.
		for (const char *p : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"}) {
			ASSERT_EQ(unlink((d / p).c_str()), 0);
			th::write_file(d / p, th::read_file(th::standin_exe()));
			ASSERT_EQ(chmod((d / p).c_str(), 0755), 0);
		}
		argv.insert(argv.begin(),
		            {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
	} else if (access(trn.c_str(), R_OK) == 0) {
		GTEST_SKIP() << "this user reads files of mode 000";
	}
	th::Run r = th::run(argv, d.path);
	EXPECT_EQ(th::show(r.out), th::show(rt::title() + rt::count_line(1) + rt::count_line(1)));
	EXPECT_EQ(r.status, 0) << r.err;
	std::vector<Slot> s = rt::all_free(1);
	s[0] = rt::occupied("Una", 1, 1);
	rt::expect_file(gdir + "/player.dat", bytes(th::slots_bytes(s)), "player.dat");
	EXPECT_EQ(rt::log_lines(d.path),
	          rt::package_log("g", rt::computer_list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})));
}

} // namespace
