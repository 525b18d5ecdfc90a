// File helpers of the records component: checked formatting into buffers,
// the path join, block reads, whole-file replacement, whole-record appends
// and file moves. None of them keeps a file open after it returns, and every
// descriptor they open is closed on exec.
#ifndef COMMON_FILES_H
#define COMMON_FILES_H

#include <cstdarg>
#include <cstddef>
#include <ctime>

// Room for any path this system builds; a longer one is refused.
constexpr size_t PATH_CAP = 4096;

// A printf-like function's format check, by the rules of the C runtime's
// printf the programs use: on Windows mingw-w64's own (C99, %zu and %lld
// included; the build asks for it with __USE_MINGW_ANSI_STDIO).
#if defined(__MINGW32__)
#define PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#endif

// Formats into buf. Returns false, leaving buf empty, when the text does
// not fit in cap bytes with its NUL (or the format fails): never cuts.
bool format_text(char *buf, size_t cap, const char *fmt, ...) PRINTF_LIKE(3, 4);

bool vformat_text(char *buf, size_t cap, const char *fmt, va_list ap);

// name with its control bytes as '?', cut to cap with "..." when it does
// not fit: a name from outside, shown in a message or log line.
void printable_name(char *out, size_t cap, const char *name);

// dir, the platform's separator, name. Same contract as format_text.
bool join_path(char *buf, size_t cap, const char *dir, const char *name);
// The last component of path: what follows its last separator.
const char *base_name(const char *path);

// Reads up to size bytes from the start of path into buf, in one block.
// Bytes past the end of a short file are left as they were. Returns the
// number of bytes read, READ_MISSING when the file does not exist, or
// READ_FAILED when it exists but cannot be opened or read.
constexpr long READ_MISSING = -1;
constexpr long READ_FAILED = -2;
long read_block(const char *path, void *buf, size_t size);
// The same from byte offset on.
long read_block_at(const char *path, size_t offset, void *buf, size_t size);

// The NUL-terminated text that starts at byte offset of the first limit
// bytes of path, copied into out (cap bytes). Returns the READ_ results of
// read_block, or READ_TOO_LONG when the text does not fit out or has no
// NUL before limit (a text that a short file ends is complete).
constexpr long READ_TOO_LONG = -3;
long read_text_at(const char *path, size_t offset, size_t limit, char *out, size_t cap);

// True when path is a regular file that can be opened for reading.
bool file_readable(const char *path);

// Characters that the name of a temporary file adds to the name it stands
// in for.
constexpr size_t TEMP_SUFFIX_SIZE = 10;

// Replaces path whole with size bytes: a temporary file in the same
// directory, written, synced and renamed over path. The new file keeps the
// old one's mode, and its owner and group as far as this process may set
// them. On failure path keeps its old content (or stays missing) and errno
// tells why.
bool replace_file(const char *path, const void *data, size_t size);

// Creates path whole with size bytes, as replace_file does, but never in
// the place of a file that exists: CREATE_EXISTS then, and path keeps what
// it holds. CREATE_FAILED: errno tells why.
enum CreateResult { CREATE_DONE, CREATE_EXISTS, CREATE_FAILED };
CreateResult create_file(const char *path, const void *data, size_t size);

// Appends one whole record of size bytes to path, creating it when missing.
// A write, sync or close that fails cuts the file back to its old length;
// false then means that nothing was appended.
bool append_record(const char *path, const void *data, size_t size);

// Cuts the regular file at path back to size bytes and makes that
// durable. A file shorter than size is left as it is and refused (EINVAL):
// a cut never adds bytes. A missing file with size 0 is done already.
bool cut_file(const char *path, long long size);

// Removes path and makes its removal durable; a missing path is removed
// already. False with errno set.
bool remove_file(const char *path);

// Removes from dir the temporary files that saves of the files named in
// names (count of them) left behind when they were killed: only regular
// files (never a link) named as this platform names a save's temporary
// file, owned by this process's user where the platform keeps owners, and
// last written more than older_than_seconds ago. Returns how many went,
// the first of them named in first (room for cap bytes, cut with "...").
int remove_temp_leftovers(const char *dir, const char *const names[], int count,
                          int older_than_seconds, char *first, size_t cap);

// Copies src to dst through a synced temporary file next to dst.
bool copy_file(const char *src, const char *dst);

// Moves src to dst, replacing dst. Across file systems the file is copied
// and only then removed at the source. MOVE_IN_PLACE: src and dst are the
// same file, which stays. MOVE_FAILED: errno tells why; src is untouched.
enum MoveResult { MOVE_DONE, MOVE_IN_PLACE, MOVE_FAILED };
MoveResult move_file(const char *src, const char *dst);

// The size of the regular file at path; -1 when there is none (errno
// tells why, EISDIR or EINVAL for another kind of file).
long long file_size(const char *path);

// Gives a received regular file the mode that a file made under this
// process's umask gets (the sender's mode is not taken, nor an execute
// or set-id bit).
void plain_mode(const char *path);

