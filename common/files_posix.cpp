// POSIX side of the file helpers: the path join, block reads, atomic
// replacement through a temporary file and rename, whole-record appends,
// copies, moves, the game lock, what arrived in a directory and the
// monotonic clock.
#include "clock.h"
#include "files.h"
#include "temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// A temporary file is the destination's name with this suffix.
#define TEMP_SUFFIX ".tmpXXXXXX"
static_assert(sizeof TEMP_SUFFIX - 1 == TEMP_SUFFIX_SIZE, "the suffix has its stated size");

bool join_path(char *buf, size_t cap, const char *dir, const char *name)
{
	return format_text(buf, cap, "%s/%s", dir, name);
}

const char *base_name(const char *path)
{
	const char *sep = strrchr(path, '/');
	return sep ? sep + 1 : path;
}

bool program_user(char *buf, size_t cap)
{
	uid_t uid = geteuid();
	struct passwd entry, *found = nullptr;
	char space[4096];
	if (getpwuid_r(uid, &entry, space, sizeof space, &found) == 0 && found)
		return format_text(buf, cap, "%s", found->pw_name);
	return format_text(buf, cap, "%lu", (unsigned long)uid);
}

AccessAnswer may_access(const char *path, bool write, bool enter)
{
	int mode = enter ? X_OK : write ? W_OK : R_OK;
	int saved = errno;
	AccessAnswer answer = ACCESS_YES;
	if (faccessat(AT_FDCWD, path, mode, AT_EACCESS) != 0)
		answer = errno == EACCES || errno == EPERM || errno == EROFS ? ACCESS_NO
		                                                             : ACCESS_UNKNOWN;
	errno = saved;
	return answer;
}

static bool write_all(int fd, const void *data, size_t size, size_t *written)
{
	const char *p = (const char *)data;
	*written = 0;
	while (*written < size) {
		ssize_t n = write(fd, p + *written, size - *written);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = ENOSPC;
			return false;
		}
		*written += (size_t)n;
	}
	return true;
}

// Closes fd and keeps the errno of an earlier failure.
static void close_quietly(int fd)
{
	int e = errno;
	close(fd);
	errno = e;
}

// O_NONBLOCK: a named pipe in a file's place is not waited on (a read of it
// fails), and a regular file is read as ever.
long read_block_at(const char *path, size_t offset, void *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT || errno == ENOTDIR ? READ_MISSING : READ_FAILED;
	char *p = (char *)buf;
	size_t got = 0;
	while (got < size) {
		ssize_t n = pread(fd, p + got, size - got, (off_t)(offset + got));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			close_quietly(fd);
			return READ_FAILED;
		}
		if (n == 0)
			break;
		got += (size_t)n;
	}
	close(fd);
	return (long)got;
}

bool file_readable(const char *path)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat st;
	bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
	close(fd);
	return regular;
}

// Makes a rename in the directory of path durable, as far as the file
// system allows; errno is kept, since the rename itself has succeeded.
static void sync_parent(const char *path)
{
	char dir[PATH_CAP];
	const char *slash = strrchr(path, '/');
	size_t n = slash ? (size_t)(slash - path) : 0;
	if (slash && n == 0)
		n = 1; // a file in the root directory
	if (n >= sizeof dir)
		return;
	if (n == 0) {
		dir[0] = '.';
		n = 1;
	} else {
		memcpy(dir, path, n);
	}
	dir[n] = '\0';
	int e = errno;
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
	errno = e;
}

// Gives the new file fd what path has: its mode, and its owner and group
// where this process may set them (root may set both, an ordinary user
// only a group of his own; anything else stays the process's). A missing
// path gives the mode "wb" would create it with.
static bool take_attributes(int fd, const char *path)
{
	struct stat st;
	if (stat(path, &st) != 0) {
		mode_t mask = umask(0);
		umask(mask);
		return fchmod(fd, 0666 & ~mask) == 0;
	}
	if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno == EPERM)
		(void)!fchown(fd, (uid_t)-1, st.st_gid);
	// After the owner: a change of owner may clear the set-id bits.
	return fchmod(fd, st.st_mode & 07777) == 0;
}

bool temp_open(const char *path, TempFile *t)
{
	t->handle = -1;
	if (!format_text(t->path, sizeof t->path, "%s" TEMP_SUFFIX, path)) {
		errno = ENAMETOOLONG;
		return false;
	}
	int fd = mkostemp(t->path, O_CLOEXEC);
	if (fd < 0)
		return false;
	t->handle = fd;
	if (!take_attributes(fd, path)) {
		temp_drop(t);
		return false;
	}
	return true;
}

