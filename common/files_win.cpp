// Windows side of the file helpers: the path join, block reads, atomic
// replacement and creation through a temporary file, whole-record appends,
// copies, moves, files held open and the game lock.
//
// Paths are 8-bit text in the ANSI code page, the encoding in which the C
// runtime hands main() its arguments and in which fopen() names files, so
// a path means here what it means to every other part of the program. Each
// is converted to UTF-16 for the W calls; text that the code page cannot
// map is refused (ENOENT), never guessed.
#include "clock.h"
#include "command_line_win.h"
#include "error_text_win.h"
#include "files.h"
#include "temp_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// A temporary file is the destination's name, ".tmp" and six hex digits.
#define TEMP_FORMAT "%s.tmp%06x"
constexpr size_t TEMP_TAG_DIGITS = 6;
static_assert(sizeof ".tmp" - 1 + TEMP_TAG_DIGITS == TEMP_SUFFIX_SIZE,
              "the suffix has its stated size");

constexpr size_t COPY_BLOCK = 65536;
constexpr int TEMP_TRIES = 100;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool join_path(char *buf, size_t cap, const char *dir, const char *name)
{
	return format_text(buf, cap, "%s\\%s", dir, name);
}

// Windows takes both separators, and a drive letter ends a component too.
const char *base_name(const char *path)
{
	const char *last = path;
	for (const char *p = path; *p; p++)
		if (*p == '\\' || *p == '/' || (*p == ':' && p == path + 1))
			last = p + 1;
	return last;
}

bool program_user(char *buf, size_t cap)
{
	char name[257];
	DWORD n = sizeof name;
	if (GetUserNameA(name, &n))
		return format_text(buf, cap, "%s", name);
	return format_text(buf, cap, "%s", "(unknown)");
}

// What the access rules of a file or directory allow is not known before
// trying on Windows; messages then name the user alone.
AccessAnswer may_access(const char *path, bool write, bool enter)
{
	(void)path;
	(void)write;
	(void)enter;
	return ACCESS_UNKNOWN;
}

// errno for the last Windows error, so that callers can tell why.
static void set_errno()
{
	switch (GetLastError()) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_NAME:
	case ERROR_BAD_NETPATH:
	case ERROR_INVALID_DRIVE:
	case ERROR_NO_UNICODE_TRANSLATION:
		errno = ENOENT;
		break;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION:
	case ERROR_LOCK_VIOLATION:
	case ERROR_WRITE_PROTECT:
		errno = EACCES;
		break;
	case ERROR_FILE_EXISTS:
	case ERROR_ALREADY_EXISTS:
		errno = EEXIST;
		break;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		errno = ENOSPC;
		break;
	case ERROR_FILENAME_EXCED_RANGE:
		errno = ENAMETOOLONG;
		break;
	case ERROR_NOT_SAME_DEVICE:
		errno = EXDEV;
		break;
	default:
		errno = EIO;
	}
}

// path in UTF-16, in out (cap wide characters). False, with errno set, when
// it does not convert or fit.
static bool wide_path(const char *path, wchar_t *out, size_t cap)
{
	int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, out, (int)cap);
	if (n <= 0) {
		errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : ENOENT;
		return false;
	}
	return true;
}

// True when the nearest part of w that exists is a file, not a directory:
// POSIX says "not a directory" for "file/name" where Windows says that the
// path is not found.
static bool ancestor_is_file(const wchar_t *w)
{
	wchar_t up[PATH_CAP];
	wcsncpy(up, w, PATH_CAP - 1);
	up[PATH_CAP - 1] = L'\0';
	for (;;) {
		wchar_t *cut = wcsrchr(up, L'\\'), *slash = wcsrchr(up, L'/');
		if (!cut || (slash && slash > cut))
			cut = slash;
		if (!cut || cut == up)
			return false;
		*cut = L'\0';
		DWORD a = GetFileAttributesW(up);
		if (a != INVALID_FILE_ATTRIBUTES)
			return !(a & FILE_ATTRIBUTE_DIRECTORY);
	}
}

