// Pieces shared by the fuzz targets: splitting one input into files, a
// private sandbox directory that every run starts from empty, file helpers
// for the checks after a run, and the check that ends the process.
#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fz
{

// Fields of an input are separated by these two bytes. A missing field is
// empty; bytes after the last expected field belong to the last one.
extern const std::string SEPARATOR;
std::vector<std::string> split_input(const uint8_t *data, size_t size, size_t fields);
std::string join_fields(const std::vector<std::string> &fields);

// Creates the sandbox once and makes it the working directory, so that
// every relative path the programs build lands inside it. Its place is
// $ZENTARA_FUZZ_TMP, else /dev/shm, else $TMPDIR or /tmp. Rewrites the
// target's arguments so that relative paths in them still hold.
void enter_sandbox(int *argc, char ***argv);
// Removes everything inside the sandbox, then creates dirs (relative).
void reset_sandbox(const std::vector<std::string> &dirs);
// Creates a relative directory and its parents; false when it cannot.
bool make_dirs(const std::string &dir);

bool write_file(const std::string &path, const std::string &bytes);
// False when path cannot be read (missing, or not a regular file).
bool read_file(const std::string &path, std::string *bytes);
// Leftover temporary files (regular files named NAME.tmpXXXXXX) anywhere
// in the sandbox.
std::vector<std::string> temp_files();

// ".." cannot appear in a path afterwards: the second dot becomes '_'.
void defuse_dot_dot(std::string *bytes, size_t from, size_t to);

// A broken invariant: prints what and aborts, which libFuzzer reports as a
// crash with the input that caused it.
[[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void check(bool ok, const char *what)
{
	if (!ok)
		fail("%s", what);
}

// Record images.
constexpr size_t GAME_SIZE = 503;
constexpr size_t SLOT_SIZE = 545;
constexpr size_t SLOTS_SIZE = 11 * SLOT_SIZE;
constexpr size_t QUIT_SIZE = 537;
constexpr size_t NAME_FIELD = 36;

// bytes cut or padded with zeros to size: what a program reads from it.
std::string as_read(const std::string &bytes, size_t size);
// Eleven free slots as a new player.dat holds them.
std::string fresh_slots();
// Slot k (1 to 11) of a player.dat image, and its parts.
std::string slot_of(const std::string &slots, int k);
std::string name_of(const std::string &slot); // up to the NUL, at most 36 bytes
bool is_free(const std::string &slot);
int i16_at(const std::string &rec, size_t offset);

} // namespace fz

#endif
