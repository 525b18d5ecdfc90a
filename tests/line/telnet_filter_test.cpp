// The telnet filter by itself, no line under it: bytes as a client sends
// them go in, the caller's data and the door's replies come out. Every
// input is fed whole, split in two at every byte boundary, and one byte at
// a time; each way must give the same data and the same replies, since a
// read from a socket may end anywhere.
#include "door/host/telnet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{

const char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb';
const char BINARY = '\x00', ECHO_ = '\x01', SGA = '\x03', TTYPE = '\x18', NAWS = '\x1f',
           LINEMODE = '\x22', NEW_ENVIRON = '\x27';

std::string cmd(char verb, char option)
{
	return std::string{IAC, verb, option};
}

// 80 x 24, then a width of 255 whose byte is doubled as IAC IAC.
const std::string NAWS_80x24 = "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s;
const std::string NAWS_255x24 = "\xff\xfa\x1f\x00\xff\xff\x00\x18\xff\xf0"s;
const std::string TTYPE_IS_ANSI = "\xff\xfa\x18\x00"
                                  "ANSI\xff\xf0"s;

// Bytes as text: printable ones as they are, the others as <NN>, a run of
// more than 8 of one byte as the byte and <*count>.
std::string show(const std::string &bytes)
{
	std::string s;
	char b[32];
	for (size_t i = 0; i < bytes.size(); i++) {
		unsigned char c = (unsigned char)bytes[i];
		size_t run = 1;
		while (i + run < bytes.size() && bytes[i + run] == bytes[i])
			run++;
		if (run > 8) {
			snprintf(b, sizeof b, "<%02X*%zu>", c, run);
			s += b;
			i += run - 1;
		} else if (c >= 0x20 && c < 0x7f && c != '<') {
			s += (char)c;
		} else {
			snprintf(b, sizeof b, "<%02X>", c);
			s += b;
		}
	}
	return s;
}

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

// The ways to cut in into reads: whole, in two at each boundary, and one
// byte a read; each with a name for the failure message.
std::vector<std::pair<std::string, std::vector<std::string>>> cuts(const std::string &in)
{
	std::vector<std::pair<std::string, std::vector<std::string>>> all;
	all.push_back({"whole", {in}});
	// A long input is cut near its ends and at every 61st byte between,
	// so that the table stays quick under the sanitizers.
	for (size_t at = 1; at < in.size(); at++) {
		if (in.size() > 1000 && at > 16 && in.size() - at > 16 && at % 61 != 0)
			continue;
		all.push_back(
		    {"cut after byte " + std::to_string(at), {in.substr(0, at), in.substr(at)}});
	}
	std::vector<std::string> bytes;
	for (char c : in)
		bytes.push_back(std::string(1, c));
	all.push_back({"one byte a read", bytes});
	return all;
}

struct DecodeCase {
	const char *what;
	std::string setup, in, data, wire;
	bool binary_in = false;
};

} // namespace