// Opens path with CreateFileW, every sharing mode allowed, so that a file
// held open can still be renamed or replaced by others.
static HANDLE open_path(const char *path, DWORD access, DWORD disposition, DWORD flags = 0)
{
	wchar_t w[PATH_CAP];
	if (!wide_path(path, w, PATH_CAP))
		return INVALID_HANDLE_VALUE;
	HANDLE h = CreateFileW(w, access, SHARE_ALL, nullptr, disposition,
	                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		// Windows denies the open of a directory as a file, and finds no
		// path through a file; say what is in the way, as POSIX does, and
		// not that permission is lacking or that nothing is there.
		DWORD error = GetLastError();
		set_errno();
		DWORD a =
		    error == ERROR_ACCESS_DENIED ? GetFileAttributesW(w) : INVALID_FILE_ATTRIBUTES;
		if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
			errno = EISDIR;
		else if ((error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) &&
		         ancestor_is_file(w))
			errno = ENOTDIR;
	}
	return h;
}

// Closes h and keeps the errno of an earlier failure.
static void close_quietly(HANDLE h)
{
	int e = errno;
	CloseHandle(h);
	errno = e;
}

static void remove_quietly(const char *path)
{
	int e = errno;
	wchar_t w[PATH_CAP];
	if (wide_path(path, w, PATH_CAP))
		DeleteFileW(w);
	errno = e;
}

static bool write_all(HANDLE h, const void *data, size_t size, size_t *written)
{
	const char *p = (const char *)data;
	*written = 0;
	while (*written < size) {
		size_t left = size - *written;
		DWORD step = left > COPY_BLOCK ? (DWORD)COPY_BLOCK : (DWORD)left;
		DWORD n = 0;
		if (!WriteFile(h, p + *written, step, &n, nullptr)) {
			set_errno();
			return false;
		}
		if (n == 0) {
			errno = ENOSPC;
			return false;
		}
		*written += n;
	}
	return true;
}

long read_block_at(const char *path, size_t offset, void *buf, size_t size)
{
	HANDLE h = open_path(path, GENERIC_READ, OPEN_EXISTING);
	if (h == INVALID_HANDLE_VALUE)
		return errno == ENOENT ? READ_MISSING : READ_FAILED;
	char *p = (char *)buf;
	size_t got = 0;
	while (got < size) {
		OVERLAPPED at;
		memset(&at, 0, sizeof at);
		unsigned long long pos = (unsigned long long)(offset + got);
		at.Offset = (DWORD)pos;
		at.OffsetHigh = (DWORD)(pos >> 32);
		size_t left = size - got;
		DWORD step = left > COPY_BLOCK ? (DWORD)COPY_BLOCK : (DWORD)left;
		DWORD n = 0;
		if (!ReadFile(h, p + got, step, &n, &at)) {
			if (GetLastError() == ERROR_HANDLE_EOF)
				break;
			set_errno();
			close_quietly(h);
			return READ_FAILED;
		}
		if (n == 0)
			break;
		got += n;
	}
	CloseHandle(h);
	return (long)got;
}

bool file_readable(const char *path)
{
	// CreateFileW opens no directory without FILE_FLAG_BACKUP_SEMANTICS.
	HANDLE h = open_path(path, GENERIC_READ, OPEN_EXISTING);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	bool regular = GetFileType(h) == FILE_TYPE_DISK;
	CloseHandle(h);
	return regular;
}

static HANDLE temp_handle(const TempFile *t)
{
	return LongToHandle(t->handle);
}

