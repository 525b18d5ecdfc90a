// The caller's time on the BBS, from the drop file, ends a transfer: one
// whose caller went silent (the stall limit is cut to the time left) and
// one whose caller keeps bytes moving, on every line. Nothing is counted or
// kept, the caller is told why, and the run ends at the next key wait.
#include "transfer_rig.h"

namespace
{

// Bob's DOOR32.SYS on standard input and output with seconds of time left
// on line 9, as WWIV writes it.
std::string bob_door32(const Bbs &b, int seconds)
{
	std::string path = b.root / "DOOR32.SYS";
	th::write_file(path, "0\r\n0\r\n38400\r\nWWIV 5.9.0.3785\r\n17\r\nBob\r\nBob\r\n100\r\n" +
	                         std::to_string(seconds) + "\r\n1\r\n4\r\n");
	return path;
}

// A caller's program that sends a byte every 50 ms until its input ends:
// no stall limit ever ends its transfer.
std::vector<std::string> chatterer(const Bbs &b)
{
	std::string script = b.root / "chatter.py";
	th::write_file(script, "import os, select\n"
	                       "while True:\n"
	                       "    r, _, _ = select.select([0], [], [], 0.05)\n"
	                       "    if r and not os.read(0, 4096):\n"
	                       "        break\n"
	                       "    os.write(1, b'?')\n");
	return {"/usr/bin/python3", script};
}

class TimeLeft : public ::testing::TestWithParam<Line>
{
};

TEST_P(TimeLeft, EndsATransferThatWouldOutlastIt)
{
	for (bool download : {true, false}) {
		for (bool silent : {true, false}) {
			// The telnet caller relays to its program until the program
			// ends, which this one does only at the end of its input.
			if (!silent && GetParam() == Line::TELNET)
				continue;
			SCOPED_TRACE(std::string(download ? "download" : "upload") +
			             (silent ? ", silent caller" : ", bytes moving"));
			Bbs b;
			th::write_file(b.rst(), mebibyte());
			th::write_file(b.caller + "/player1.trn", "ORDERS" + TS + mebibyte());
			Caller c = download ? RECEIVE : send_file("player1.trn");
			if (silent) {
				c.fault = Fault::SILENT;
				c.fault_after = 0;
			} else {
				c.program = chatterer(b);
			}
			std::vector<std::string> options = {"--dropfile", bob_door32(b, 3),
			                                    "--door32-time", "seconds"};
			if (!silent)
				options.insert(options.end(), {"--transfer-idle", "1"});
			std::string before = th::read_file(b.game + "/player.dat");
			long long start = now_ms();
			Outcome o = b.door(GetParam(), download ? "d" : "u", c, options);
			long long took = now_ms() - start;
			EXPECT_EQ(o.door, 0) << o.door_err;
			// Well inside the stall limit of 60 seconds that the silent
			// caller would otherwise have met.
			EXPECT_LT(took, 40000);
			std::string what =
			    download ? "Send failed: " + b.rst() : "Receive failed: player1.trn";
			EXPECT_TRUE(has(b.log(), what + ": the caller's time on the BBS ran out, " +
			                             (download ? "sz" : "rz") + " was ended"))
			    << b.log();
			EXPECT_TRUE(has(b.log(), "Caller's time on the BBS is up, run ended.\n"))
			    << b.log();
			EXPECT_FALSE(has(b.log(), download ? "Send done" : "Receive done"));
			std::string told =
			    download ? "\n\rYour time on the BBS is up, so the transfer was ended: "
			               "player1.rst was not sent.\n\r"
			             : "\n\rYour time on the BBS is up, so the transfer was ended: "
			               "nothing was kept.\n\r";
			EXPECT_TRUE(has(o.transcript, told)) << th::show(o.transcript);
			// The door's last texts reach the caller however busy the line:
			// the BBS's side holds its copy of the socket until the door has
			// ended (hold_until_door_ends).
			EXPECT_TRUE(
			    has(o.transcript, "Your time on the BBS is up: the door ends now."))
			    << th::show(o.transcript);
			EXPECT_TRUE(th::read_file(b.game + "/player.dat") == before);
			EXPECT_FALSE(th::exists(b.game + "/player1.trn"));
			upload_dir_empty(b);
			EXPECT_EQ(left_running(b.root.path), std::vector<std::string>{});
		}
	}
}

// Time enough: the same download goes through and counts.
TEST_P(TimeLeft, ATransferWithinItCounts)
{
	Bbs b;
	th::write_file(b.rst(), mebibyte());
	Outcome o = b.door(GetParam(), "d", RECEIVE,
	                   {"--dropfile", bob_door32(b, 120), "--door32-time", "seconds"});
	EXPECT_EQ(o.door, 0) << o.door_err;
	EXPECT_TRUE(has(b.log(), "Send done: " + b.rst())) << b.log();
	EXPECT_TRUE(th::read_file(b.caller + "/player1.rst") == mebibyte());
}

INSTANTIATE_TEST_SUITE_P(Lines, TimeLeft,
                         ::testing::Values(Line::STDIO, Line::SOCKET, Line::TELNET),
                         [](const auto &info) { return std::string(line_name(info.param)); });

} // namespace
