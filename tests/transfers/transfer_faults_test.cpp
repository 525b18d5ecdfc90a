// File transfers that fail on the way, on every line: the caller cancels,
// hangs up or goes silent, and the door must keep nothing half received,
// log why and leave no program of the transfer running.
#include "transfer_rig.h"

namespace
{

// A 1 MiB result file and turn file, and a caller who moves one of them
// and fails on the way.
Caller faulty(const Bbs &b, bool download, Fault fault)
{
	th::write_file(b.rst(), mebibyte());
	th::write_file(b.caller + "/player1.trn", "ORDERS" + TS + mebibyte());
	Caller c = download ? RECEIVE : send_file("player1.trn");
	c.fault = fault;
	return c;
}

// The faults, on every line: nothing partial is kept, the log says why, and
// no program of the transfer is left running.
class TransferFaults : public ::testing::TestWithParam<Line>
{
};

TEST_P(TransferFaults, CallerCancelsDownload)
{
	Bbs b;
	th::write_file(b.rst(), mebibyte());
	Caller c = RECEIVE;
	c.fault = Fault::CANCEL;
	Outcome o = b.door(GetParam(), "d", c);
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(
	    has(o.transcript, "\n\rThe transfer did not complete: player1.rst was not sent.\n\r"));
	EXPECT_TRUE(has(b.log(), "Send failed: " + b.rst() + ": sz ended with exit status "));
	EXPECT_FALSE(has(b.log(), "Send done"));
	EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
}

TEST_P(TransferFaults, CallerCancelsUpload)
{
	Bbs b;
	th::write_file(b.caller + "/player1.trn", "ORDERS" + TS + mebibyte());
	Caller c = send_file("player1.trn");
	c.fault = Fault::CANCEL;
	std::string before = th::read_file(b.game + "/player.dat");
	Outcome o = b.door(GetParam(), "u", c);
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(has(o.transcript, "\n\rThe transfer did not complete: nothing was kept.\n\r"));
	EXPECT_TRUE(has(o.transcript, NOT_FOUND)) << b.log();
	EXPECT_TRUE(has(b.log(), "Receive failed: player1.trn: rz ended with exit status "));
	EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
	EXPECT_EQ(th::read_file(b.game + "/player.dat"), before);
	upload_dir_empty(b);
	EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
}

TEST_P(TransferFaults, CallerHangsUpMidTransfer)
{
	for (bool download : {true, false}) {
		SCOPED_TRACE(download ? "download" : "upload");
		Bbs b;
		Caller c = faulty(b, download, Fault::HANG_UP);
		std::string before = th::read_file(b.game + "/player.dat");
		Outcome o = b.door(GetParam(), download ? "d" : "u", c);
		EXPECT_EQ(o.door, 0) << o.door_err;
		std::string what =
		    download ? "Send failed: " + b.rst() : "Receive failed: player1.trn";
		EXPECT_TRUE(has(b.log(), what + ": the caller hung up, " +
		                             (download ? "sz" : "rz") +
		                             " was ended\nCaller hung up during a transfer.\n"))
		    << b.log();
		EXPECT_EQ(th::read_file(b.game + "/player.dat"), before);
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		upload_dir_empty(b);
		EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
	}
}

TEST_P(TransferFaults, SilentCallerHitsTheStallLimit)
{
	for (bool download : {true, false}) {
		SCOPED_TRACE(download ? "download" : "upload");
		Bbs b;
		Caller c = faulty(b, download, Fault::SILENT);
		Outcome o = b.door(GetParam(), download ? "d" : "u", c, {"--transfer-idle", "1"});
		EXPECT_EQ(o.door, 0) << o.door_err;
		std::string what =
		    download ? "Send failed: " + b.rst() : "Receive failed: player1.trn";
		EXPECT_TRUE(has(b.log(), what + ": no byte moved for 1 seconds, " +
		                             (download ? "sz" : "rz") + " was ended"))
		    << b.log();
		if (!download) {
			EXPECT_TRUE(has(o.transcript, NOT_FOUND));
		}
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		upload_dir_empty(b);
		EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
	}
}

// A web terminal's abort (five CAN, five backspaces) is too short for
// lrzsz, which would wait for its own timeout (about a minute): the relay
// sees the run and ends the program within a few seconds, nothing counted.
TEST_P(TransferFaults, WebTerminalAbortEndsTheProgram)
{
	for (bool download : {true, false}) {
		SCOPED_TRACE(download ? "download" : "upload");
		Bbs b;
		Caller c = faulty(b, download, Fault::WEB_CANCEL);
		std::string before = th::read_file(b.game + "/player.dat");
		Outcome o = b.door(GetParam(), download ? "d" : "u", c);
		EXPECT_EQ(o.door, 0) << o.door_err;
		// The program's end after the abort: the relay's second, the TERM
		// grace of three seconds, a slow machine's start and prompt.
		EXPECT_LT(o.door_ms, 10000);
		std::string what =
		    download ? "Send failed: " + b.rst() : "Receive failed: player1.trn";
		// The program ends on the abort by itself (rz does; sz now and then),
		// or the relay ends it.
		std::string program = download ? "sz" : "rz";
		EXPECT_TRUE(has(b.log(), what + ": the caller cancelled the transfer, " + program +
		                             " was ended") ||
		            has(b.log(), what + ": " + program + " ended with exit status "))
		    << b.log();
		EXPECT_TRUE(has(o.transcript, download ? "\n\rThe transfer did not complete: "
		                                         "player1.rst was not sent.\n\r"
		                                       : "\n\rThe transfer did not complete: "
		                                         "nothing was kept.\n\r"));
		EXPECT_FALSE(has(b.log(), download ? "Send done" : "Receive done"));
		EXPECT_EQ(th::read_file(b.game + "/player.dat"), before);
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		upload_dir_empty(b);
		EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
	}
}

INSTANTIATE_TEST_SUITE_P(Lines, TransferFaults,
                         ::testing::Values(Line::STDIO, Line::SOCKET, Line::TELNET),
                         [](const auto &info) { return std::string(line_name(info.param)); });

// A caller who stops reading and writing in the middle of a transfer is let
// go within the stall limit, the program's TERM grace (3 s) and the idle
// limit: every wait after the stall counts on the one idle limit. This is a
// bound the door must meet, with room for a slow machine; not a benchmark.
class SilentCaller : public ::testing::TestWithParam<Line>
{
};

TEST_P(SilentCaller, LetGoWithinStallGraceAndIdle)
{
	const int stall_s = 3, grace_s = 3, idle_s = 4;
	for (bool download : {true, false}) {
		SCOPED_TRACE(download ? "download" : "upload");
		Bbs b;
		Caller c = faulty(b, download, Fault::MUTE);
		std::string before = th::read_file(b.game + "/player.dat");
		Outcome o = b.door(
		    GetParam(), download ? "d" : "u", c,
		    {"--transfer-idle", std::to_string(stall_s), "--idle", std::to_string(idle_s)});
		EXPECT_EQ(o.door, 0) << o.door_err;
		// The door's start and the transfer up to the fault, and a slow or
		// busy machine's scheduling (13.2 s seen on a loaded one), on top of
		// the bound; a door that waits afresh after the stall takes 17 s or more.
		EXPECT_LE(o.door_ms, (stall_s + grace_s + idle_s) * 1000 + 5000);
		std::string what =
		    download ? "Send failed: " + b.rst() : "Receive failed: player1.trn";
		std::string log = b.log();
		EXPECT_TRUE(has(log, what + ": no byte moved for 3 seconds, " +
		                         (download ? "sz" : "rz") + " was ended"))
		    << log;
		EXPECT_TRUE(
		    has(log, "Caller lost: the line took no output for the idle limit.\n") ||
		    has(log, "Caller idle too long, run ended.\n"))
		    << log;
		EXPECT_EQ(th::read_file(b.game + "/player.dat"), before);
		EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
		upload_dir_empty(b);
		EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
	}
}

INSTANTIATE_TEST_SUITE_P(Lines, SilentCaller,
                         ::testing::Values(Line::STDIO, Line::SOCKET, Line::TELNET, Line::PTY),
                         [](const auto &info) { return std::string(line_name(info.param)); });

} // namespace