// CREATE_NEW makes sure that no other writer's file is taken over.
bool temp_open(const char *path, TempFile *t)
{
	static unsigned counter;
	t->handle = HandleToLong(INVALID_HANDLE_VALUE);
	for (int i = 0; i < TEMP_TRIES; i++) {
		unsigned tag = (GetCurrentProcessId() * 2654435761u) ^ (GetTickCount() << 8) ^
		               (++counter * 40503u);
		if (!format_text(t->path, sizeof t->path, TEMP_FORMAT, path, tag & 0xffffffu)) {
			errno = ENAMETOOLONG;
			return false;
		}
		HANDLE h = open_path(t->path, GENERIC_WRITE, CREATE_NEW);
		if (h != INVALID_HANDLE_VALUE) {
			t->handle = HandleToLong(h);
			return true;
		}
		if (errno != EEXIST)
			return false;
	}
	return false;
}

bool temp_write(TempFile *t, const void *data, size_t size)
{
	size_t written;
	return write_all(temp_handle(t), data, size, &written);
}

void temp_drop(TempFile *t)
{
	if (temp_handle(t) != INVALID_HANDLE_VALUE)
		close_quietly(temp_handle(t));
	t->handle = HandleToLong(INVALID_HANDLE_VALUE);
	remove_quietly(t->path);
}

bool temp_close(TempFile *t)
{
	if (!FlushFileBuffers(temp_handle(t))) {
		set_errno();
		temp_drop(t);
		return false;
	}
	HANDLE h = temp_handle(t);
	t->handle = HandleToLong(INVALID_HANDLE_VALUE);
	if (!CloseHandle(h)) {
		set_errno();
		temp_drop(t);
		return false;
	}
	return true;
}

// The new file has the security it was created with: the permissions that
// its directory passes on to new files, and this process's user as owner.
// Permissions given to the old file alone do not carry over. On Windows a
// game's permissions belong on its directory, whence every file inherits
// them; setting another owner needs a privilege that a door does not have;
// and ReplaceFileW, which would keep the old file's security, can fail
// half-way with the old name gone, which a record file must never be.
PlaceResult temp_place(TempFile *t, const char *path, bool replace)
{
	wchar_t from[PATH_CAP], to[PATH_CAP];
	if (!wide_path(t->path, from, PATH_CAP) || !wide_path(path, to, PATH_CAP)) {
		temp_drop(t);
		return PLACE_FAILED;
	}
	if (replace) {
		if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
			return PLACE_DONE;
		set_errno();
		temp_drop(t);
		return PLACE_FAILED;
	}
	// A new name for the whole file that fails when the name is taken: a
	// hard link, or where the volume has none (FAT), a move that does not
	// replace. Both are one step on Windows; under wine only the link is
	// one step for Linux programs on the same directory too.
	bool linked = CreateHardLinkW(to, from, nullptr);
	if (!linked)
		set_errno();
	if (linked || errno == EEXIST) {
		temp_drop(t);
		return linked ? PLACE_DONE : PLACE_TAKEN;
	}
	if (MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH))
		return PLACE_DONE;
	set_errno();
	temp_drop(t);
	return errno == EEXIST ? PLACE_TAKEN : PLACE_FAILED;
}

bool append_record(const char *path, const void *data, size_t size)
{
	HANDLE h = open_path(path, GENERIC_WRITE, OPEN_ALWAYS);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	LARGE_INTEGER zero, start;
	zero.QuadPart = 0;
	if (!SetFilePointerEx(h, zero, &start, FILE_END)) {
		set_errno();
		close_quietly(h);
		return false;
	}
	size_t written;
	bool ok = write_all(h, data, size, &written);
	if (ok && !FlushFileBuffers(h)) {
		set_errno();
		ok = false;
	}
	if (!ok) {
		int e = errno;
		if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
			SetEndOfFile(h);
		CloseHandle(h);
		errno = e;
		return false;
	}
	if (!CloseHandle(h)) {
		set_errno();
		HANDLE again = open_path(path, GENERIC_WRITE, OPEN_EXISTING);
		if (again != INVALID_HANDLE_VALUE) {
			if (SetFilePointerEx(again, start, nullptr, FILE_BEGIN))
				SetEndOfFile(again);
			close_quietly(again);
		}
		return false;
	}
	return true;
}

