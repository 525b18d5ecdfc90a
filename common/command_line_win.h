// A Windows program's command line, built from an argument list for
// CreateProcessW (files_win.cpp): the programs that start others on Windows
// share it.
#ifndef COMMON_COMMAND_LINE_WIN_H
#define COMMON_COMMAND_LINE_WIN_H

#include <cstddef>

// The longest command line CreateProcessW takes, in wide characters.
constexpr size_t WIN_COMMAND_CAP = 32768;

struct WinCommandLine {
	wchar_t text[WIN_COMMAND_CAP];
	size_t length;
};

// Appends arg (text in the ANSI code page), after a space when c holds
// something already, quoted by the rules by which the Microsoft C runtime
// splits a command line, so that the program gets exactly arg: an argument
// without blanks or quotes goes as it is, any other in quotes. False when
// it does not fit or is no text in the code page.
bool append_argument(WinCommandLine *c, const char *arg);

#endif