bool temp_write(TempFile *t, const void *data, size_t size)
{
	size_t written;
	return write_all((int)t->handle, data, size, &written);
}

void temp_drop(TempFile *t)
{
	int e = errno;
	if (t->handle >= 0)
		close((int)t->handle);
	t->handle = -1;
	unlink(t->path);
	errno = e;
}

bool temp_close(TempFile *t)
{
	if (fsync((int)t->handle) != 0) {
		temp_drop(t);
		return false;
	}
	int fd = (int)t->handle;
	t->handle = -1;
	if (close(fd) != 0) {
		temp_drop(t);
		return false;
	}
	return true;
}

PlaceResult temp_place(TempFile *t, const char *path, bool replace)
{
	int r;
	if (replace) {
		r = rename(t->path, path);
		if (r != 0)
			temp_drop(t);
	} else {
		// A new name for the whole file that fails when the name is taken: a
		// hard link, or where the file system has none, a rename that does
		// not replace.
		r = link(t->path, path);
		if (r != 0 && errno != EEXIST)
			r = renameat2(AT_FDCWD, t->path, AT_FDCWD, path, RENAME_NOREPLACE);
		temp_drop(t);
	}
	if (r != 0)
		return errno == EEXIST && !replace ? PLACE_TAKEN : PLACE_FAILED;
	// The new file is in place whatever the directory sync says.
	sync_parent(path);
	return PLACE_DONE;
}

bool append_record(const char *path, const void *data, size_t size)
{
	int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
		return false;
	size_t written;
	bool ok = write_all(fd, data, size, &written) && fsync(fd) == 0;
	// With O_APPEND the offset now stands just past this run's bytes.
	off_t end = lseek(fd, 0, SEEK_CUR);
	off_t start = end >= (off_t)written ? end - (off_t)written : 0;
	if (!ok) {
		int e = errno;
		if (written > 0 && end >= 0)
			(void)!ftruncate(fd, start);
		close(fd);
		errno = e;
		return false;
	}
	if (close(fd) != 0) {
		int e = errno;
		if (end >= 0)
			(void)!truncate(path, start);
		errno = e;
		return false;
	}
	return true;
}

bool cut_file(const char *path, long long size)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0) {
		if (errno == ENOENT && size == 0)
			return true;
		return false;
	}
	struct stat st;
	bool ok = fstat(fd, &st) == 0;
	if (ok && (!S_ISREG(st.st_mode) || (long long)st.st_size < size)) {
		errno = EINVAL;
		ok = false;
	}
	if (ok && (long long)st.st_size > size)
		ok = ftruncate(fd, (off_t)size) == 0 && fsync(fd) == 0;
	if (!ok) {
		close_quietly(fd);
		return false;
	}
	return close(fd) == 0;
}

bool remove_file(const char *path)
{
	if (unlink(path) != 0)
		return errno == ENOENT;
	sync_parent(path);
	return true;
}

// The letters mkostemp puts in place of the X's of TEMP_SUFFIX.
static bool temp_tag(const char *tag)
{
	size_t n = 0;
	for (; tag[n]; n++)
		if (!((tag[n] >= 'A' && tag[n] <= 'Z') || (tag[n] >= 'a' && tag[n] <= 'z') ||
		      (tag[n] >= '0' && tag[n] <= '9')))
			return false;
	return n == sizeof TEMP_SUFFIX - sizeof ".tmp";
}

// Whether entry is the temporary file of a save of one of names.
static bool temp_name_of(const char *entry, const char *const names[], int count)
{
	for (int i = 0; i < count; i++) {
		size_t n = strlen(names[i]);
		if (strncmp(entry, names[i], n) == 0 && strncmp(entry + n, ".tmp", 4) == 0 &&
		    temp_tag(entry + n + 4))
			return true;
	}
	return false;
}

int remove_temp_leftovers(const char *dir, const char *const names[], int count,
                          int older_than_seconds, char *first, size_t cap)
{
	first[0] = '\0';
	DIR *d = opendir(dir);
	if (!d)
		return 0;
	int at = dirfd(d), removed = 0;
	time_t limit = time(nullptr) - older_than_seconds;
	while (struct dirent *e = readdir(d)) {
		struct stat st;
		if (!temp_name_of(e->d_name, names, count) ||
		    fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
		    st.st_uid != geteuid() || st.st_mtime > limit)
			continue;
		if (unlinkat(at, e->d_name, 0) != 0)
			continue;
		if (removed++ == 0)
			printable_name(first, cap, e->d_name);
	}
	if (removed > 0)
		fsync(at);
	closedir(d);
	return removed;
}

