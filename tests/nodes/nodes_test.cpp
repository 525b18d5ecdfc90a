// Several nodes and the turn runner on one game at once. A door is held at
// one of its key waits (its output read up to the prompt, its key not yet
// sent) while another door or a runner pass does its work; then the key
// goes in. What each program changed must still be there afterwards.
#include "session.h"
#include "support/bbs.h"
#include "support/harness.h"

#include "common/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

using bbs::finished;
using nodes::Session;
using th::show;

namespace
{

// This text and the next two are compared with the end of a door's output, byte for byte, so each
// includes the line breaks that the door prints before its message.
const std::string BUSY =
    finished("The turn is being processed right now. Please try again in a few minutes.");
const std::string JUST_TAKEN =
    finished("\n\rSorry, that race was just taken by another user. Please join again.");
const std::string NO_LONGER =
    finished("\n\rYou no longer play this race (it was freed meanwhile): nothing was changed.");
// The session is read until this text appears, which shows that the door has drawn its list and is
// at the key wait. It stops at the bracket, so the tests do not depend on what follows there.
const std::string CHOOSE = "Choose a race (";
const std::string FIRST_RST_QUESTION = "Are you sure you want to receive this RST? (y/n) :";
const std::string RESIGN_QUESTION = "Are you sure you want to resign from this game? (y/n) ";
// A hex escape takes in every hex digit after it. The letters y and n are not hex digits, so each
// escape here ends where it should; a letter from a to f would need the string split.
const std::string OVERWRITE_QUESTION = "Overwrite it? (\x07y\x06/\x07n\x06) ";
const std::string RECEIVED_OK = finished("\n\n\rYour TRN file was received OK.");
// Date and time stand together without a separator, 18 characters in all. Turn and result files
// carry the same stamp, which is what makes them belong to the current turn.
const std::string TS = "12-22-202615:00:00"; // the last host run

// k is the race number from 1 to 11, the same number that a list letter gives: 'D' is 68, and 68 -
// 64 = 4. The closing quote and full stop are part of the text, so a race name that merely begins
// like another one cannot match.
std::string playing(int k)
{
	return "\n\r\x07You are now playing as '\x05" + std::string(th::RACE_NAMES[k]) + "\x07'.";
}

// The stamp starts at byte 6, right after the six letters, as it does in the result files that the
// tests write as "RESULT" followed by TS.
std::string turn_file(const std::string &stamp)
{
	return "ORDERS" + stamp + "end of orders\n";
}

// One slot of player.dat as read back.
struct Seen {
	// The name is cut at its first NUL; a free slot reads "No player yet".
	std::string name;
	int rst_taken, trn_this_turn, lost_turns, trn_count, rst_count;
};

// The low byte comes first. Each byte goes through unsigned char so that one of 0x80 or more is
// not sign-extended into the other half; the last cast then gives the signed value: 03 00 is 3 and
// FF FF is -1. Both bytes must lie inside s.
int le16_at(const std::string &s, size_t at)
{
	return (int16_t)(uint16_t)((unsigned char)s[at] | (unsigned char)s[at + 1] << 8);
}

// A missing quit.dat and an empty one count as the same, so a test can compare before and after
// even where the pass had no record to write.
std::string content_or_empty(const std::string &path)
{
	return th::exists(path) ? th::read_file(path) : std::string();
}

// The result is indexed by race number, so it has twelve entries and entry 0 stays blank. Slot k
// starts at byte (k - 1) * 545: slot 3 at 1090. A file that ends early stops the loop at its first
// incomplete record, and the slots from there on keep an empty name and zeros, which no check
// takes for a free slot.
std::vector<Seen> roster(const std::string &player_dat)
{
	std::vector<Seen> v(12);
	for (int k = 1; k <= 11 && player_dat.size() >= (size_t)k * 545; k++) {
		std::string s = player_dat.substr((size_t)(k - 1) * 545, 545);
		v[k] = {s.substr(0, s.find('\0')),
		        s[37],
		        s[38],
		        le16_at(s, 39),
		        le16_at(s, 41),
		        le16_at(s, 43)};
	}
	return v;
}

// A started game on one BBS, and a directory to run the turn from.
struct Game : bbs::System {
	// The base class is constructed before this member, so root is already usable in its
	// initializer.
	std::string turn_dir = root / "turn";
	// player.dat is not written here: a test has to call slots() before it starts a door or a
	// pass.
	Game()
	{
		th::make_dir(turn_dir);
		th::install_standin(turn_dir);
		th::write_file(game + "/game.dat", th::game_bytes(1, 1, 3));
		th::write_file(game + "/lastturn.hst", TS);
	}
	// The first element of v becomes slot 1, so an index in v is one less than the race number
	// that seen() uses for the same player.
	void slots(const std::vector<th::Slot> &v) const
	{
		th::write_file(game + "/player.dat", th::slots_bytes(v));
	}
	std::vector<Seen> seen() const
	{
		return roster(th::read_file(game + "/player.dat"));
	}
	// This is the command line for a Session, where the test decides when each key goes in. The
	// inherited door() runs the same program to its end with all its keys given at once.
	std::vector<std::string> door_cmd(const std::string &user, const std::string &action) const
	{
		return door_argv({action}, user);
	}
	// A pass with the stand-in game package, whose HOST.EXE writes TS
	// again as the last run's timestamp.
	th::Run pass() const
	{
		// Since the last run's stamp is TS again after the pass, a turn file made with TS
		// beforehand is still current when a waiting door takes it afterwards. With a new stamp
		// the upload tests would fail for a stale file and show nothing about the roster.
		return th::run({th::turnwarden_exe(), game}, turn_dir, "",
		               {"STANDIN_TIMESTAMP=" + TS});
	}
	// A game package whose REF.EXE says so on the runner's output and then
	// waits for a line on the runner's input: the pass holds the lock
	// until the test lets it go on.
	void holding_package() const
	{
		for (const char *p : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"})
			unlink((turn_dir + "/" + p).c_str());
		// REF.EXE gets the runner's own input, so a line sent to the runner's session ends the
		// read. The script's exit status is that of read: zero after a full line, nonzero if the
		// input ends without one.
		th::write_file(turn_dir + "/REF.EXE", "#!/bin/sh\necho 'REF.EXE holds the turn'\n"
		                                      "read line\n");
		th::write_file(turn_dir + "/CPLAYER.EXE", "#!/bin/sh\nexit 0\n");
		th::write_file(turn_dir + "/HOST.EXE", "#!/bin/sh\nexit 0\n");
		for (const char *p : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"})
			chmod((turn_dir + "/" + p).c_str(), 0755);
	}
	// The same program as in pass(), but meant for a Session in turn_dir, where it can be kept
	// waiting inside REF.EXE.
	std::vector<std::string> runner_cmd() const
	{
		return {th::turnwarden_exe(), game};
	}
};

// This must stay the same text as the echo in holding_package(). Once it is seen, the runner has
// the lock and will keep it until a line is sent.
const std::string HOLDING = "REF.EXE holds the turn";

// rst sets both the flag for this turn's result file and the count of files taken. A trn_count of
// 0 marks a player whom the next pass erases unless a turn file is in; with rst at 1 that erasure
// also leaves a record in quit.dat.
th::Slot holder(const std::string &name, int trn_count, int rst)
{
	th::Slot s;
	s.name = name;
	s.trn_count = trn_count;
	s.rst_taken = s.rst_count = rst;
	return s;
}

// ---- joins at once ----

TEST(NodesJoin, TwoCallersAtTheRaceListBothKeepTheirRaces)
{
	struct Row {
		const char *what;
		char ann_key, bob_key;
		bool ann_gets; // else Ann is told the race was just taken
	};
	const std::vector<Row> rows = {
	    {"different letters", 'B', 'C', true},
	    {"the same letter", 'B', 'B', false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		Game g;
		g.slots({holder("Zed", 1, 0)});
		// Ann's list is drawn before Bob joins and her key goes in after his run has ended, so her
		// choice rests on a roster that is out of date. A door that saved the roster it read at
		// the start would wipe out Bob's slot.
		Session ann(g.door_cmd("Ann", "j"), g.root.path);
		ASSERT_TRUE(ann.wait_for(CHOOSE)) << show(ann.out());
		th::Run bob = g.door({"j"}, std::string(1, row.bob_key) + "\r", "Bob");
		EXPECT_NE(bob.out.find(playing(row.bob_key - 64)), std::string::npos)
		    << show(bob.out);
		ann.send(std::string(1, row.ann_key) + "\r");
		EXPECT_EQ(ann.finish(), 0);
		const std::string tail = ann.out().substr(ann.out().find(CHOOSE));
		if (row.ann_gets) {
			EXPECT_NE(tail.find(playing(row.ann_key - 64)), std::string::npos)
			    << show(tail);
		} else {
			// The prompt ends in " : ", so what is left after those three characters is all that
			// the door printed once the key was in. It is compared whole: nothing may come before
			// or after the refusal.
			EXPECT_EQ(show(tail.substr(tail.find(" : ") + 3)), show(JUST_TAKEN));
		}
		auto s = g.seen();
		EXPECT_EQ(s[1].name, "Zed");
		EXPECT_EQ(s[row.bob_key - 64].name, "Bob");
		if (row.ann_gets) {
			EXPECT_EQ(s[row.ann_key - 64].name, "Ann");
		}
		// The count over all slots also catches Ann ending up in a race that she did not choose.
		int held_by_ann = 0;
		for (int k = 1; k <= 11; k++)
			held_by_ann += s[k].name == "Ann";
		EXPECT_EQ(held_by_ann, row.ann_gets ? 1 : 0);
	}
}

TEST(NodesJoin, SameCallerOnTwoLinesGetsOneRace)
{
	Game g;
	g.slots({});
	// The first line passes the check for a race already held, since Ann has none yet. Only a
	// second check, made after the key, can find the race that her other line took in the
	// meantime.
	Session first(g.door_cmd("Ann", "j"), g.root.path);
	ASSERT_TRUE(first.wait_for(CHOOSE));
	th::Run second = g.door({"j"}, "D\r", "Ann");
	EXPECT_NE(second.out.find(playing(4)), std::string::npos);
	first.send("E\r");
	EXPECT_EQ(first.finish(), 0);
	EXPECT_NE(first.out().find("You are already playing as 'The Fascists'.\n" +
	                           finished("Sorry, you only can play one race for game.")),
	          std::string::npos)
	    << show(first.out());
	auto s = g.seen();
	EXPECT_EQ(s[4].name, "Ann");
	EXPECT_EQ(s[5].name, "No player yet");
}

// ---- a runner pass while a door waits for a key ----

// Carl never sent a turn file (erased by the pass, with a record: he took a
// result file); Dan's turn file is in (his counter goes up).
struct PassGame : Game {
	// The caller goes into slot 3, behind Carl and Dan, so the caller's files are named player3
	// and slot 4 is left for a join.
	PassGame(const th::Slot &caller)
	{
		slots({holder("Carl", 0, 1), holder("Dan", 2, 1), caller});
		th::write_file(game + "/player2.trn", turn_file(TS));
	}
	// These are the traces of the pass that a door saving an old roster would undo. Dan's counter
	// goes from 2 to 3. Only the first 537 bytes of quit.dat, one record, are compared, because a
	// resignation adds a second one behind Carl's.
	void expect_pass_kept(const std::vector<Seen> &s) const
	{
		EXPECT_EQ(s[1].name, "No player yet") << "the erasure was undone";
		EXPECT_EQ(s[2].name, "Dan");
		EXPECT_EQ(s[2].trn_count, 3) << "the pass's counter was rolled back";
		EXPECT_EQ(s[2].trn_this_turn, 0);
		const std::string quit = th::read_file(game + "/quit.dat");
		EXPECT_EQ(show(quit.substr(0, 537)), show(th::quit_bytes("Carl", 1)));
	}
};

TEST(NodesPass, JoinAtTheRaceListKeepsThePass)
{
	PassGame g(th::Slot{});
	Session ann(g.door_cmd("Ann", "j"), g.root.path);
	ASSERT_TRUE(ann.wait_for(CHOOSE));
	// The pass ends with status 0 while Ann is still at the list, so a door holds no lock during a
	// key wait. If it did, the runner would give up with status 1.
	th::Run pass = g.pass();
	ASSERT_EQ(pass.status, 0) << pass.out;
	ann.send("D\r");
	EXPECT_EQ(ann.finish(), 0);
	EXPECT_NE(ann.out().find(playing(4)), std::string::npos) << show(ann.out());
	auto s = g.seen();
	g.expect_pass_kept(s);
	EXPECT_EQ(s[4].name, "Ann");
}

TEST(NodesPass, ActionsAtTheirQuestionApplyToTheRosterThePassLeft)
{
	struct Row {
		const char *what;
		std::string action, question, key;
		th::Slot before; // slot 3, the caller's (Eve)
		std::string out_tail;
		std::function<void(const Seen &)> after;
	};
	// The slot decides which question comes up: no result file taken yet leads to the first RST
	// question, and a turn file already sent this turn leads to the overwrite question. A changed
	// slot may leave wait_for with a prompt that never appears.
	th::Slot first_rst = holder("Eve", 1, 0);
	th::Slot bound = holder("Eve", 1, 1);
	th::Slot sent = holder("Eve", 1, 0);
	sent.trn_this_turn = 1;
	const std::vector<Row> rows = {
	    {"download", "d", FIRST_RST_QUESTION, "y", first_rst, "",
	     [](const Seen &e) {
		     EXPECT_EQ(e.name, "Eve");
		     EXPECT_EQ(e.rst_taken, 1);
		     EXPECT_EQ(e.rst_count, 1);
		     // Eve had no turn file in when the pass ran, so the pass adds a lost turn to her
		     // slot. The door must add its own changes to that slot and not write back the one it
		     // read before the question.
		     EXPECT_EQ(e.lost_turns, 1) << "the pass's count of lost turns was lost";
	     }},
	    {"resignation", "r", RESIGN_QUESTION, "y\r", bound,
	     finished("\n\rYou where erased from game."),
	     [](const Seen &e) { EXPECT_EQ(e.name, "No player yet"); }},
	    {"upload", "u", OVERWRITE_QUESTION, "y\r", sent, RECEIVED_OK,
	     [](const Seen &e) {
		     EXPECT_EQ(e.name, "Eve");
		     EXPECT_EQ(e.trn_this_turn, 1);
		     // 1, +1 by the pass (the turn file was in), +1 for this turn's.
		     EXPECT_EQ(e.trn_count, 3);
	     }},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		PassGame g(row.before);
		// The result file is there for each row, though only the download needs it. For the
		// upload, the copy in the game directory is the one that the pass counts, and the copy in
		// xfer is what the transfer delivers after the answer.
		th::write_file(g.game + "/player3.rst", "RESULT" + TS);
		if (row.action == "u") {
			th::write_file(g.game + "/player3.trn", turn_file(TS));
			th::write_file(g.xfer + "/player3.trn", turn_file(TS));
		}
		Session eve(g.door_cmd("Eve", row.action), g.root.path);
		ASSERT_TRUE(eve.wait_for(row.question)) << show(eve.out());
		th::Run pass = g.pass();
		ASSERT_EQ(pass.status, 0) << pass.out;
		eve.send(row.key);
		EXPECT_EQ(eve.finish(), 0);
		const std::string tail = eve.out().substr(eve.out().find(row.question));
		// The download row has an empty out_tail, so this compares two empty strings and the row
		// rests on the checks of the slot.
		EXPECT_EQ(show(tail.substr(tail.size() - row.out_tail.size())), show(row.out_tail));
		auto s = g.seen();
		g.expect_pass_kept(s);
		row.after(s[3]);
		// The whole file is compared here, in order: Carl's record from the pass comes first, and
		// only a resignation puts Eve's behind it.
		std::string quit = th::quit_bytes("Carl", 1);
		if (row.action == "r")
			quit += th::quit_bytes("Eve", 3);
		EXPECT_EQ(show(th::read_file(g.game + "/quit.dat")), show(quit));
	}
}

TEST(NodesPass, CallerErasedWhileAtTheQuestionChangesNothing)
{
	for (const std::string action : {"d", "r", "u"}) {
		SCOPED_TRACE(action);
		Game g;
		// Fay never sent a turn file: the pass erases her.
		th::Slot fay = holder("Fay", 0, action == "r" ? 1 : 0);
		// The flag alone brings up the overwrite question. No turn file lies in the game directory
		// and trn_count is 0, so the pass still erases her.
		fay.trn_this_turn = action == "u";
		g.slots({fay});
		th::write_file(g.game + "/player1.rst", "RESULT" + TS);
		th::write_file(g.xfer + "/player1.trn", turn_file(TS));
		std::string question = action == "d"   ? FIRST_RST_QUESTION
		                       : action == "r" ? RESIGN_QUESTION
		                                       : OVERWRITE_QUESTION;
		Session s(g.door_cmd("Fay", action), g.root.path);
		ASSERT_TRUE(s.wait_for(question));
		ASSERT_EQ(g.pass().status, 0);
		// Both files are read after the pass, so the door is held to what the pass left and not to
		// the state before it. quit.dat may be missing here, as only the resignation case gives
		// Fay a result file taken.
		const std::string after = th::read_file(g.game + "/player.dat");
		const std::string quit = content_or_empty(g.game + "/quit.dat");
		s.send("y\r");
		EXPECT_EQ(s.finish(), 0);
		EXPECT_EQ(show(s.out().substr(s.out().size() - NO_LONGER.size())), show(NO_LONGER));
		EXPECT_EQ(show(th::read_file(g.game + "/player.dat")), show(after));
		EXPECT_EQ(show(content_or_empty(g.game + "/quit.dat")), show(quit));
		EXPECT_FALSE(th::exists(g.xfer + "/player1.rst")) << "a result file was sent";
		EXPECT_FALSE(th::exists(g.game + "/player1.trn")) << "a turn file was taken";
	}
}

// ---- while a turn is being processed ----

TEST(NodesBusy, DoorsChangeNothingWhileATurnRuns)
{
	Game g;
	g.slots({holder("Gus", 1, 1), holder("Hal", 1, 0)});
	th::write_file(g.game + "/player1.rst", "RESULT" + TS);
	th::write_file(g.xfer + "/player1.trn", turn_file(TS));
	g.holding_package();
	Session runner(g.runner_cmd(), g.turn_dir);
	ASSERT_TRUE(runner.wait_for(HOLDING)) << runner.out();
	// The runner is inside REF.EXE at this point, so the roster stays still and can serve as the
	// reference for each door below.
	const std::string players = th::read_file(g.game + "/player.dat");

	struct Row {
		std::string user, action, keys;
	};
	const std::vector<Row> rows = {
	    {"Ivy", "j", "C\r"}, {"Gus", "d", "\r"}, {"Gus", "u", "\r"},
	    {"Gus", "r", "y\r"}, {"Hal", "r", "\r"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.user + " " + row.action);
		th::Run r = g.door({row.action}, row.keys, row.user);
		EXPECT_EQ(r.status, 0);
		ASSERT_GE(r.out.size(), BUSY.size());
		EXPECT_EQ(show(r.out.substr(r.out.size() - BUSY.size())), show(BUSY));
		EXPECT_EQ(show(th::read_file(g.game + "/player.dat")), show(players));
		EXPECT_FALSE(th::exists(g.game + "/quit.dat"));
		EXPECT_FALSE(th::exists(g.xfer + "/player1.rst")) << "sent during the turn";
		EXPECT_FALSE(th::exists(g.up + "/player1.trn")) << "received during the turn";
		EXPECT_FALSE(th::exists(g.game + "/player1.trn"));
		auto log = bbs::log_texts(g.log_path());
		// Each refused door also logs its refusal as its last entry, so the sysop can tell why
		// nothing happened.
		EXPECT_EQ(log.back(), "The game is locked: a turn is being processed.");
	}
	// The standings read without the lock.
	th::Run l = g.door({"l"}, "\r", "Ivy");
	EXPECT_NE(l.out.find("Gus"), std::string::npos);
	EXPECT_EQ(l.out.find("being processed"), std::string::npos);

	// The line ends REF.EXE's read, and the runner goes on to the end of its pass and lets go of
	// the lock.
	runner.send("\n");
	EXPECT_EQ(runner.finish(), 0) << runner.out();
	// After the turn the same actions go through.
	th::Run join = g.door({"j"}, "C\r", "Ivy");
	// Ivy now gets the same race with the same keys as in the refused run, which shows that the
	// lock alone had stopped her.
	EXPECT_NE(join.out.find(playing(3)), std::string::npos) << show(join.out);
}

TEST(NodesBusy, UploadAnsweredAfterATurnBeganReceivesNothing)
{
	// Jo is at the overwrite question when the turn begins.
	Game g;
	th::Slot jo = holder("Jo", 1, 1);
	jo.trn_this_turn = 1;
	g.slots({jo});
	th::write_file(g.xfer + "/player1.trn", turn_file(TS));
	g.holding_package();
	// The door has to reach its question before the runner starts. The other way round it would be
	// refused on entry, and the check made after the answer would go untested.
	Session door(g.door_cmd("Jo", "u"), g.root.path);
	ASSERT_TRUE(door.wait_for(OVERWRITE_QUESTION));
	Session runner(g.runner_cmd(), g.turn_dir);
	ASSERT_TRUE(runner.wait_for(HOLDING)) << runner.out();
	const std::string players = th::read_file(g.game + "/player.dat");
	door.send("y");
	EXPECT_EQ(door.finish(), 0);
	EXPECT_EQ(show(door.out().substr(door.out().size() - BUSY.size())), show(BUSY));
	EXPECT_FALSE(th::exists(g.game + "/player1.trn"));
	EXPECT_FALSE(th::exists(g.up + "/player1.trn"));
	EXPECT_EQ(show(th::read_file(g.game + "/player.dat")), show(players));
	runner.send("\n");
	EXPECT_EQ(runner.finish(), 0);
}

TEST(NodesBusy, RunnerWaitsThenGivesUpWhileAnotherHoldsTheLock)
{
	Game g;
	// A pass that went through would erase Kim, who has sent no turn file, and write a record for
	// her. Unchanged files therefore prove that it did nothing.
	g.slots({holder("Kim", 0, 1)});
	const std::string players = th::read_file(g.game + "/player.dat");
	FileLock lock;
	// The test process itself is the other holder, and it keeps the lock until the pass has given
	// up and returned.
	ASSERT_EQ(take_lock((g.game + "/zentara.lck").c_str(), 0, &lock), LOCK_TAKEN);
	th::Run r = g.pass();
	release_lock(&lock);
	EXPECT_EQ(r.status, 1);
	const std::string msg = "ERROR: the game is in use by another program (a door, or another "
	                        "turn run). Nothing was changed; try again later.\n";
	ASSERT_GE(r.out.size(), msg.size());
	EXPECT_EQ(r.out.substr(r.out.size() - msg.size()), msg);
	EXPECT_EQ(show(th::read_file(g.game + "/player.dat")), show(players));
	EXPECT_EQ(th::read_file(g.game + "/game.dat"), th::game_bytes(1, 1, 3));
	EXPECT_FALSE(th::exists(g.game + "/quit.dat"));
	EXPECT_FALSE(th::exists(g.turn_dir + "/standin.log")) << "the game package ran";
}

// ---- holders killed ----

TEST(NodesKill, AKilledHolderLeavesNoLock)
{
	Game g;
	g.slots({holder("Lou", 1, 0)});
	g.holding_package();
	Session runner(g.runner_cmd(), g.turn_dir);
	ASSERT_TRUE(runner.wait_for(HOLDING));
	FileLock lock;
	EXPECT_EQ(take_lock((g.game + "/zentara.lck").c_str(), 0, &lock), LOCK_BUSY);
	// Only the runner dies. The input of its session must stay usable, because REF.EXE is still
	// reading from it.
	runner.kill_now();
	// REF.EXE runs on, the turn with it: it shares the lock, which ends
	// with it once it has read its line.
	EXPECT_EQ(take_lock((g.game + "/zentara.lck").c_str(), 0, &lock), LOCK_BUSY);
	runner.send("\n");
	// The wait is only a guard against a hang, far beyond any slow machine.
	EXPECT_EQ(take_lock((g.game + "/zentara.lck").c_str(), 120000, &lock), LOCK_TAKEN);
	release_lock(&lock);

	// A door killed in the middle of its change (at the rename of its
	// save) as well.
	if (access("/usr/bin/strace", X_OK) != 0 || th::sanitized())
		return; // strace counts the sanitizer runtime's own calls too
	// strace kills the door at its first rename call; -f covers child processes as well, and -qq
	// with /dev/null keeps its own messages out of the output.
	std::vector<std::string> argv = {"/usr/bin/strace",
	                                 "-qq",
	                                 "-f",
	                                 "-o",
	                                 "/dev/null",
	                                 "-e",
	                                 "inject=rename:signal=KILL:when=1",
	                                 "--"};
	for (const auto &a : g.door_cmd("Mia", "j"))
		argv.push_back(a);
	th::Run killed = th::run(argv, g.root.path, "B\r");
	// A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
	EXPECT_EQ(killed.status, 128 + SIGKILL);
	EXPECT_EQ(take_lock((g.game + "/zentara.lck").c_str(), 0, &lock), LOCK_TAKEN);
	release_lock(&lock);
	// Mia is greeted as a new player of race 2. Had the killed run saved her join, she would be
	// told that she is already playing.
	th::Run again = g.door({"j"}, "B\r", "Mia");
	EXPECT_NE(again.out.find(playing(2)), std::string::npos) << show(again.out);
}

// ---- the lock itself ----

TEST(NodesLock, OneHolderAtATimeAndABoundedWait)
{
	th::TempDir d;
	std::string path = d / "zentara.lck";
	FileLock a, b;
	ASSERT_EQ(take_lock(path.c_str(), 0, &a), LOCK_TAKEN);
	// Another description, even in the same process, is another holder.
	EXPECT_EQ(take_lock(path.c_str(), 0, &b), LOCK_BUSY);
	// A failed attempt leaves the handle at its empty value, so b can be used again for the next
	// attempt.
	EXPECT_EQ(b.handle, FILE_LOCK_NONE);
	// A child process sees it too (fcntl locks of other kinds would not
	// conflict within one process, OFD locks do across processes too).
	pid_t pid = fork();
	// The child leaves through _exit, which runs no destructors; otherwise its copy of d would
	// remove the directory that the parent still uses.
	if (pid == 0) {
		FileLock c;
		_exit(take_lock(path.c_str(), 100, &c) == LOCK_BUSY ? 0 : 1);
	}
	int st;
	// The parent keeps the lock until the child has ended. Releasing it earlier could let the
	// child succeed within its wait.
	waitpid(pid, &st, 0);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	release_lock(&a);
	release_lock(&a); // a second release is harmless
	EXPECT_EQ(take_lock(path.c_str(), 0, &b), LOCK_TAKEN);
	release_lock(&b);
	EXPECT_EQ(th::read_file(path), "") << "the lock file holds nothing";

	// No lock through a planted link, and none in a missing directory.
	std::string target = d / "target";
	// The link points to a file that does not exist yet. An open that followed it would create
	// that file, so its absence afterwards shows that the link was not followed.
	ASSERT_EQ(symlink(target.c_str(), (d / "link.lck").c_str()), 0);
	EXPECT_EQ(take_lock((d / "link.lck").c_str(), 0, &b), LOCK_FAILED);
	EXPECT_FALSE(th::exists(target));
	// errno is cleared so that the value checked below must come from this call.
	errno = 0;
	EXPECT_EQ(take_lock((d / "missing/zentara.lck").c_str(), 0, &b), LOCK_FAILED);
	EXPECT_EQ(errno, ENOENT);
}

TEST(NodesLock, ANewLockFileIsWritableByWhoMayWriteTheDirectory)
{
	for (mode_t dir_mode : {0770, 0775, 0700}) {
		SCOPED_TRACE(dir_mode);
		th::TempDir d;
		chmod(d.path.c_str(), dir_mode);
		// With this umask an ordinary create would give 0600 in every row. The umask belongs to
		// the whole process, so it is put back before the first assertion that could leave the
		// test.
		mode_t old = umask(077);
		FileLock l;
		LockResult got = take_lock((d / "zentara.lck").c_str(), 0, &l);
		umask(old);
		ASSERT_EQ(got, LOCK_TAKEN);
		release_lock(&l);
		struct stat st;
		ASSERT_EQ(stat((d / "zentara.lck").c_str(), &st), 0);
		// The file gets the directory's permissions without the execute bits: 0770 gives 0660,
		// 0775 gives 0664 and 0700 gives 0600.
		EXPECT_EQ(st.st_mode & 0777, dir_mode & 0666);
	}
}

// ---- owner, group and mode of replaced files ----

TEST(NodesFiles, ReplacedRecordFilesKeepOwnerGroupAndMode)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "giving files to another user needs root";
	Game g;
	g.slots({holder("Ned", 1, 1)});
	// With a turn file in, the pass keeps Ned and has a slot of his to update.
	th::write_file(g.game + "/player1.trn", turn_file(TS));
	const uid_t uid = 4321;
	const gid_t gid = 8765;
	for (const char *f : {"game.dat", "player.dat"}) {
		std::string p = g.game + "/" + f;
		ASSERT_EQ(chown(p.c_str(), uid, gid), 0);
		ASSERT_EQ(chmod(p.c_str(), 0640), 0);
	}
	// An ASSERT inside the lambda returns from the lambda only, so the test goes on after a failed
	// stat. The mask 07777 also covers the set-id and sticky bits.
	auto expect_kept = [&](const char *when) {
		for (const char *f : {"game.dat", "player.dat"}) {
			struct stat st;
			ASSERT_EQ(stat((g.game + "/" + f).c_str(), &st), 0);
			EXPECT_EQ(st.st_uid, uid) << f << " after " << when;
			EXPECT_EQ(st.st_gid, gid) << f << " after " << when;
			EXPECT_EQ(st.st_mode & 07777, 0640u) << f << " after " << when;
		}
	};
	ASSERT_EQ(g.pass().status, 0);
	expect_kept("a runner pass");
	EXPECT_NE(g.door({"j"}, "C\r", "Ola").out.find(playing(3)), std::string::npos);
	expect_kept("a join");
	EXPECT_EQ(th::read_file(g.game + "/game.dat"), th::game_bytes(1, 1, 3));
}

// ---- links planted in the upload directory ----

TEST(NodesUpload, APlantedLinkIsNotTaken)
{
	struct Row {
		const char *what;
		bool other_fs;
	};
	// The other file system comes last because GTEST_SKIP leaves the whole test; by then the first
	// row has been checked.
	for (const Row row : {Row{"same file system", false}, Row{"another file system", true}}) {
		SCOPED_TRACE(row.what);
		Game g;
		std::string up = g.up;
		std::string shm_dir;
		if (row.other_fs) {
			char tmpl[] = "/dev/shm/zentara-nodes-XXXXXX";
			struct stat a, b;
			// The row only means something if the two directories are on different devices, where
			// a file cannot simply be renamed from one to the other.
			if (!mkdtemp(tmpl) || stat(tmpl, &a) != 0 ||
			    stat(g.game.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
				if (tmpl[0])
					rmdir(tmpl);
				GTEST_SKIP()
				    << "no second file system at /dev/shm next to " << g.game;
			}
			shm_dir = tmpl;
			up = shm_dir;
			// The door learns its upload directory from the configuration, so that has to be
			// rewritten before the door starts.
			g.config(bbs::config_bytes(up));
		}
		g.slots({holder("Pat", 1, 1)});
		// A file of another's with a fresh timestamp, and a link to it.
		std::string secret = g.root / "secret.trn";
		// The stamp is current, so a door that followed the link would have no reason to refuse
		// the content. The extra line makes this file differ from any genuine upload.
		th::write_file(secret, turn_file(TS) + "not the caller's\n");
		ASSERT_EQ(symlink(secret.c_str(), (up + "/player1.trn").c_str()), 0);
		const std::string players = th::read_file(g.game + "/player.dat");

		th::Run r = g.door({"u"}, "\r", "Pat"); // the transfer delivers nothing
		const std::string refused =
		    finished("ERROR: cannot read the uploaded TRN file, please inform sysop.");
		ASSERT_GE(r.out.size(), refused.size());
		EXPECT_EQ(show(r.out.substr(r.out.size() - refused.size())), show(refused));
		EXPECT_FALSE(th::exists(g.game + "/player1.trn"));
		EXPECT_EQ(show(th::read_file(g.game + "/player.dat")), show(players));
		EXPECT_EQ(th::read_file(secret), turn_file(TS) + "not the caller's\n");
		auto log = bbs::log_texts(g.log_path());
		EXPECT_EQ(log.back(),
		          "Not taken: " + up +
		              "/player1.trn is not a regular file (a symbolic link or a "
		              "directory)");
		// This directory lies outside the game's own root, so it is removed here, and the link
		// goes first because rmdir needs an empty directory.
		if (!shm_dir.empty()) {
			unlink((shm_dir + "/player1.trn").c_str());
			rmdir(shm_dir.c_str());
		}
	}
}

// ---- many at once ----

// What a door run said, from its output.
struct Told {
	int playing = 0;       // "You are now playing as" this race
	bool resigned = false; // "You where erased from game."
	bool uploaded = false; // "Your TRN file was received OK."
};

// At most one race is expected in an output; if there were several, the highest number would be
// kept.
Told told(const std::string &out)
{
	Told t;
	for (int k = 1; k <= 11; k++)
		if (out.find(playing(k)) != std::string::npos)
			t.playing = k;
	t.resigned = out.find("You where erased from game.") != std::string::npos;
	t.uploaded = out.find("Your TRN file was received OK.") != std::string::npos;
	return t;
}

// The races a pass's output says it erased, with the names.
std::map<int, std::string> erased_by(const std::string &out)
{
	// In "Player 1 (Carl) ... ERASED", open is 8 and close is 14: the number is the one character
	// at 7, and the name is the 14 - 8 - 2 = 4 characters from 10. Brackets found beyond the
	// line's end belong to a later line, so such a line is skipped. A last line without a line
	// break sets at to npos, which ends the search.
	std::map<int, std::string> e;
	size_t at = 0;
	while ((at = out.find("Player ", at)) != std::string::npos) {
		size_t open = out.find(" (", at), close = out.find(") ", at);
		size_t end = out.find('\n', at);
		if (open < end && close < end &&
		    out.substr(at, end - at).find("ERASED") != std::string::npos)
			e[std::stoi(out.substr(at + 7, open - at - 7))] =
			    out.substr(open + 2, close - open - 2);
		at = end;
	}
	return e;
}

TEST(NodesStress, DoorsAndPassesAtOnceLoseNothing)
{
	Game g;
	th::write_file(g.game + "/game.dat", th::game_bytes(1, 1, 1));
	g.slots({});
	// Any caller may end up with any race, so every race has both a turn file to send and a result
	// file to fetch.
	for (int k = 1; k <= 11; k++) {
		th::write_file(g.xfer + "/player" + std::to_string(k) + ".trn", turn_file(TS));
		th::write_file(g.game + "/player" + std::to_string(k) + ".rst", "RESULT" + TS);
	}
	const std::vector<std::string> actions = {"j", "d", "u", "r", "j", "u", "d"};
	// The doubled backslash leaves \r for the shell's printf, which turns it into a carriage
	// return. A join offers all eleven letters, since nobody knows beforehand which races are
	// free.
	const std::map<std::string, std::string> keys = {
	    {"j", "ABCDEFGHIJK\\r"}, {"d", "y"}, {"u", "y\\r"}, {"r", "y\\r"}};
	const int callers = 8, per_round = 5;
	// A single quote inside s is not escaped, so the quoted words must not contain one.
	auto quote = [](const std::string &s) { return "'" + s + "'"; };
	auto start = std::chrono::steady_clock::now();
	int rounds = 0, joins = 0, erasures = 0, resigns = 0, uploads = 0;
	long quit_size = 0;
	for (; rounds < 60; rounds++) {
		// Five distinct callers act once each, at the same time.
		std::string script;
		std::vector<std::pair<std::string, std::string>> who;
		for (int i = 0; i < per_round; i++) {
			// Five numbers in a row modulo 8 are always distinct: round 0 has P0 to P4, round 1
			// has P3 to P7, round 2 has P6, P7, P0, P1 and P2. So no caller acts twice in a round,
			// and each has an output file of its own.
			std::string user = "P" + std::to_string((rounds * 3 + i) % callers);
			// The step of 2 mixes the actions within a round: round 0 takes entries 0, 2, 4, 6 and
			// 1, which are j, u, j, d and d.
			std::string a = actions[(size_t)(rounds + i * 2) % actions.size()];
			who.push_back({user, a});
			std::string cmd = "printf " + quote(keys.at(a)) + " | ";
			for (const auto &w : g.door_cmd(user, a))
				cmd += quote(w) + " ";
			script += cmd + ">" + quote(g.root / ("out." + user)) + " 2>&1 &\n";
		}
		// A pass in every other round, so that callers live long enough to
		// download, upload and resign.
		th::write_file(g.root / "out.runner", "");
		if (rounds % 2 == 1)
			script += "STANDIN_TIMESTAMP=" + TS + " " + quote(th::turnwarden_exe()) +
			          " " + quote(g.game) + " >" + quote(g.root / "out.runner") +
			          " 2>&1 &\n";
		// wait holds the shell until all the background jobs have ended, so the files are read at
		// rest. It returns 0 whatever the jobs returned; how each door fared is judged from its
		// output.
		script += "wait\n";
		th::Run r = th::run({"/bin/sh", "-c", script}, g.turn_dir, "", {}, 120);
		ASSERT_EQ(r.status, 0) << r.err;

		const std::string players = th::read_file(g.game + "/player.dat");
		// Eleven records of 545 bytes make 5995; any other size means a save that was cut short or
		// mixed with another.
		ASSERT_EQ(players.size(), 5995u) << "round " << rounds;
		auto s = roster(players);
		// The runner's output file is emptied each round, so a round without a pass yields no
		// erasures rather than those of the round before.
		auto erased = erased_by(th::read_file(g.root / "out.runner"));
		erasures += (int)erased.size();
		std::set<std::string> names;
		for (int k = 1; k <= 11; k++) {
			if (s[k].name == "No player yet")
				continue;
			EXPECT_TRUE(names.insert(s[k].name).second)
			    << "round " << rounds << ": " << s[k].name << " holds two races";
		}
		for (const auto &[user, a] : who) {
			Told t = told(th::read_file(g.root / ("out." + user)));
			int held = 0;
			for (int k = 1; k <= 11; k++)
				if (s[k].name == user)
					held = k;
			if (t.playing) {
				joins++;
				bool erased_now =
				    erased.count(t.playing) && erased.at(t.playing) == user;
				// A pass in the same round may erase a caller just after the join, so a race that
				// is gone again is accepted only if the runner reports that very erasure.
				EXPECT_TRUE(held == t.playing || erased_now)
				    << "round " << rounds << ": " << user << " was told race "
				    << t.playing << " but holds " << held;
			}
			if (t.resigned) {
				resigns++;
				// The caller did nothing else this round, so no later join can explain a race
				// still held.
				EXPECT_EQ(held, 0) << "round " << rounds << ": " << user
				                   << " resigned but holds a race";
			}
			uploads += t.uploaded;
		}
		// An erasure stays, unless the same caller joined that race again.
		for (const auto &[k, name] : erased) {
			bool rejoined = false;
			for (const auto &[user, a] : who)
				rejoined =
				    rejoined ||
				    (user == name &&
				     told(th::read_file(g.root / ("out." + user))).playing == k);
			EXPECT_TRUE(s[k].name != name || rejoined)
			    << "round " << rounds << ": the erasure of " << name << " was undone";
		}
		std::string quit = content_or_empty(g.game + "/quit.dat");
		// quit.dat only grows, by whole records of 537 bytes. A remainder would mean a torn
		// record, and a smaller file would mean that one writer replaced what another had added.
		ASSERT_EQ(quit.size() % 537, 0u);
		ASSERT_GE((long)quit.size(), quit_size) << "quit.dat shrank";
		quit_size = (long)quit.size();
		if (std::chrono::steady_clock::now() - start > std::chrono::seconds(40))
			break;
	}
	std::cout << "[ nodes ] " << rounds << " rounds: " << joins << " joins, " << resigns
	          << " resignations, " << uploads << " uploads, " << erasures
	          << " erasures, quit.dat " << quit_size / 537 << " records\n";
	// The rounds did real work.
	EXPECT_GT(joins, 0);
	// Without these counts the test would also pass if every door had been turned away and nothing
	// had ever competed for the files.
	EXPECT_GT(erasures, 0);
	EXPECT_GT(resigns, 0);
	EXPECT_GT(uploads, 0);
}

} // namespace
