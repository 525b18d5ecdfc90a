// The platform-free part of the test harness: the programs' paths, whole-
// file reads and writes, and the record images. Directories and program
// runs are in harness_posix.cpp and harness_win.cpp.
#include "harness.h"

#include <cstdio>
#include <stdexcept>

namespace th
{

std::string turnwarden_exe()
{
	return TURNWARDEN_EXE;
}
std::string zentara_exe()
{
	return ZENTARA_EXE;
}
std::string standin_exe()
{
	return STANDIN_EXE;
}
std::string setup_exe()
{
	return SETUP_EXE;
}
bool sanitized()
{
	return ZENTARA_SANITIZED;
}

const char *const RACE_NAMES[12] = {"",
                                    "The Solar Federation",
                                    "The Lizards",
                                    "The Birdmen",
                                    "The Fascists",
                                    "The Privateers",
                                    "The Cyborgs",
                                    "The Crystals",
                                    "The Evil Empire",
                                    "The Robots",
                                    "The Rebelds",
                                    "The missing colonies of man"};

// Gathers the file in blocks of up to 64 KiB. NUL bytes survive because each append is given its
// length, and an empty file yields an empty string rather than an exception.
std::string read_file(const std::string &path)
{
	// Binary mode matters on Windows, where text mode would turn CR LF into LF and end at a Ctrl-Z
	// byte.
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		throw std::runtime_error("cannot read " + path);
	std::string s;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	fclose(f);
	return s;
}

void write_file(const std::string &path, const std::string &bytes)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		throw std::runtime_error("cannot write " + path);
	// The result of fclose counts too: buffered bytes may reach the disk only there, so a full
	// disk can show up as late as that.
	if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
		throw std::runtime_error("short write to " + path);
}

// Low byte first, whatever the host's byte order: 300 (0x012c) gives 2c 01. Bits above the lowest
// 16 are dropped.
std::string le16(int v)
{
	std::string s;
	s += (char)(v & 0xff);
	s += (char)((v >> 8) & 0xff);
	return s;
}

// Three single-byte fields and 500 zero bytes make 503 bytes.
std::string game_bytes(int min_players, int started, int max_lost_turns)
{
	std::string s;
	s += (char)min_players;
	s += (char)started;
	s += (char)max_lost_turns;
	s += std::string(500, '\0');
	return s;
}

// The image has a fixed size: 36 bytes of name, 3 single-byte fields, 3 two-byte counts and 500
// reserved bytes, 545 in all.
std::string slot_bytes(const Slot &sl)
{
	std::string name = sl.name;
	// For "Bob" the tail starts at offset 4. A name of 36 bytes or more fills the field and leaves
	// no room for the NUL.
	name += '\0';
	name += sl.name_tail;
	if (name.size() > 36)
		name.resize(36);
	name.resize(36, '\0');
	std::string s = name;
	s += (char)sl.autoplay;
	s += (char)sl.rst_taken;
	s += (char)sl.trn_this_turn;
	s += le16(sl.lost_turns) + le16(sl.trn_count) + le16(sl.rst_count);
	std::string reserved = sl.reserved;
	reserved.resize(500, '\0');
	return s + reserved;
}

std::string free_slot_bytes()
{
	return slot_bytes(Slot{});
}

std::string slots_bytes(const std::vector<Slot> &slots)
{
	std::string s;
	for (const auto &sl : slots)
		s += slot_bytes(sl);
	// Eleven slots come to 5995 bytes. A longer list is neither cut nor refused.
	for (size_t k = slots.size(); k < 11; k++)
		s += free_slot_bytes();
	return s;
}

std::string quit_bytes(const std::string &name, int race)
{
	std::string s = name;
	s.resize(36, '\0');
	s += (char)race;
	s += std::string(500, '\0');
	return s;
}

std::string show(const std::string &bytes)
{
	std::string s;
	char b[8];
	// Taken as unsigned, a byte such as 0xff prints as \xff; a signed char would be widened to a
	// negative int.
	for (unsigned char c : bytes) {
		// Backslashes are doubled so that a literal backslash followed by n differs from a line
		// feed in the output.
		if (c == '\\')
			s += "\\\\";
		else if (c >= 0x20 && c < 0x7f)
			s += (char)c;
		else if (c == '\n')
			s += "\\n";
		else if (c == '\r')
			s += "\\r";
		else {
			snprintf(b, sizeof b, "\\x%02x", c);
			s += b;
		}
	}
	return s;
}

} // namespace th
