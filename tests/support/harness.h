// Test harness: temporary directories, whole-file reads and writes, running
// the real executables with input on stdin, and record images built byte by
// byte (independently of the records component under test).
#ifndef TESTS_SUPPORT_HARNESS_H
#define TESTS_SUPPORT_HARNESS_H

#include <map>
#include <string>
#include <vector>

namespace th
{

// Paths of the built programs (set by CMake).
std::string turnwarden_exe();
std::string zentara_exe();
std::string standin_exe(); // the stand-in game package, see tests/standin/
std::string setup_exe();   // zentara-setup
// True when the programs are built with sanitizers, whose runtime makes
// file calls of its own.
bool sanitized();

struct TempDir {
	std::string path;
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	std::string operator/(const std::string &name) const
	{
		return path + "/" + name;
	}
};

bool exists(const std::string &path);
bool is_dir(const std::string &path); // a directory, or a link to one
// Removes the file path (not a directory); false when it cannot.
bool remove_file(const std::string &path);
// The absolute name of p, links resolved (p itself when it cannot be had),
// spelt as the platform's own calls give a working directory.
std::string real_path(const std::string &p);
// The separator that the programs put between a directory and a name.
char separator();
// False where the platform has no shell scripts, execute bits, signals or
// owners of files: the tests of those are for POSIX alone.
bool posix();

// Everything below a directory: each entry's kind and bytes (on POSIX its
// mode too; a symbolic link: its target), by path relative to the top.
using Tree = std::map<std::string, std::string>;
Tree tree(const std::string &top);
std::string read_file(const std::string &path); // throws when missing
void write_file(const std::string &path, const std::string &bytes);
void make_dir(const std::string &path);
// Puts the stand-in CPLAYER.EXE, REF.EXE and HOST.EXE (and make-turn) into dir.
void install_standin(const std::string &dir);
// Puts the stand-in at path, under that name.
void place_standin(const std::string &path);

struct Run {
	int status = -1; // exit status, or 128 + signal number
	std::string out;
	std::string err;
};

// Runs argv[0] with the given arguments in cwd (empty: the current one),
// feeding input on stdin and then closing it. env entries "NAME=value" are
// added to the environment. A run over timeout_s seconds is killed.
Run run(const std::vector<std::string> &argv, const std::string &cwd = "",
        const std::string &input = "", const std::vector<std::string> &env = {},
        int timeout_s = 30);

// In a child after fork (POSIX): changes into cwd (empty: stays), adds the
// env entries and execs argv; 126 or 127 is its exit status when it cannot.
[[noreturn]] void exec_child(const std::vector<std::string> &argv, const std::string &cwd,
                             const std::vector<std::string> &env);

// The names of races 1 to 11 (0 is no race), as the door shows them.
extern const char *const RACE_NAMES[12];

// Record images.
std::string game_bytes(int min_players, int started, int max_lost_turns);
struct Slot {
	std::string name = "No player yet";
	int autoplay = 1, rst_taken = 0, trn_this_turn = 0;
	int lost_turns = 0, trn_count = 0, rst_count = 0;
	std::string name_tail; // bytes placed right behind the name's NUL
	std::string reserved;  // the first bytes of the reserved tail
};
std::string slot_bytes(const Slot &s);
std::string free_slot_bytes();                           // exactly as a new player.dat holds it
std::string slots_bytes(const std::vector<Slot> &slots); // padded to 11 free slots
std::string quit_bytes(const std::string &name, int race);
std::string le16(int v);

// Hex dump of differences, for readable failures of byte comparisons.
std::string show(const std::string &bytes);

} // namespace th

#endif