bool cut_file(const char *path, long long size)
{
	HANDLE h = open_path(path, GENERIC_WRITE, OPEN_EXISTING);
	if (h == INVALID_HANDLE_VALUE)
		return errno == ENOENT && size == 0;
	LARGE_INTEGER now, at;
	bool ok = GetFileSizeEx(h, &now) != 0;
	if (!ok)
		set_errno();
	if (ok && now.QuadPart < size) {
		errno = EINVAL;
		ok = false;
	}
	if (ok && now.QuadPart > size) {
		at.QuadPart = size;
		ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h) &&
		     FlushFileBuffers(h);
		if (!ok)
			set_errno();
	}
	if (!ok) {
		close_quietly(h);
		return false;
	}
	if (!CloseHandle(h)) {
		set_errno();
		return false;
	}
	return true;
}

bool remove_file(const char *path)
{
	wchar_t w[PATH_CAP];
	if (!wide_path(path, w, PATH_CAP))
		return false;
	if (DeleteFileW(w))
		return true;
	set_errno();
	return errno == ENOENT;
}

// Whether entry is the temporary file of a save of one of names: the name,
// ".tmp" and the six hex digits of TEMP_FORMAT.
static bool temp_name_of(const char *entry, const char *const names[], int count)
{
	for (int i = 0; i < count; i++) {
		size_t n = strlen(names[i]);
		if (_strnicmp(entry, names[i], n) != 0 || _strnicmp(entry + n, ".tmp", 4) != 0)
			continue;
		const char *tag = entry + n + 4;
		size_t k = 0;
		while (tag[k] &&
		       ((tag[k] >= '0' && tag[k] <= '9') || (tag[k] >= 'a' && tag[k] <= 'f')))
			k++;
		if (k == TEMP_TAG_DIGITS && tag[k] == '\0')
			return true;
	}
	return false;
}

// Windows keeps no owner that this check could use cheaply: a file of the
// pattern in the game directory is taken as the game's own.
int remove_temp_leftovers(const char *dir, const char *const names[], int count,
                          int older_than_seconds, char *first, size_t cap)
{
	first[0] = '\0';
	char pattern[PATH_CAP], path[PATH_CAP];
	wchar_t w[PATH_CAP];
	if (!join_path(pattern, sizeof pattern, dir, "*") || !wide_path(pattern, w, PATH_CAP))
		return 0;
	WIN32_FIND_DATAW e;
	HANDLE h = FindFirstFileW(w, &e);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	FILETIME now_ft;
	GetSystemTimeAsFileTime(&now_ft);
	ULARGE_INTEGER now;
	now.LowPart = now_ft.dwLowDateTime;
	now.HighPart = now_ft.dwHighDateTime;
	unsigned long long limit =
	    now.QuadPart - (unsigned long long)older_than_seconds * 10000000ull;
	int removed = 0;
	do {
		char name[MAX_PATH * 4];
		BOOL guessed = FALSE;
		if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, e.cFileName, -1, name,
		                        sizeof name, nullptr, &guessed) == 0 ||
		    guessed)
			continue;
		ULARGE_INTEGER written;
		written.LowPart = e.ftLastWriteTime.dwLowDateTime;
		written.HighPart = e.ftLastWriteTime.dwHighDateTime;
		if (!temp_name_of(name, names, count) ||
		    (e.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
		                           FILE_ATTRIBUTE_DEVICE)) ||
		    written.QuadPart > limit || !join_path(path, sizeof path, dir, name))
			continue;
		wchar_t wp[PATH_CAP];
		if (!wide_path(path, wp, PATH_CAP) || !DeleteFileW(wp))
			continue;
		if (removed++ == 0)
			printable_name(first, cap, name);
	} while (FindNextFileW(h, &e));
	FindClose(h);
	return removed;
}

