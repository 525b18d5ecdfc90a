// Files as a whole across a transfer: a download sends a copy of the
// result file taken under the game lock, so that a turn processed while the
// caller is still receiving (the game package rewrites the result file in
// place) cannot hand him part of each; and a received turn file gets the
// mode that the door's umask gives a new file, whatever the sender's.
// lrzsz's rz and sz are the caller, on a socket pair on standard input and
// output.
#include "transfer_rig.h"

#include <sys/stat.h>

namespace
{

// A result file of the last run, big enough that its send is under way
// for a while: every byte value, many times over.
std::string old_result()
{
	return "RESULT" + TS + repeat(every_byte(), 4096);
}

TEST(WholeDownload, TurnDuringTheSendLeavesTheCallerTheOldFile)
{
	Bbs b;
	th::install_standin(b.root.path);
	// Bob sent his turn file, so the pass keeps him.
	th::Slot bob;
	bob.name = "Bob";
	bob.rst_count = bob.rst_taken = 1;
	bob.trn_count = 1;
	th::write_file(b.game + "/player.dat", th::slots_bytes({bob}));
	const std::string old = old_result();
	th::write_file(b.rst(), old);

	Caller c = RECEIVE;
	th::Run pass;
	bool ran = false;
	std::string rst_after_pass;
	// Once the send has begun, and while the caller reads nothing more, a
	// whole runner pass: it must get the lock (the door holds none while the
	// caller is paced), and its game package rewrites player1.rst.
	c.watch = [&](const Outcome &o, std::string *) {
		if (ran || !has(o.transcript, "Sending player1.rst"))
			return;
		ran = true;
		pass = th::run({th::turnwarden_exe(), b.game}, b.root.path, "",
		               {"STANDIN_TIMESTAMP=12-08-202613:45:07"});
		rst_after_pass = th::read_file(b.rst());
	};
	Outcome o = b.door(Line::STDIO, "d", c);
	ASSERT_TRUE(ran) << th::show(o.transcript);
	EXPECT_EQ(pass.status, 0) << th::show(pass.out) << pass.err;
	// The pass did rewrite the file while the send went on.
	EXPECT_EQ(th::show(rst_after_pass), th::show("RESULT12-08-202613:45:07race 1\n"));
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_EQ(o.program, 0);
	ASSERT_TRUE(th::exists(b.caller + "/player1.rst"));
	EXPECT_TRUE(bbs::same_bytes(th::read_file(b.caller + "/player1.rst"), old));
	EXPECT_TRUE(
	    has(b.log(), "Send done: " + b.rst() + ", " + std::to_string(old.size()) + " bytes\n"));
	// The copy is gone, and so is its private directory.
	upload_dir_empty(b);
}

// A caller who downloads while nothing changes gets the file, and the copy
// leaves nothing behind; a missing result file is reported as before.
TEST(WholeDownload, CopyLeavesNothingBehind)
{
	Bbs b;
	th::write_file(b.rst(), "RESULT" + TS + "race 1\n");
	Outcome o = b.door(Line::STDIO, "d", RECEIVE);
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_EQ(th::read_file(b.caller + "/player1.rst"), "RESULT" + TS + "race 1\n");
	upload_dir_empty(b);
	std::vector<std::string> names;
	if (DIR *d = opendir(b.game.c_str())) {
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.' || strlen(e->d_name) > 2)
				names.push_back(e->d_name);
		closedir(d);
	}
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"game.dat", "lastturn.hst", "player.dat",
	                                           "player1.rst", "zentara.lck"}));
}

// The sender's mode (0600 here, or 0755) is not the received file's: it
// gets what a file made under the door's umask gets.
TEST(ReceivedMode, AsTheDoorsUmaskMakesIt)
{
	struct Row {
		mode_t umask_value, sent, want;
	};
	const std::vector<Row> rows = {
	    {002, 0600, 0664}, {022, 0600, 0644}, {002, 0755, 0664}, {022, 0755, 0644}};
	for (const Row &row : rows) {
		SCOPED_TRACE("umask " + std::to_string(row.umask_value) + ", sent as " +
		             std::to_string(row.sent));
		Bbs b;
		const std::string turn = "ORDERS" + TS + "end of orders\n";
		th::write_file(b.caller + "/player1.trn", turn);
		ASSERT_EQ(chmod((b.caller + "/player1.trn").c_str(), row.sent), 0);
		mode_t old = umask(row.umask_value);
		Outcome o = b.door(Line::STDIO, "u", send_file("player1.trn"));
		umask(old);
		EXPECT_EQ(o.door, 0) << o.door_err;
		EXPECT_TRUE(has(o.transcript, RECEIVED_OK)) << th::show(o.transcript);
		struct stat st;
		ASSERT_EQ(stat((b.game + "/player1.trn").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, row.want);
		EXPECT_EQ(th::read_file(b.game + "/player1.trn"), turn);
	}
}

} // namespace