MoveResult move_file(const char *src, const char *dst)
{
	struct stat a, b;
	if (stat(src, &a) == 0 && stat(dst, &b) == 0 && a.st_dev == b.st_dev &&
	    a.st_ino == b.st_ino)
		return MOVE_IN_PLACE;
	if (rename(src, dst) == 0) {
		sync_parent(dst);
		return MOVE_DONE;
	}
	if (errno != EXDEV || !copy_file(src, dst))
		return MOVE_FAILED;
	unlink(src);
	return MOVE_DONE;
}

// ---- files held open ----

static OpenResult open_held(const char *path, int flags, bool regular_only, HeldFile *file)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
	if (fd < 0) {
		if (errno == ENOENT || errno == ENOTDIR)
			return OPEN_MISSING;
		return errno == ELOOP ? OPEN_NOT_REGULAR : OPEN_FAILED;
	}
	struct stat st;
	if (fstat(fd, &st) != 0) {
		close_quietly(fd);
		return OPEN_FAILED;
	}
	if (regular_only && !S_ISREG(st.st_mode)) {
		close(fd);
		errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
		return OPEN_NOT_REGULAR;
	}
	file->handle = fd;
	return OPEN_DONE;
}

OpenResult open_file(const char *path, HeldFile *file)
{
	return open_held(path, 0, false, file);
}

OpenResult open_regular(const char *path, HeldFile *file)
{
	return open_held(path, O_NOFOLLOW, true, file);
}

long read_held(const HeldFile *file, void *buf, size_t size)
{
	char *p = (char *)buf;
	size_t got = 0;
	while (got < size) {
		ssize_t n = read((int)file->handle, p + got, size - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return READ_FAILED;
		if (n == 0)
			break;
		got += (size_t)n;
	}
	return (long)got;
}

long read_held_at(const HeldFile *file, size_t offset, void *buf, size_t size)
{
	if (lseek((int)file->handle, (off_t)offset, SEEK_SET) < 0)
		return READ_FAILED;
	return read_held(file, buf, size);
}

void close_held(HeldFile *file)
{
	if (file->handle == FILE_HANDLE_NONE)
		return;
	close_quietly((int)file->handle);
	file->handle = FILE_HANDLE_NONE;
}

static bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

MoveResult move_held(const HeldFile *file, const char *src, const char *dst)
{
	int fd = (int)file->handle;
	struct stat held, at;
	if (fstat(fd, &held) != 0)
		return MOVE_FAILED;
	if (lstat(dst, &at) == 0 && same_file(held, at))
		return MOVE_IN_PLACE;
	if (rename(src, dst) == 0) {
		sync_parent(dst);
		// Another file put in src's place after the check came along: the
		// held file's own bytes replace it.
		if (lstat(dst, &at) == 0 && same_file(held, at))
			return MOVE_DONE;
		if (copy_held_to(file, dst))
			return MOVE_DONE;
		int e = errno;
		unlink(dst);
		errno = e;
		return MOVE_FAILED;
	}
	if (errno != EXDEV || !copy_held_to(file, dst))
		return MOVE_FAILED;
	// Only the file that was copied leaves the source directory.
	if (lstat(src, &at) == 0 && same_file(held, at))
		unlink(src);
	return MOVE_DONE;
}

// ---- the game lock ----

// Another process's lock shows as EAGAIN or EACCES; wait in short steps.
constexpr long LOCK_STEP_MS = 20;

static bool lock_once(int fd, bool *busy)
{
	struct flock fl;
	memset(&fl, 0, sizeof fl);
	fl.l_type = F_WRLCK;
	fl.l_whence = SEEK_SET;
	if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
		return true;
	*busy = errno == EAGAIN || errno == EACCES;
	return false;
}

// The permission bits of the directory that holds path, or -1.
static long dir_mode(const char *path)
{
	char dir[PATH_CAP];
	const char *slash = strrchr(path, '/');
	if (!slash)
		return format_text(dir, sizeof dir, ".") ? 0 : -1;
	size_t n = slash == path ? 1 : (size_t)(slash - path);
	if (n >= sizeof dir)
		return -1;
	memcpy(dir, path, n);
	dir[n] = '\0';
	struct stat st;
	return stat(dir, &st) == 0 ? (long)(st.st_mode & 0777) : -1;
}

// Opens the lock file for writing (a write lock needs it), creating it
// when missing. A new lock file is writable by whoever may write the
// directory, so that every program of the game, run by any user of its
// group, can lock it. Never through a symbolic link.
static int open_lock_file(const char *path)
{
	for (;;) {
		int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
		if (fd >= 0 || errno != ENOENT)
			return fd;
		fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd >= 0) {
			long mode = dir_mode(path);
			mode_t mask = umask(0);
			umask(mask);
			if (fchmod(fd, mode >= 0 ? (mode_t)mode & 0666 : 0666 & ~mask) != 0) {
				close_quietly(fd);
				return -1;
			}
			return fd;
		}
		if (errno != EEXIST)
			return -1;
	}
}