// True when both paths name one existing file (one volume, one file index).
static bool same_file(const char *a, const char *b)
{
	BY_HANDLE_FILE_INFORMATION ia, ib;
	int e = errno;
	HANDLE ha = open_path(a, 0, OPEN_EXISTING);
	HANDLE hb = open_path(b, 0, OPEN_EXISTING);
	bool same = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE &&
	            GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib) &&
	            ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
	            ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
	if (ha != INVALID_HANDLE_VALUE)
		CloseHandle(ha);
	if (hb != INVALID_HANDLE_VALUE)
		CloseHandle(hb);
	errno = e;
	return same;
}

MoveResult move_file(const char *src, const char *dst)
{
	if (same_file(src, dst))
		return MOVE_IN_PLACE;
	wchar_t from[PATH_CAP], to[PATH_CAP];
	if (!wide_path(src, from, PATH_CAP) || !wide_path(dst, to, PATH_CAP))
		return MOVE_FAILED;
	if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
		return MOVE_DONE;
	set_errno();
	// Another volume: copy, and remove the source only once the copy is in.
	if (errno != EXDEV || !copy_file(src, dst))
		return MOVE_FAILED;
	DeleteFileW(from);
	return MOVE_DONE;
}

// ---- files held open ----

// Kernel handles fit 32 bits on 64-bit Windows (HandleToLong), so a
// HeldFile holds one as a long.
static HANDLE held_handle(const HeldFile *file)
{
	return LongToHandle(file->handle);
}

// What tells one file from another: its volume and its index there. Under
// wine a handle whose file was renamed after it was opened reports volume
// 0, so that file compares as another one: move_held then copies it, the
// side that is safe.
struct FileId {
	DWORD volume, high, low;
};

static bool handle_id(HANDLE h, FileId *id)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(h, &info)) {
		set_errno();
		return false;
	}
	id->volume = info.dwVolumeSerialNumber;
	id->high = info.nFileIndexHigh;
	id->low = info.nFileIndexLow;
	return true;
}

