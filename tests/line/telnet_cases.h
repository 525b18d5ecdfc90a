// The telnet filter's byte cases and the ways to cut them into reads,
// shared by the filter's own tests and its comparison with libtelnet.
#ifndef TESTS_LINE_TELNET_CASES_H
#define TESTS_LINE_TELNET_CASES_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace telnet_cases
{

using namespace std::string_literals;

const char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb';
const char BINARY = '\x00', ECHO_ = '\x01', SGA = '\x03', TTYPE = '\x18', NAWS = '\x1f',
           LINEMODE = '\x22', NEW_ENVIRON = '\x27';

inline std::string cmd(char verb, char option)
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
inline std::string show(const std::string &bytes)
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

// The ways to cut in into reads: whole, in two at each boundary, and one
// byte a read; each with a name for the failure message.
inline std::vector<std::pair<std::string, std::vector<std::string>>> cuts(const std::string &in)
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

// Client bytes, each with what the filter makes of them: the caller's data
// and the replies (after setup, decoded first to put the filter in the
// state the case needs).
inline std::vector<DecodeCase> decode_cases()
{
	const std::string binary_on = cmd(WILL, BINARY); // the client offers, the door agrees
	return {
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
	    // Past the longest subnegotiation the parser follows (16 KiB).
	    {"a subnegotiation longer than the parser follows", "",
	     "a\xff\xfa\x18\x00"s + std::string(20000, 'T') + "\xff\xff\r\0\xff\xf0y"s, "ay", ""},
	    // Interrupt Process is the caller's Ctrl-C outside BINARY, nothing in it.
	    {"IP outside BINARY is Ctrl-C", "", "\xff\xf4"s, "\x03", ""},
	    {"IP among data", "",
	     "ab\xff\xf4"
	     "cd\xff\xf4\xff\xf4"s,
	     "ab\x03"
	     "cd\x03\x03",
	     ""},
	    {"IP, AO and BRK: only IP is a key", "",
	     "\xff\xf5\xff\xf4\xff\xf3"
	     "x"s,
	     "\x03x", ""},
	    {"IAC IAC 244 is 0xFF and 0xF4, not IP", "",
	     "a\xff\xff\xf4"
	     "b"s,
	     "a\xff\xf4"
	     "b"s,
	     ""},
	    {"CR, IP, NUL: a bare CR, then Ctrl-C", "", "\r\xff\xf4\0x"s, "\r\x03x", ""},
	    {"IP inside BINARY is nothing", binary_on,
	     "a\xff\xf4"
	     "b\xff\xff\xf4"s,
	     "ab\xff\xf4"s, "", true},
	    {"BINARY ended by the client, then IP is Ctrl-C again", binary_on,
	     "\xff\xf4"s + cmd(WONT, BINARY) + "\xff\xf4"s, "\x03", cmd(DONT, BINARY)},
	    {"IP that ends a subnegotiation is Ctrl-C", "",
	     "\xff\xfa\x18\x00"
	     "A\xff\xf4"
	     "b"s,
	     "\x03"
	     "b",
	     ""},
	    {"IP in the tail of an overlong subnegotiation is no key", "",
	     "a\xff\xfa\x18\x00"s + std::string(17000, 'T') + "\xff\xf4\xff\xf0y"s, "ay", ""},
	    {"after an overlong subnegotiation, the next one and data", "",
	     "\xff\xfa\x18\x00"s + std::string(17000, 'T') + "\xff\xf0"s + NAWS_80x24 + "y" +
	         "\xff\xfa\x18\x00"s + std::string(17000, 'U') + "\xff\xf0z"s,
	     "yz", ""},
	};
}

} // namespace telnet_cases

#endif
