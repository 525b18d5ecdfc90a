// Drop files built line by line from the formats, as each BBS package
// writes them: which name goes on which line, which lines it leaves blank
// or out, its line ends and the case of its file names.
#ifndef TESTS_DROPFILES_DROP_SAMPLES_H
#define TESTS_DROPFILES_DROP_SAMPLES_H

#include <string>
#include <vector>

namespace drops
{

inline std::string join(const std::vector<std::string> &lines, const std::string &eol)
{
	std::string s;
	for (const auto &l : lines)
		s += l + eol;
	return s;
}

// The DOOR32.SYS lines: comm type, handle, BBS software, real name,
// alias, minutes (or whatever the BBS puts on line 9), emulation, node.
inline std::vector<std::string> door32(const std::string &comm, const std::string &handle,
                                       const std::string &bbs, const std::string &real,
                                       const std::string &alias, const std::string &time,
                                       const std::string &emulation, const std::string &node)
{
	return {comm, handle, "38400", bbs, "17", real, alias, "100", time, emulation, node};
}

// A 52-line DOOR.SYS: line 4 the node, 10 the user's name, 18 and 19 the
// time left, 20 the graphics mode, 36 the alias.
inline std::vector<std::string> door_sys(const std::string &com, const std::string &node,
                                         const std::string &name, const std::string &seconds,
                                         const std::string &minutes, const std::string &graphics,
                                         const std::string &alias)
{
	std::vector<std::string> l = {
	    com,        "38400", "8",        node,       "38400",      "Y",         "Y",
	    "Y",        "Y",     name,       "Town",     "555-0100",   "555-0100",  "X",
	    "100",      "12",    "12/24/26", seconds,    minutes,      graphics,    "24",
	    "N",        "1,2,3", "1",        "01/01/99", "17",         "Z",         "0",
	    "0",        "0",     "9999",     "01/01/70", "C:\\MAIN\\", "C:\\GEN\\", "The Sysop",
	    alias,      "00:00", "Y",        "N",        "Y",          "7",         "0",
	    "12/24/26", "09:00", "08:00",    "999",      "0",          "0",         "0",
	    "None",     "0",     "0"};
	return l;
}

// DORINFOn.DEF: 13 lines (12 without the last).
inline std::vector<std::string> dorinfo(const std::string &first, const std::string &last,
                                        const std::string &graphics, const std::string &minutes,
                                        bool thirteen = true)
{
	std::vector<std::string> l = {"THE BOARD", "THE",  "SYSOP", "COM1", "38400 BAUD,N,8,1",
	                              "0",         first,  last,    "TOWN", graphics,
	                              "30",        minutes};
	if (thirteen)
		l.push_back("-1");
	return l;
}

// Splits a name at its first blank, as the BBSes write DORINFO.
inline std::string first_word(const std::string &name)
{
	return name.substr(0, name.find(' '));
}
inline std::string after_first_word(const std::string &name)
{
	size_t at = name.find(' ');
	return at == std::string::npos ? "" : name.substr(at + 1);
}
inline std::string upper(std::string s)
{
	for (char &c : s)
		if (c >= 'a' && c <= 'z')
			c = (char)(c - 'a' + 'A');
	return s;
}

} // namespace drops

#endif