// True for a separator of the platform's paths: '/', and '\\' on Windows.
bool is_separator(char c);
// True when path is absolute: it begins with '/' on POSIX, with a drive
// and a separator ("C:\\") or two separators ("\\\\server\\share") on
// Windows. ABSOLUTE_FORM says so in words, for a message.
bool absolute_path(const char *path);
extern const char ABSOLUTE_FORM[];
// Makes one directory at path, with the permissions a new directory gets.
// False with errno set; EEXIST when something is there already.
bool make_directory(const char *path);
// Removes the empty directory at path; false with errno set.
bool remove_directory(const char *path);
// What is at path; a symbolic link (a reparse point on Windows) in the last
// component is followed only when follow says so. PATH_IS_UNKNOWN: errno
// tells why it cannot be looked at.
enum PathKind { PATH_IS_MISSING, PATH_IS_DIR, PATH_IS_FILE, PATH_IS_OTHER, PATH_IS_UNKNOWN };
PathKind path_kind(const char *path, bool follow);
// The local time of the clock now; false when it cannot be read.
bool local_now(struct tm *out);

// What arrived in a directory, told against the expected name.
struct Arrivals {
	int matches;          // regular files named as expected, ignoring case
	char match[256];      // the first of them, as it is named
	int others;           // every other entry
	char other[256];      // the first of them, control bytes as '?'
	long long match_size; // bytes in match
};

// Lists dir into *found. False with errno set when it cannot be read.
bool list_arrivals(const char *dir, const char *expected, Arrivals *found);

// A file held open for reading. open_file opens any file; open_regular
// only a regular file reached without following a symbolic link in the
// last component (OPEN_NOT_REGULAR for a link, a directory, a device...).
// OPEN_MISSING: no such file. OPEN_FAILED: errno tells why.
constexpr long FILE_HANDLE_NONE = -1;
struct HeldFile {
	long handle = FILE_HANDLE_NONE;
};
enum OpenResult { OPEN_DONE, OPEN_MISSING, OPEN_NOT_REGULAR, OPEN_FAILED };
OpenResult open_file(const char *path, HeldFile *file);
OpenResult open_regular(const char *path, HeldFile *file);
// Reads up to size bytes from where the last read ended (read_held) or
// from offset (read_held_at); less only at the end of the file. Returns
// the count or READ_FAILED.
long read_held(const HeldFile *file, void *buf, size_t size);
long read_held_at(const HeldFile *file, size_t offset, void *buf, size_t size);
// Moves the held file, which was opened as src, to dst: exactly that file
// reaches dst, even when src names another file by now (the held file's
// bytes are then copied). Across file systems the held file is copied and
// src removed when it still names it. Results as move_file.
MoveResult move_held(const HeldFile *file, const char *src, const char *dst);
// Reads the whole file from where the last read ended into buf: the count,
// READ_FAILED, or READ_TOO_LONG when it holds more than size bytes.
long read_held_whole(const HeldFile *file, void *buf, size_t size);
// Closes the file, errno kept; a HeldFile that holds nothing is left.
void close_held(HeldFile *file);

// The game lock: one exclusive advisory lock on a lock file, held through
// an open file description (POSIX fcntl F_OFD_SETLK; LockFileEx on Windows)
// so that it ends with its holder, whatever way the holder ends, and
// processes of both platforms on one file see each other's lock.
// A FileLock that holds nothing has handle FILE_LOCK_NONE.
constexpr long FILE_LOCK_NONE = -1;
struct FileLock {
	long handle = FILE_LOCK_NONE;
};
enum LockResult { LOCK_TAKEN, LOCK_BUSY, LOCK_FAILED };
// Takes the lock on path, creating the file when missing, waiting up to
// wait_ms milliseconds (0: one try) while another holds it. LOCK_BUSY: still
// held by another after the wait. LOCK_FAILED: errno tells why. A new lock
// file may be written by all who may write its directory. The lock is one
// per open description: a second take_lock in the same process on the
// same file finds it busy.
LockResult take_lock(const char *path, int wait_ms, FileLock *lock);
// Releases a lock taken by take_lock; a FileLock that holds nothing is left.
void release_lock(FileLock *lock);

// Why an operation on path failed with error (an errno value), as a
// message shows it: the system's reason and, when the system refused
// permission, what refused whom: the directory that holds path when it is
// the cause, else path itself, and the user this program runs as. write:
// the operation makes, replaces or changes path. When that does not fit
// cap bytes, the system's reason alone; false when not even that fits.
bool describe_failure(char *buf, size_t cap, const char *path, bool write, int error);

// The name of the user this program runs as (its effective user), or its
// number when it has no name. Same contract as format_text.
bool program_user(char *buf, size_t cap);

// Whether this program, as the user it runs as, may read (write false) or
// write (write true) path, or enter it (enter true, for a directory):
// ACCESS_UNKNOWN where the platform cannot tell without trying.
enum AccessAnswer { ACCESS_YES, ACCESS_NO, ACCESS_UNKNOWN };
AccessAnswer may_access(const char *path, bool write, bool enter);

// Called first thing in main: the standard input, output and error carry
// bytes as they are, and so does every file the C runtime opens from then
// on, "b" or not. The Windows C runtime would otherwise write each "\n" as
// "\r\n" (and drop "\r" and stop at Ctrl-Z on reading), so that the same
// run printed other bytes than on POSIX, where there is nothing to do.
void binary_streams();

#endif
