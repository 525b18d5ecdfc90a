// The door behind a BBS that hands it a loopback passthru socket, as
// Synchronet does: the BBS (tests/transfers/passthru.py) decodes the
// caller's telnet and encodes what the door sends, the caller is Python's
// telnet client in front of lrzsz. With the README's line for that BBS the
// door speaks no telnet of its own, and a ZMODEM download and upload pass
// through both byte for byte.
#include "transfer_rig.h"

namespace
{

// The README's line for a Synchronet socket door, and the same line without
// --telnet, which the door tells from DOOR32.SYS line 4.
const std::string README_LINE =
    "/usr/bin/zentara --system-dir /srv/bbs/zentara --dropfile %f --telnet off";
const std::string PLAIN_LINE = "/usr/bin/zentara --system-dir /srv/bbs/zentara --dropfile %f";

struct Passthru {
	int door = -1, caller = -1;
	std::string from_door, transcript, said, error;
};

// One run: the BBS rig starts the door on its passthru socket, the caller
// logs on through the rig with Python's telnet client and runs program.
Passthru through_passthru(const Bbs &b, const std::string &line, const std::string &action,
                          const std::vector<std::string> &program)
{
	std::string out = b.root / "passthru";
	th::make_dir(out);
	std::string drop = b.root / "DOOR32.SYS";
	th::write_file(drop, "2\r\n{fd}\r\n38400\r\nSynchronet BBS for Linux Version 3.22a\r\n"
	                     "17\r\nBob\r\nBob\r\n100\r\n59\r\n1\r\n3\r\n");
	std::vector<std::string> argv = {"/usr/bin/python3", PASSTHRU_PY, out, drop, "--"};
	for (const auto &w : bbs::menu_line(b, line, drop, action))
		argv.push_back(w);
	int null = open_file("/dev/null", O_RDWR);
	int err = open_file(b.root / "rig.err", O_WRONLY | O_CREAT | O_TRUNC);
	pid_t rig = spawn(argv, b.root.path, {{0, null}, {1, null}, {2, err}});
	Passthru p;
	long long limit = now_ms() + LIMIT_MS;
	while (!th::exists(out + "/port") && now_ms() < limit)
		usleep(10000);
	if (!th::exists(out + "/port")) {
		p.error = "the rig wrote no port: " + th::read_file(b.root / "rig.err");
		kill(rig, SIGKILL);
		wait_for(rig, LIMIT_MS);
		return p;
	}
	std::string port = th::read_file(out + "/port");
	port.erase(port.find('\n'));
	std::vector<std::string> py = {"/usr/bin/python3", TELNET_CALLER,         port,
	                               b.caller,           b.root / "transcript", ""};
	py.insert(py.end(), program.begin(), program.end());
	int said = open_file(b.root / "caller.out", O_WRONLY | O_CREAT | O_TRUNC);
	pid_t caller = spawn(py, "", {{0, null}, {1, said}, {2, err}});
	close(said);
	close(err);
	close(null);
	p.caller = wait_for(caller, LIMIT_MS);
	int rig_status = wait_for(rig, LIMIT_MS);
	if (rig_status != 0)
		p.error = "the rig ended with status " + std::to_string(rig_status) + ": " +
		          (th::exists(out + "/error") ? th::read_file(out + "/error") : "") +
		          th::read_file(b.root / "rig.err");
	if (th::exists(out + "/status"))
		p.door = std::stoi(th::read_file(out + "/status"));
	p.from_door = th::exists(out + "/from_door") ? th::read_file(out + "/from_door") : "";
	p.transcript =
	    th::exists(b.root / "transcript") ? th::read_file(b.root / "transcript") : "";
	p.said = th::read_file(b.root / "caller.out");
	return p;
}

const std::string TELNET_OFF_LOG =
    "DOOR32.SYS line 4: Synchronet decodes the caller's telnet on its socket, so the door "
    "speaks none (telnet off)";

TEST(Passthru, TheReadmeLineIsTheOneTested)
{
	std::string readme = th::read_file(README_MD);
	EXPECT_NE(readme.find(README_LINE + " j"), std::string::npos);
}

TEST(Passthru, DownloadAndUploadByteForByte)
{
	for (const std::string &line : {README_LINE, PLAIN_LINE}) {
		SCOPED_TRACE(line);
		{
			Bbs b;
			std::string rst = every_byte() + mebibyte();
			th::write_file(b.rst(), rst);
			Passthru p = through_passthru(b, line, "d", RECEIVE.program);
			ASSERT_EQ(p.error, "") << b.log() << th::show(p.transcript.substr(0, 2000));
			EXPECT_EQ(p.door, 0);
			EXPECT_EQ(p.caller, 0) << p.said;
			EXPECT_EQ(p.said, "binary yes program 0\n");
			ASSERT_TRUE(th::exists(b.caller + "/player1.rst"));
			EXPECT_TRUE(bbs::same_bytes(th::read_file(b.caller + "/player1.rst"), rst));
			EXPECT_TRUE(has(b.log(), "Send done: " + b.rst() + ", " +
			                             std::to_string(rst.size()) + " bytes\n"))
			    << b.log();
			// No telnet of the door's own on the passthru: no request,
			// no CR NUL before the file's bytes.
			size_t start = p.from_door.find(START);
			ASSERT_NE(start, std::string::npos) << th::show(p.from_door);
			EXPECT_EQ(p.from_door.substr(0, start).find('\xff'), std::string::npos);
			EXPECT_EQ(p.from_door.substr(0, start).find(std::string("\r\0", 2)),
			          std::string::npos);
			EXPECT_EQ(has(b.log(), TELNET_OFF_LOG), line == PLAIN_LINE) << b.log();
		}
		{
			Bbs b;
			std::string turn = "ORDERS" + TS + every_byte() + mebibyte();
			th::write_file(b.caller + "/player1.trn", turn);
			Passthru p =
			    through_passthru(b, line, "u", send_file("player1.trn").program);
			ASSERT_EQ(p.error, "") << b.log() << th::show(p.transcript.substr(0, 2000));
			EXPECT_EQ(p.door, 0);
			EXPECT_EQ(p.caller, 0) << p.said;
			EXPECT_EQ(p.said, "binary yes program 0\n");
			ASSERT_TRUE(th::exists(b.game + "/player1.trn"));
			EXPECT_TRUE(bbs::same_bytes(th::read_file(b.game + "/player1.trn"), turn));
			EXPECT_TRUE(has(p.transcript, RECEIVED_OK)) << th::show(p.transcript);
			upload_dir_empty(b);
		}
	}
}

} // namespace
