// The telnet filter by itself, no line under it: bytes as a client sends
// them go in, the caller's data and the door's replies come out. Every
// input is fed whole, split in two at every byte boundary, and one byte at
// a time; each way must give the same data and the same replies, since a
// read from a socket may end anywhere.
#include "door/host/telnet.h"
#include "telnet_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace std::string_literals;
using namespace telnet_cases;

namespace
{

struct Filter {
	TelnetFilter f;
	Filter()
	{
		EXPECT_TRUE(telnet_filter_start(&f));
	}
	~Filter()
	{
		telnet_filter_stop(&f);
	}
	Filter(const Filter &) = delete;
	Filter &operator=(const Filter &) = delete;

	// Decodes one read; the data and the replies are added to data and wire.
	void read(const std::string &in, std::string *data, std::string *wire)
	{
		std::vector<unsigned char> d(in.size() + 1), w(telnet_reply_room(in.size()));
		size_t dn = 0, wn = 0;
		telnet_filter_decode(&f, in.data(), in.size(), d.data(), &dn, w.data(), &wn);
		ASSERT_LE(dn, in.size());
		ASSERT_LE(wn, w.size());
		data->append((const char *)d.data(), dn);
		wire->append((const char *)w.data(), wn);
	}

	std::string encode(const std::string &in)
	{
		std::vector<unsigned char> w(2 * in.size() + 1);
		size_t n = telnet_filter_encode(&f, in.data(), in.size(), w.data());
		EXPECT_LE(n, 2 * in.size());
		return std::string((const char *)w.data(), n);
	}

	std::string ask(bool ours, unsigned char option, bool on)
	{
		unsigned char w[3];
		size_t n = telnet_filter_ask(&f, ours, option, on, w);
		EXPECT_LE(n, sizeof w);
		return std::string((const char *)w, n);
	}
};

// What one way of cutting the input into reads gave.
struct Got {
	std::string data, wire;
	bool broken;
	bool binary_in, binary_out;
};

// Feeds the reads to a fresh filter after setup (bytes decoded first, with
// their results dropped: they put the filter in the state the case needs).
Got feed(const std::string &setup, const std::vector<std::string> &reads)
{
	Filter f;
	Got g;
	if (!setup.empty()) {
		std::string d, w;
		f.read(setup, &d, &w);
	}
	for (const auto &r : reads)
		f.read(r, &g.data, &g.wire);
	g.broken = f.f.broken;
	g.binary_in = telnet_filter_binary_in(&f.f);
	g.binary_out = telnet_filter_binary_out(&f.f);
	return g;
}

} // namespace

TEST(TelnetFilter, DecodesTheSameHoweverTheReadsAreCut)
{
	for (const auto &c : decode_cases()) {
		SCOPED_TRACE(c.what);
		for (const auto &cut : cuts(c.in)) {
			SCOPED_TRACE(cut.first);
			Got g = feed(c.setup, cut.second);
			EXPECT_EQ(show(g.data), show(c.data));
			EXPECT_EQ(show(g.wire), show(c.wire));
			EXPECT_FALSE(g.broken);
			EXPECT_EQ(g.binary_in, c.binary_in);
		}
	}
}

// A client that starts a compressed stream, which the door never offered,
// cannot be read on: the filter says so, and keeps the data before it.
TEST(TelnetFilter, ACompressedStreamIsNotReadOn)
{
	for (const auto &cut : cuts("ab\xff\xfa\x56\xff\xf0xyz"s)) {
		SCOPED_TRACE(cut.first);
		Got g = feed("", cut.second);
		EXPECT_TRUE(g.broken);
		EXPECT_EQ(show(g.data.substr(0, 2)), "ab");
	}
}

// Nothing after the start of a compressed stream is data, not even in the
// same read: here a zlib stream of "a" follows, which an inflating reader
// would hand on as a key.
TEST(TelnetFilter, NothingAfterACompressedStreamStartsIsData)
{
	for (const auto &cut :
	     cuts("ab\xff\xfa\x56\xff\xf0\x78\x9c\x4b\x04\x00\x00\x62\x00\x62"s)) {
		SCOPED_TRACE(cut.first);
		Got g = feed("", cut.second);
		EXPECT_TRUE(g.broken);
		EXPECT_EQ(show(g.data), "ab");
		EXPECT_EQ(show(g.wire), "");
	}
}

// What is left open at the end of one read is finished by the next: the
// rest of a subnegotiation is not data, and an IAC's command is not either.
TEST(TelnetFilter, OpenCommandsFinishInTheNextRead)
{
	Filter f;
	std::string data, wire;
	f.read("k\xff\xfa\x1f\x00\x50"s, &data, &wire);
	f.read("\x00\x18\xff\xf0"
	       "a\xff"s,
	       &data, &wire);
	EXPECT_EQ(show(data), "ka");
	f.read("\xfd\x18"
	       "b"s,
	       &data, &wire);
	EXPECT_EQ(show(data), "kab");
	EXPECT_EQ(show(wire), show(cmd(WONT, TTYPE)));
}