static bool same_id(const FileId &a, const FileId &b)
{
	return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

// The file that path itself names, a link or other reparse point not
// followed, is the one of id. errno is kept.
static bool names_file(const char *path, const FileId &id)
{
	int e = errno;
	FileId at;
	HANDLE h = open_path(path, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
	bool same = h != INVALID_HANDLE_VALUE && handle_id(h, &at) && same_id(at, id);
	if (h != INVALID_HANDLE_VALUE)
		CloseHandle(h);
	errno = e;
	return same;
}

// open_regular opens the reparse point itself (a symbolic link, a junction
// or a mount point) rather than what it leads to, and refuses it. It does
// not ask for FILE_FLAG_BACKUP_SEMANTICS, which would let a process with
// the backup privilege read past a file's permissions; without it no
// directory opens, and open_path tells a directory by its attributes.
static OpenResult open_held(const char *path, bool regular_only, HeldFile *file)
{
	DWORD flags = regular_only ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
	HANDLE h = open_path(path, GENERIC_READ, OPEN_EXISTING, flags);
	if (h == INVALID_HANDLE_VALUE) {
		if (errno == ENOENT)
			return OPEN_MISSING;
		if (regular_only && errno == EISDIR) // open_path tells a directory
			return OPEN_NOT_REGULAR;
		return OPEN_FAILED;
	}
	if (regular_only) {
		BY_HANDLE_FILE_INFORMATION info;
		if (GetFileType(h) != FILE_TYPE_DISK) {
			CloseHandle(h);
			errno = EINVAL; // a device or a pipe
			return OPEN_NOT_REGULAR;
		}
		if (!GetFileInformationByHandle(h, &info)) {
			set_errno();
			close_quietly(h);
			return OPEN_FAILED;
		}
		if (info.dwFileAttributes &
		    (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
			CloseHandle(h);
			errno = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EISDIR : ELOOP;
			return OPEN_NOT_REGULAR;
		}
	}
	file->handle = HandleToLong(h);
	return OPEN_DONE;
}

OpenResult open_file(const char *path, HeldFile *file)
{
	return open_held(path, false, file);
}

OpenResult open_regular(const char *path, HeldFile *file)
{
	return open_held(path, true, file);
}

// ReadFile takes a 32-bit count: a read goes in steps of at most this.
constexpr size_t READ_STEP = (size_t)1 << 30;

long read_held(const HeldFile *file, void *buf, size_t size)
{
	if (size > (size_t)LONG_MAX) { // long has 32 bits on Windows
		errno = EINVAL;
		return READ_FAILED;
	}
	HANDLE h = held_handle(file);
	char *p = (char *)buf;
	size_t got = 0;
	while (got < size) {
		size_t left = size - got;
		DWORD step = left > READ_STEP ? (DWORD)READ_STEP : (DWORD)left;
		DWORD n = 0;
		if (!ReadFile(h, p + got, step, &n, nullptr)) {
			if (GetLastError() == ERROR_HANDLE_EOF)
				break;
			set_errno();
			return READ_FAILED;
		}
		if (n == 0)
			break;
		got += n;
	}
	return (long)got;
}

long read_held_at(const HeldFile *file, size_t offset, void *buf, size_t size)
{
	if (offset > (size_t)LLONG_MAX) {
		errno = EINVAL;
		return READ_FAILED;
	}
	LARGE_INTEGER at;
	at.QuadPart = (LONGLONG)offset;
	if (!SetFilePointerEx(held_handle(file), at, nullptr, FILE_BEGIN)) {
		set_errno();
		return READ_FAILED;
	}
	return read_held(file, buf, size);
}

void close_held(HeldFile *file)
{
	if (file->handle == FILE_HANDLE_NONE)
		return;
	close_quietly(held_handle(file));
	file->handle = FILE_HANDLE_NONE;
}

// Removes path when it still names the file of id. The check and the
// removal go through one handle, so no other file put there meanwhile is
// removed; the file goes when its last handle closes.
static void remove_if_same(const char *path, const FileId &id)
{
	int e = errno;
	HANDLE h = open_path(path, DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
	if (h != INVALID_HANDLE_VALUE) {
		FileId at;
		FILE_DISPOSITION_INFO gone;
		gone.DeleteFile = TRUE;
		if (handle_id(h, &at) && same_id(at, id))
			SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
		CloseHandle(h);
	}
	errno = e;
}

MoveResult move_held(const HeldFile *file, const char *src, const char *dst)
{
	HANDLE h = held_handle(file);
	FileId held;
	if (!handle_id(h, &held))
		return MOVE_FAILED;
	if (names_file(dst, held))
		return MOVE_IN_PLACE;
	wchar_t from[PATH_CAP], to[PATH_CAP];
	if (!wide_path(src, from, PATH_CAP) || !wide_path(dst, to, PATH_CAP))
		return MOVE_FAILED;
	if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
		// Another file put in src's place after the check came along: the
		// held file's own bytes replace it.
		if (names_file(dst, held) || copy_held_to(file, dst))
			return MOVE_DONE;
		remove_quietly(dst);
		return MOVE_FAILED;
	}
	set_errno();
	// Another volume: copy the held file, and only it leaves src.
	if (errno != EXDEV || !copy_held_to(file, dst))
		return MOVE_FAILED;
	remove_if_same(src, held);
	return MOVE_DONE;
}

// The lock covers the whole range a file can have, as the POSIX side's
// whole-file lock does; wine maps it onto a POSIX lock of the same file, so
// a Linux process sees it. Another holder shows as ERROR_LOCK_VIOLATION;
// wait in short steps.
constexpr DWORD LOCK_STEP_MS = 20;

LockResult take_lock(const char *path, int wait_ms, FileLock *lock)
{
	HANDLE h = open_path(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
	if (h == INVALID_HANDLE_VALUE)
		return LOCK_FAILED;
	long waited = 0;
	for (;;) {
		OVERLAPPED at;
		memset(&at, 0, sizeof at);
		if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
		               MAXDWORD, &at)) {
			// Kernel handles fit 32 bits on 64-bit Windows (HandleToLong).
			lock->handle = HandleToLong(h);
			return LOCK_TAKEN;
		}
		DWORD why = GetLastError();
		if (why != ERROR_LOCK_VIOLATION && why != ERROR_SHARING_VIOLATION) {
			set_errno();
			close_quietly(h);
			return LOCK_FAILED;
		}
		if (waited >= wait_ms) {
			CloseHandle(h);
			return LOCK_BUSY;
		}
		Sleep(LOCK_STEP_MS);
		waited += LOCK_STEP_MS;
	}
}

void release_lock(FileLock *lock)
{
	if (lock->handle == FILE_LOCK_NONE)
		return;
	HANDLE h = LongToHandle(lock->handle);
	OVERLAPPED at;
	memset(&at, 0, sizeof at);
	UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
	CloseHandle(h);
	lock->handle = FILE_LOCK_NONE;
}

long long clock_ms()
{
	return (long long)GetTickCount64();
}

// ---- what arrives in a directory ----

long long file_size(const char *path)
{
	wchar_t w[PATH_CAP];
	WIN32_FILE_ATTRIBUTE_DATA data;
	if (!wide_path(path, w, PATH_CAP))
		return -1;
	if (!GetFileAttributesExW(w, GetFileExInfoStandard, &data)) {
		set_errno();
		return -1;
	}
	if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
		errno = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EISDIR : EINVAL;
		return -1;
	}
	return (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

// Windows files carry no mode bits: a received file has the permissions
// its directory passes on, as every new file there.
void plain_mode(const char *) {}

bool is_separator(char c)
{
	return c == '/' || c == '\\';
}

const char ABSOLUTE_FORM[] = "one that begins with a drive, as C:\\, or with \\\\server";

bool absolute_path(const char *path)
{
	bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
	             path[1] == ':' && is_separator(path[2]);
	return drive || (is_separator(path[0]) && is_separator(path[1]));
}

bool remove_directory(const char *path)
{
	wchar_t w[PATH_CAP];
	if (!wide_path(path, w, PATH_CAP))
		return false;
	if (RemoveDirectoryW(w))
		return true;
	set_errno();
	return false;
}

bool make_directory(const char *path)
{
	wchar_t w[PATH_CAP];
	if (!wide_path(path, w, PATH_CAP))
		return false;
	if (CreateDirectoryW(w, nullptr))
		return true;
	set_errno();
	return false;
}

PathKind path_kind(const char *path, bool follow)
{
	wchar_t w[PATH_CAP];
	if (!wide_path(path, w, PATH_CAP))
		return PATH_IS_UNKNOWN;
	DWORD a = GetFileAttributesW(w);
	if (a == INVALID_FILE_ATTRIBUTES) {
		set_errno();
		if (errno == ENOENT && ancestor_is_file(w))
			errno = ENOTDIR;
		return errno == ENOENT ? PATH_IS_MISSING : PATH_IS_UNKNOWN;
	}
	if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && !follow)
		return PATH_IS_OTHER;
	if (a & FILE_ATTRIBUTE_DIRECTORY)
		return PATH_IS_DIR;
	return a & FILE_ATTRIBUTE_DEVICE ? PATH_IS_OTHER : PATH_IS_FILE;
}

bool local_now(struct tm *out)
{
	time_t now = time(nullptr);
	return localtime_s(out, &now) == 0;
}

bool list_arrivals(const char *dir, const char *expected, Arrivals *found)
{
	memset(found, 0, sizeof *found);
	char pattern[PATH_CAP];
	wchar_t w[PATH_CAP];
	if (!join_path(pattern, sizeof pattern, dir, "*")) {
		errno = ENAMETOOLONG;
		return false;
	}
	if (!wide_path(pattern, w, PATH_CAP))
		return false;
	WIN32_FIND_DATAW e;
	HANDLE h = FindFirstFileW(w, &e);
	if (h == INVALID_HANDLE_VALUE) {
		set_errno();
		return false;
	}
	do {
		// A name the code page cannot show is no match and shows as "?".
		char name[MAX_PATH * 4];
		BOOL guessed = FALSE;
		if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, e.cFileName, -1, name,
		                        sizeof name, nullptr, &guessed) == 0 ||
		    guessed)
			memcpy(name, "?", 2);
		if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
			continue;
		bool regular =
		    !(e.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY |
		                            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
		if (regular && !guessed && _stricmp(name, expected) == 0 &&
		    strlen(name) < sizeof found->match) {
			if (found->matches++ == 0) {
				memcpy(found->match, name, strlen(name) + 1);
				found->match_size =
				    (long long)e.nFileSizeHigh << 32 | e.nFileSizeLow;
			}
		} else if (found->others++ == 0) {
			printable_name(found->other, sizeof found->other, name);
		}
	} while (FindNextFileW(h, &e));
	FindClose(h);
	return true;
}

void binary_streams()
{
	// The default mode for what fopen and _open open later, then the three
	// streams that the C runtime opened before main in text mode.
	_fmode = _O_BINARY;
	_setmode(_fileno(stdin), _O_BINARY);
	_setmode(_fileno(stdout), _O_BINARY);
	_setmode(_fileno(stderr), _O_BINARY);
}

// ---- command lines ----

static bool put(WinCommandLine *c, wchar_t ch, size_t count)
{
	if (c->length + count >= WIN_COMMAND_CAP)
		return false;
	for (size_t i = 0; i < count; i++)
		c->text[c->length++] = ch;
	c->text[c->length] = L'\0';
	return true;
}

// Quoting as command_line_win.h tells: a run of n backslashes before a
// quote becomes 2n+1 backslashes and the quote, a run before the closing
// quote 2n backslashes, and other backslashes stay.
bool append_argument(WinCommandLine *c, const char *arg)
{
	static wchar_t w[WIN_COMMAND_CAP];
	if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, arg, -1, w, (int)WIN_COMMAND_CAP) <=
	    0)
		return false;
	if (c->length > 0 && !put(c, L' ', 1))
		return false;
	if (w[0] != L'\0' && !wcspbrk(w, L" \t\n\v\"")) {
		for (const wchar_t *p = w; *p; p++)
			if (!put(c, *p, 1))
				return false;
		return true;
	}
	if (!put(c, L'"', 1))
		return false;
	for (const wchar_t *p = w;; p++) {
		size_t slashes = 0;
		while (*p == L'\\') {
			slashes++;
			p++;
		}
		if (*p == L'\0')
			return put(c, L'\\', slashes * 2) && put(c, L'"', 1);
		if (*p == L'"') {
			if (!put(c, L'\\', slashes * 2 + 1) || !put(c, L'"', 1))
				return false;
		} else if (!put(c, L'\\', slashes) || !put(c, *p, 1)) {
			return false;
		}
	}
}

void windows_error_text(unsigned long error, char *out, size_t cap)
{
	char text[256];
	DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
	                         nullptr, (DWORD)error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
	                         text, sizeof text, nullptr);
	while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
	                 text[n - 1] == '.'))
		n--;
	text[n < sizeof text ? n : sizeof text - 1] = '\0';
	char words[256];
	size_t o = 0;
	for (const char *p = text; *p && o + 1 < sizeof words; p++) {
		if (p[0] == '%' && p[1] == '1') {
			for (const char *w = "the program"; *w && o + 1 < sizeof words; w++)
				words[o++] = *w;
			p++;
		} else {
			words[o++] = *p;
		}
	}
	words[o] = '\0';
	if (o == 0 || !format_text(out, cap, "%s (error %lu)", words, error))
		format_text(out, cap, "error %lu", error);
}