long long clock_ms()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

LockResult take_lock(const char *path, int wait_ms, FileLock *lock)
{
	int fd = open_lock_file(path);
	if (fd < 0)
		return LOCK_FAILED;
	struct stat st;
	if (fstat(fd, &st) != 0) {
		close_quietly(fd);
		return LOCK_FAILED;
	}
	if (!S_ISREG(st.st_mode)) {
		close(fd);
		errno = EINVAL; // a lock file is a plain file
		return LOCK_FAILED;
	}
	long long start = clock_ms();
	for (;;) {
		bool busy = false;
		if (lock_once(fd, &busy)) {
			lock->handle = fd;
			return LOCK_TAKEN;
		}
		if (!busy) {
			close_quietly(fd);
			return LOCK_FAILED;
		}
		long left = (long)(wait_ms - (clock_ms() - start));
		if (left <= 0) {
			close(fd);
			errno = EAGAIN;
			return LOCK_BUSY;
		}
		long step = left < LOCK_STEP_MS ? left : LOCK_STEP_MS;
		struct timespec pause = {0, step * 1000000};
		nanosleep(&pause, nullptr);
	}
}

void release_lock(FileLock *lock)
{
	if (lock->handle == FILE_LOCK_NONE)
		return;
	// Closing the description releases its lock; unlocking first makes sure
	// of it even when the close reports a failure.
	struct flock fl;
	memset(&fl, 0, sizeof fl);
	fl.l_type = F_UNLCK;
	fl.l_whence = SEEK_SET;
	int e = errno;
	fcntl((int)lock->handle, F_OFD_SETLK, &fl);
	close((int)lock->handle);
	errno = e;
	lock->handle = FILE_LOCK_NONE;
}

// ---- what arrives in a directory ----

bool list_arrivals(const char *dir, const char *expected, Arrivals *found)
{
	memset(found, 0, sizeof *found);
	DIR *d = opendir(dir);
	if (!d)
		return false;
	int fd = dirfd(d);
	while (struct dirent *e = readdir(d)) {
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
			continue;
		struct stat st;
		bool regular =
		    fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
		if (regular && strcasecmp(e->d_name, expected) == 0 &&
		    strlen(e->d_name) < sizeof found->match) {
			if (found->matches++ == 0) {
				memcpy(found->match, e->d_name, strlen(e->d_name) + 1);
				found->match_size = (long long)st.st_size;
			}
		} else if (found->others++ == 0) {
			printable_name(found->other, sizeof found->other, e->d_name);
		}
	}
	closedir(d);
	return true;
}

bool is_separator(char c)
{
	return c == '/';
}

const char ABSOLUTE_FORM[] = "one that begins with /";

bool absolute_path(const char *path)
{
	return path[0] == '/';
}

bool remove_directory(const char *path)
{
	return rmdir(path) == 0;
}

bool make_directory(const char *path)
{
	return mkdir(path, 0777) == 0;
}

PathKind path_kind(const char *path, bool follow)
{
	struct stat st;
	if ((follow ? stat(path, &st) : lstat(path, &st)) != 0)
		return errno == ENOENT ? PATH_IS_MISSING : PATH_IS_UNKNOWN;
	if (S_ISDIR(st.st_mode))
		return PATH_IS_DIR;
	return S_ISREG(st.st_mode) ? PATH_IS_FILE : PATH_IS_OTHER;
}

bool local_now(struct tm *out)
{
	time_t now = time(nullptr);
	return localtime_r(&now, out) != nullptr;
}

void plain_mode(const char *path)
{
	struct stat st;
	if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
		return;
	mode_t mask = umask(0);
	umask(mask);
	chmod(path, 0666 & ~mask);
}

long long file_size(const char *path)
{
	struct stat st;
	if (stat(path, &st) != 0)
		return -1;
	if (!S_ISREG(st.st_mode)) {
		errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
		return -1;
	}
	return (long long)st.st_size;
}

void binary_streams() {}