// The door's own BINARY requests around a transfer: asked once, the
// client's answer (agreement or refusal) taken without a reply, and asked
// off again afterwards.
TEST(TelnetFilter, BinaryAskAnswerRefuse)
{
	{
		Filter f;
		std::string data, wire;
		EXPECT_EQ(show(f.ask(true, TELNET_BINARY, true)), show(cmd(WILL, BINARY)));
		EXPECT_EQ(show(f.ask(true, TELNET_BINARY, true)), "") << "asked twice";
		EXPECT_EQ(show(f.ask(false, TELNET_BINARY, true)), show(cmd(DO, BINARY)));
		EXPECT_FALSE(telnet_filter_binary_out(&f.f));
		EXPECT_FALSE(telnet_filter_binary_in(&f.f));
		f.read(cmd(DO, BINARY) + cmd(WILL, BINARY), &data, &wire);
		EXPECT_EQ(show(wire), "") << "an answer is not answered";
		EXPECT_TRUE(telnet_filter_binary_out(&f.f));
		EXPECT_TRUE(telnet_filter_binary_in(&f.f));
		// In BINARY both ways: CR NUL is two bytes in, a bare CR one byte out,
		// and IAC is still doubled.
		f.read("\r\0"s, &data, &wire);
		EXPECT_EQ(show(data), show("\r\0"s));
		EXPECT_EQ(show(f.encode("a\rb\xff")), show("a\rb\xff\xff"s));

		EXPECT_EQ(show(f.ask(true, TELNET_BINARY, false)), show(cmd(WONT, BINARY)));
		EXPECT_EQ(show(f.ask(false, TELNET_BINARY, false)), show(cmd(DONT, BINARY)));
		EXPECT_FALSE(telnet_filter_binary_out(&f.f));
		// Until the client agrees to end it, what it sends may still be binary.
		EXPECT_TRUE(telnet_filter_binary_in(&f.f));
		data.clear();
		f.read("\r\0"s + cmd(DONT, BINARY) + cmd(WONT, BINARY) + "\r\0"s, &data, &wire);
		EXPECT_EQ(show(data), show("\r\0\r"s));
		EXPECT_EQ(show(wire), "");
		EXPECT_FALSE(telnet_filter_binary_in(&f.f));
		EXPECT_EQ(show(f.encode("a\rb")), show("a\r\0b"s));
	}
	{
		// Refused both ways: BINARY stays off, nothing more is said, and
		// the door may ask again later.
		Filter f;
		std::string data, wire;
		f.ask(true, TELNET_BINARY, true);
		f.ask(false, TELNET_BINARY, true);
		f.read(cmd(DONT, BINARY) + cmd(WONT, BINARY) + cmd(DONT, BINARY), &data, &wire);
		EXPECT_EQ(show(wire), "");
		EXPECT_FALSE(telnet_filter_binary_out(&f.f));
		EXPECT_FALSE(telnet_filter_binary_in(&f.f));
		EXPECT_EQ(show(f.ask(true, TELNET_BINARY, false)), "") << "off already";
		EXPECT_EQ(show(f.ask(true, TELNET_BINARY, true)), show(cmd(WILL, BINARY)));
	}
	{
		// A client that asks for BINARY itself while the door's own request
		// is out: its DO is the answer, not a request to answer.
		Filter f;
		std::string data, wire;
		f.ask(true, TELNET_BINARY, true);
		f.read(cmd(DO, BINARY) + cmd(DO, BINARY), &data, &wire);
		EXPECT_EQ(show(wire), "");
		EXPECT_TRUE(telnet_filter_binary_out(&f.f));
	}
}

// Interrupt Process while the door's own BINARY requests come and go: no
// key while the client may still send binary (from its agreement until it
// agrees to end BINARY again), Ctrl-C before and after.
TEST(TelnetFilter, InterruptProcessFollowsTheClientsBinary)
{
	const std::string ip = "\xff\xf4"s;
	Filter f;
	std::string data, wire;
	f.read(ip, &data, &wire);
	EXPECT_EQ(show(data), show("\x03"s));
	f.ask(false, TELNET_BINARY, true);
	f.read(ip, &data, &wire);
	EXPECT_EQ(show(data), show("\x03\x03"s)) << "asked, not yet agreed";
	f.read(cmd(WILL, BINARY) + ip + "z", &data, &wire);
	EXPECT_EQ(show(data), show("\x03\x03z"s));
	f.ask(false, TELNET_BINARY, false);
	f.read(ip + "y", &data, &wire);
	EXPECT_EQ(show(data), show("\x03\x03zy"s)) << "asked to end, not yet agreed";
	f.read(cmd(WONT, BINARY) + ip, &data, &wire);
	EXPECT_EQ(show(data), show("\x03\x03zy\x03"s));
	EXPECT_EQ(show(wire), "");
	EXPECT_FALSE(telnet_filter_binary_in(&f.f));
	EXPECT_EQ(f.f.lost, 0u);
}

// Output: IAC doubled always; outside BINARY a CR not followed by LF goes
// out as CR NUL, so that an NVT client shows a bare CR.
TEST(TelnetFilter, EncodesOutput)
{
	struct Case {
		std::string in, nvt, binary;
	} cases[] = {
	    {"", "", ""},
	    {"plain", "plain", "plain"},
	    {"a\xff"
	     "b"s,
	     "a\xff\xff"
	     "b"s,
	     "a\xff\xff"
	     "b"s},
	    {"\xff\xff"s, "\xff\xff\xff\xff"s, "\xff\xff\xff\xff"s},
	    {"line\r\n", "line\r\n", "line\r\n"},
	    {"\n\r", "\n\r\0"s, "\n\r"},
	    {"a\rb", "a\r\0b"s, "a\rb"},
	    {"\r\r\n\r", "\r\0\r\n\r\0"s, "\r\r\n\r"},
	    {"\r\0"s, "\r\0\0"s, "\r\0"s},
	    {"\r\xff"s, "\r\0\xff\xff"s, "\r\xff\xff"s},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(show(c.in));
		Filter nvt;
		EXPECT_EQ(show(nvt.encode(c.in)), show(c.nvt));
		Filter bin;
		std::string data, wire;
		bin.read(cmd(DO, BINARY), &data, &wire);
		ASSERT_TRUE(telnet_filter_binary_out(&bin.f));
		EXPECT_EQ(show(bin.encode(c.in)), show(c.binary));
	}
}