TEST(TelnetFilter, DecodesTheSameHoweverTheReadsAreCut)
{
	const std::string binary_on = cmd(WILL, BINARY); // the client offers, the door agrees
	const DecodeCase cases[] = {
	    {"plain data", "", "abc", "abc", ""},
	    {"window size offered and reported between keys", "",
	     "a" + cmd(WILL, NAWS) + NAWS_80x24 + "b", "ab", cmd(DONT, NAWS)},
	    {"a window size holding IAC IAC", "", "Y" + NAWS_255x24 + "n", "Yn", ""},
	    {"window size reports that look like keys", "", NAWS_80x24 + NAWS_80x24, "", ""},
	    {"terminal type offered and reported", "", cmd(WILL, TTYPE) + TTYPE_IS_ANSI + "x", "x",
	     cmd(DONT, TTYPE)},
	    {"a subnegotiation with IAC SE in its payload doubled", "",
	     "\xff\xfa\x18\x00"
	     "A\xff\xff\xf0"
	     "B\xff\xf0"
	     "c"s,
	     "c", ""},
	    {"IAC IAC is one 0xFF", "", "\xff\xff\xff\xffz"s, "\xff\xffz"s, ""},
	    {"CR NUL outside BINARY is a bare CR", "", "a\r\0b\r\0"s, "a\rb\r", ""},
	    {"CR LF outside BINARY stays as it came", "", "a\r\nb\r\n", "a\r\nb\r\n", ""},
	    {"a NUL not after a CR stays", "", "\0a\0"s, "\0a\0"s, ""},
	    {"CR, a command, NUL: still one CR", "", "\r\xff\xf1\0x"s, "\rx", ""},
	    {"CR NUL inside BINARY is two bytes", binary_on, "a\r\0b"s, "a\r\0b"s, "", true},
	    {"CR LF inside BINARY", binary_on, "\r\n", "\r\n", "", true},
	    {"a command between data bytes", "",
	     "a\xff\xf1"
	     "b\xff\xf6"
	     "c\xff\xf9"
	     "d"s,
	     "abcd", ""},
	    {"an unsupported request refused once", "",
	     cmd(DO, TTYPE) + "1" + cmd(DO, TTYPE) + "2" + cmd(DO, TTYPE), "12", cmd(WONT, TTYPE)},
	    {"an unsupported offer refused once", "",
	     cmd(WILL, LINEMODE) + cmd(WILL, LINEMODE) + cmd(WONT, LINEMODE) + cmd(WILL, LINEMODE),
	     "", cmd(DONT, LINEMODE)},
	    {"DONT and WONT for options that are off are not answered", "",
	     cmd(DONT, NAWS) + cmd(WONT, NAWS) + cmd(DONT, BINARY) + cmd(WONT, BINARY) +
	         cmd(DONT, ECHO_) + cmd(WONT, NEW_ENVIRON),
	     "", ""},
	    {"ECHO and SUPPRESS-GO-AHEAD on the door's side agreed once", "",
	     cmd(DO, ECHO_) + cmd(DO, SGA) + cmd(DO, ECHO_) + cmd(DO, SGA), "",
	     cmd(WILL, ECHO_) + cmd(WILL, SGA)},
	    {"ECHO on the client's side refused, SUPPRESS-GO-AHEAD agreed", "",
	     cmd(WILL, ECHO_) + cmd(WILL, SGA) + cmd(WILL, ECHO_) + cmd(WILL, SGA), "",
	     cmd(DONT, ECHO_) + cmd(DO, SGA)},
	    {"an agreed option ended by the client is confirmed once", cmd(DO, ECHO_),
	     cmd(DONT, ECHO_) + cmd(DONT, ECHO_), "", cmd(WONT, ECHO_)},
	    {"BINARY offered by the client agreed", "", cmd(WILL, BINARY) + "\xff\xff"s, "\xff",
	     cmd(DO, BINARY), true},
	    {"BINARY ended by the client confirmed, then CR NUL is NVT again", binary_on,
	     cmd(WONT, BINARY) + "\r\0"s, "\r", cmd(DONT, BINARY)},
	    {"a subnegotiation left open at the end of the input", "", "k\xff\xfa\x1f\x00\x50"s,
	     "k", ""},
	    {"an IAC at the very end of the input", "", "k\xff"s, "k", ""},
	    {"a long terminal type", "", "\xff\xfa\x18\x00"s + std::string(600, 'T') + "\xff\xf0y"s,
	     "y", ""},
	    // Past the size libtelnet keeps of a subnegotiation (16 KiB).
	    {"a subnegotiation longer than libtelnet keeps", "",
	     "a\xff\xfa\x18\x00"s + std::string(20000, 'T') + "\xff\xff\r\0\xff\xf0y"s, "ay", ""},
	    {"after an overlong subnegotiation, the next one and data", "",
	     "\xff\xfa\x18\x00"s + std::string(17000, 'T') + "\xff\xf0"s + NAWS_80x24 + "y" +
	         "\xff\xfa\x18\x00"s + std::string(17000, 'U') + "\xff\xf0z"s,
	     "yz", ""},
	};
	for (const auto &c : cases) {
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
