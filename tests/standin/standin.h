// The stand-in game package's parts that differ by platform
// (standin_posix.cpp, standin_win.cpp), and the file helpers they share.
#ifndef TESTS_STANDIN_STANDIN_H
#define TESTS_STANDIN_STANDIN_H

#include <string>

std::string slurp(const std::string &path, bool *ok);
bool spill(const std::string &path, const std::string &bytes);

// The launcher: runs the ./NAME (or .\NAME) among its arguments.
int launch(int argc, char *argv[]);
// STANDIN_AWAIT: waits for a stop request and records it.
int await_signal(const std::string &me);
// Ends the program as a stop request ends it.
[[noreturn]] void end_as_stopped();

#endif
