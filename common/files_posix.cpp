// POSIX side of the file helpers: the path join, block reads, atomic
// replacement through a temporary file and rename, whole-record appends,
// copies, moves and the game lock.
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// A temporary file is the destination's name with this suffix.
#define TEMP_SUFFIX ".tmpXXXXXX"
static_assert(sizeof TEMP_SUFFIX - 1 == TEMP_SUFFIX_SIZE, "the suffix has its stated size");

constexpr size_t COPY_BLOCK = 65536;

bool join_path(char *buf, size_t cap, const char *dir, const char *name)
{
	return format_text(buf, cap, "%s/%s", dir, name);
}

const char *base_name(const char *path)
{
	const char *sep = strrchr(path, '/');
	return sep ? sep + 1 : path;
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

long read_block_at(const char *path, size_t offset, void *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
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

// The mode a file gets when "wb" creates it, or the mode it has already.
static mode_t file_mode(const char *path)
{
	struct stat st;
	if (stat(path, &st) == 0)
		return st.st_mode & 07777;
	mode_t mask = umask(0);
	umask(mask);
	return 0666 & ~mask;
}

// Opens a new temporary file next to path; its name goes to tmp.
static int open_temp(const char *path, char *tmp, size_t cap)
{
	if (!format_text(tmp, cap, "%s" TEMP_SUFFIX, path)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	int fd = mkostemp(tmp, O_CLOEXEC);
	if (fd < 0)
		return -1;
	if (fchmod(fd, file_mode(path)) != 0) {
		close_quietly(fd);
		unlink(tmp);
		return -1;
	}
	return fd;
}

// Syncs and closes fd, then renames tmp over path. On failure tmp is gone.
static bool commit_temp(int fd, const char *tmp, const char *path)
{
	if (fsync(fd) != 0) {
		close_quietly(fd);
		unlink(tmp);
		return false;
	}
	if (close(fd) != 0 || rename(tmp, path) != 0) {
		int e = errno;
		unlink(tmp);
		errno = e;
		return false;
	}
	// The new file is in place whatever the directory sync says.
	sync_parent(path);
	return true;
}

bool replace_file(const char *path, const void *data, size_t size)
{
	char tmp[PATH_CAP];
	int fd = open_temp(path, tmp, sizeof tmp);
	if (fd < 0)
		return false;
	size_t written;
	if (!write_all(fd, data, size, &written)) {
		close_quietly(fd);
		unlink(tmp);
		return false;
	}
	return commit_temp(fd, tmp, path);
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

bool copy_file(const char *src, const char *dst)
{
	int in = open(src, O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return false;
	char tmp[PATH_CAP];
	int out = open_temp(dst, tmp, sizeof tmp);
	if (out < 0) {
		close_quietly(in);
		return false;
	}
	static char block[COPY_BLOCK];
	for (;;) {
		ssize_t n = read(in, block, sizeof block);
		if (n < 0 && errno == EINTR)
			continue;
		size_t written;
		if (n < 0 || (n > 0 && !write_all(out, block, (size_t)n, &written))) {
			close_quietly(in);
			close_quietly(out);
			unlink(tmp);
			return false;
		}
		if (n == 0)
			break;
	}
	close(in);
	return commit_temp(out, tmp, dst);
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

LockResult take_lock(const char *path, int wait_ms, FileLock *lock)
{
	int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
		return LOCK_FAILED;
	long waited = 0;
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
		if (waited >= wait_ms) {
			close(fd);
			return LOCK_BUSY;
		}
		struct timespec step = {0, LOCK_STEP_MS * 1000000};
		nanosleep(&step, nullptr);
		waited += LOCK_STEP_MS;
	}
}

void release_lock(FileLock *lock)
{
	if (lock->handle == FILE_LOCK_NONE)
		return;
	close((int)lock->handle); // closing the description releases its lock
	lock->handle = FILE_LOCK_NONE;
}
