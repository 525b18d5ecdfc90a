// Protocol programs on Windows: the program runs in a job object of its
// own (so that it ends with everything it started) behind three pipes, and
// one loop relays its bytes to and from the caller's line; or, for a
// command with %h, it is handed the line's socket handle and nothing is
// relayed. The private directory a received file arrives in.
//
// The pipes are named pipes whose door ends are overlapped, so that the
// loop can start a read or a write on each and look at it again later
// without blocking; the program's ends are ordinary handles, the ones a
// program's C runtime expects on its standard streams.
#include "program.h"

#include "../../common/clock.h"
#include "../../common/command_line_win.h"
#include "line_win.h"
#include "relay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <windows.h>

// How long the loop waits when nothing moved: it looks at the line again
// then (the line's socket is shared with the BBS and is not put in the
// wait).
constexpr DWORD RELAY_WAIT_MS = 1;
// Once the program has ended, how long its output may take to come.
constexpr long long AFTER_END_MS = 100;
// How often a program with the handle is looked at.
constexpr DWORD HANDLE_WAIT_MS = 50;

static RelayBuffer to_program, to_line;

// The door's end of one pipe to the program.
struct Pipe {
	HANDLE h = INVALID_HANDLE_VALUE;
	OVERLAPPED ov;
	bool pending = false;
	char chunk[4096]; // what a read brings
};

static void close_handle(HANDLE *h)
{
	if (*h != INVALID_HANDLE_VALUE && *h != nullptr)
		CloseHandle(*h);
	*h = INVALID_HANDLE_VALUE;
}

// Ends what the door has going on the pipe and closes its end.
static void close_pipe(Pipe *p)
{
	if (p->h == INVALID_HANDLE_VALUE)
		return;
	if (p->pending) {
		DWORD n;
		CancelIo(p->h);
		GetOverlappedResult(p->h, &p->ov, &n, TRUE);
		p->pending = false;
	}
	close_handle(&p->h);
	close_handle(&p->ov.hEvent);
}

// errno for a Windows error of a program's start.
static int start_errno(DWORD err)
{
	switch (err) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_NAME:
		return ENOENT;
	case ERROR_ACCESS_DENIED:
		return EACCES;
	case ERROR_BAD_EXE_FORMAT:
		return ENOEXEC;
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_OUTOFMEMORY:
		return ENOMEM;
	default:
		return EINVAL;
	}
}

// A pipe whose door end p reads (door_reads) or writes, overlapped, and
// whose program end *child is inheritable. False with *error set.
static bool make_pipe(Pipe *p, bool door_reads, HANDLE *child, int *error)
{
	static LONG serial;
	char name[96];
	format_text(name, sizeof name, "\\\\.\\pipe\\zentara-%lu-%ld",
	            (unsigned long)GetCurrentProcessId(), (long)InterlockedIncrement(&serial));
	memset(&p->ov, 0, sizeof p->ov);
	p->pending = false;
	p->h = CreateNamedPipeA(name,
	                        (door_reads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
	                            FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
	                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, RELAY_CAP,
	                        RELAY_CAP, 0, nullptr);
	if (p->h == INVALID_HANDLE_VALUE) {
		*error = start_errno(GetLastError());
		return false;
	}
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	*child = CreateFileA(name, door_reads ? GENERIC_WRITE : GENERIC_READ, 0, &inherit,
	                     OPEN_EXISTING, 0, nullptr);
	p->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	if (*child == INVALID_HANDLE_VALUE || !p->ov.hEvent) {
		*error = start_errno(GetLastError());
		close_handle(child);
		close_pipe(p);
		return false;
	}
	return true;
}

// A started program: its process and the job it runs in.
struct Started {
	HANDLE process = INVALID_HANDLE_VALUE;
	HANDLE job = INVALID_HANDLE_VALUE;
};

// Starts argv in cwd (null: the door's own) with the three standard
// handles, inheriting those and extra (when not null) and no other handle
// of the door's. False with *error (errno) set.
static bool start(char *const argv[], const char *cwd, HANDLE in, HANDLE out, HANDLE err,
                  HANDLE extra, Started *s, int *error)
{
	static WinCommandLine command;
	command.length = 0;
	command.text[0] = L'\0';
	for (char *const *a = argv; *a; a++)
		if (!append_argument(&command, *a)) {
			*error = E2BIG;
			return false;
		}
	wchar_t dir[PATH_CAP];
	if (cwd && MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, cwd, -1, dir, PATH_CAP) <= 0) {
		*error = ENAMETOOLONG;
		return false;
	}
	HANDLE handles[4] = {in, out, err, extra};
	DWORD handle_count = extra ? 4 : 3;
	SIZE_T size = 0;
	InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
	static char attribute_room[256];
	LPPROC_THREAD_ATTRIBUTE_LIST attributes = (LPPROC_THREAD_ATTRIBUTE_LIST)attribute_room;
	bool listed =
	    size <= sizeof attribute_room &&
	    InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
	    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
	                              handle_count * sizeof(HANDLE), nullptr, nullptr);
	STARTUPINFOEXW si;
	memset(&si, 0, sizeof si);
	si.StartupInfo.cb = listed ? sizeof si : sizeof si.StartupInfo;
	si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
	si.StartupInfo.hStdInput = in;
	si.StartupInfo.hStdOutput = out;
	si.StartupInfo.hStdError = err;
	si.lpAttributeList = listed ? attributes : nullptr;
	PROCESS_INFORMATION pi;
	BOOL ok = CreateProcessW(nullptr, command.text, nullptr, nullptr, TRUE,
	                         CREATE_SUSPENDED | CREATE_NO_WINDOW |
	                             (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
	                         nullptr, cwd ? dir : nullptr, &si.StartupInfo, &pi);
	DWORD start_error = GetLastError();
	if (listed)
		DeleteProcThreadAttributeList(attributes);
	if (!ok) {
		*error = start_errno(start_error);
		return false;
	}
	// The job ends the program and all it started, when the door ends it
	// or goes itself.
	s->job = CreateJobObjectA(nullptr, nullptr);
	if (s->job) {
		JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit;
		memset(&limit, 0, sizeof limit);
		limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
		SetInformationJobObject(s->job, JobObjectExtendedLimitInformation, &limit,
		                        sizeof limit);
		if (!AssignProcessToJobObject(s->job, pi.hProcess))
			close_handle(&s->job);
	} else {
		s->job = INVALID_HANDLE_VALUE;
	}
	ResumeThread(pi.hThread);
	CloseHandle(pi.hThread);
	s->process = pi.hProcess;
	return true;
}

static bool ended(const Started *s)
{
	return WaitForSingleObject(s->process, 0) == WAIT_OBJECT_0;
}

// Ends the program (and its job) unless it has ended, and gives its exit
// code.
static int reap(Started *s, bool terminate)
{
	if (terminate && !ended(s)) {
		if (s->job != INVALID_HANDLE_VALUE)
			TerminateJobObject(s->job, 1);
		else
			TerminateProcess(s->process, 1);
		WaitForSingleObject(s->process, INFINITE);
	}
	DWORD code = 1;
	GetExitCodeProcess(s->process, &code);
	// What the program left running after its own end goes on.
	if (s->job != INVALID_HANDLE_VALUE && !terminate) {
		JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit;
		memset(&limit, 0, sizeof limit);
		SetInformationJobObject(s->job, JobObjectExtendedLimitInformation, &limit,
		                        sizeof limit);
	}
	close_handle(&s->job);
	close_handle(&s->process);
	return (int)code;
}

// Looks at a read from p: starts one when none is going, takes what one
// brought into *into (at most its room). Returns the bytes taken, or -1 at
// the pipe's end.
static long pump_read(Pipe *p, char *into, size_t room)
{
	if (p->h == INVALID_HANDLE_VALUE)
		return -1;
	if (!p->pending) {
		if (room < sizeof p->chunk)
			return 0;
		ResetEvent(p->ov.hEvent);
		if (!ReadFile(p->h, p->chunk, sizeof p->chunk, nullptr, &p->ov) &&
		    GetLastError() != ERROR_IO_PENDING)
			return -1;
		p->pending = true;
	}
	DWORD n = 0;
	if (!GetOverlappedResult(p->h, &p->ov, &n, FALSE)) {
		if (GetLastError() == ERROR_IO_INCOMPLETE)
			return 0;
		p->pending = false;
		return -1; // ERROR_BROKEN_PIPE: the program closed it
	}
	p->pending = false;
	memcpy(into, p->chunk, n);
	return (long)n;
}

// Moves what waits in to_program into the program's input; false once the
// program closed it.
static bool pump_write(Pipe *p)
{
	if (p->h == INVALID_HANDLE_VALUE)
		return false;
	if (p->pending) {
		DWORD n = 0;
		if (!GetOverlappedResult(p->h, &p->ov, &n, FALSE)) {
			if (GetLastError() == ERROR_IO_INCOMPLETE)
				return true;
			p->pending = false;
			return false;
		}
		p->pending = false;
		to_program.took(n);
	}
	if (to_program.waiting() == 0)
		return true;
	ResetEvent(p->ov.hEvent);
	if (!WriteFile(p->h, to_program.data + to_program.start, (DWORD)to_program.waiting(),
	               nullptr, &p->ov) &&
	    GetLastError() != ERROR_IO_PENDING)
		return false;
	p->pending = true;
	return true;
}

// What the program wrote to its standard error, into run->said.
static void pump_said(Pipe *err, ProgramRun *run)
{
	char said[sizeof err->chunk];
	long got;
	while ((got = pump_read(err, said, sizeof said)) > 0)
		keep_said(run, said, (size_t)got);
	if (got < 0)
		close_pipe(err);
}

// The relay proper: returns how it ended; the program may still run.
static ProgramEnd relay(Line *line, const Started *s, Pipe *in, Pipe *out, Pipe *err,
                        int idle_seconds, ProgramRun *run)
{
	to_program.start = to_program.end = to_line.start = to_line.end = 0;
	long long idle_ms = (long long)idle_seconds * 1000;
	long long deadline = clock_ms() + idle_ms, ended_at = -1;
	for (;;) {
		if (line_hung_up())
			return PROGRAM_HUNG_UP;
		if (line->time_up_ms > 0 && clock_ms() >= line->time_up_ms)
			return PROGRAM_TIME_UP;
		if (ended_at < 0 && ended(s))
			ended_at = clock_ms();
		// Once it has ended, its last bytes are in the pipe already; what
		// a child of it still holding the pipe might write is not waited for.
		if (ended_at >= 0 && clock_ms() - ended_at > AFTER_END_MS)
			close_pipe(out);
		if (ended_at >= 0 && out->h == INVALID_HANDLE_VALUE && to_line.waiting() == 0)
			return PROGRAM_EXITED;
		bool moved = false;
		if (in->h != INVALID_HANDLE_VALUE && to_program.room() > 0) {
			long got = line_receive(line, to_program.data + to_program.end,
			                        to_program.room(), 0);
			if (got == LINE_CLOSED || got == LINE_SIGNAL)
				return PROGRAM_HUNG_UP;
			if (got > 0) {
				to_program.end += (size_t)got;
				moved = true;
			}
		}
		// It closed its input: what the caller sends now goes nowhere.
		if (!pump_write(in))
			close_pipe(in);
		long got = pump_read(out, to_line.data + to_line.end, to_line.room());
		if (got < 0)
			close_pipe(out);
		else if (got > 0) {
			to_line.end += (size_t)got;
			moved = true;
		}
		if (to_line.waiting() > 0) {
			size_t k = to_line.waiting() < LINE_CHUNK ? to_line.waiting() : LINE_CHUNK;
			if (!line_send(line, to_line.data + to_line.start, k))
				return PROGRAM_HUNG_UP;
			to_line.took(k);
			moved = true;
		}
		pump_said(err, run);
		if (moved) {
			deadline = clock_ms() + idle_ms;
			continue;
		}
		if (clock_ms() >= deadline)
			return PROGRAM_STALLED;
		HANDLE waits[4];
		DWORD n = 0;
		waits[n++] = s->process;
		for (Pipe *p : {in, out, err})
			if (p->pending)
				waits[n++] = p->ov.hEvent;
		WaitForMultipleObjects(n, waits, FALSE, RELAY_WAIT_MS);
	}
}

// The null device, for a program's standard input and output.
static HANDLE null_device(DWORD access)
{
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	return CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
	                   OPEN_EXISTING, 0, nullptr);
}

static void start_run(ProgramRun *run)
{
	run->end = PROGRAM_NOT_STARTED;
	run->status = -1;
	run->error = 0;
	said_start(run);
}

// What the program says while it ends.
static void last_said(Pipe *err, ProgramRun *run)
{
	long long until = clock_ms() + AFTER_END_MS;
	while (err->h != INVALID_HANDLE_VALUE && clock_ms() < until) {
		pump_said(err, run);
		if (err->h != INVALID_HANDLE_VALUE && err->pending)
			WaitForSingleObject(err->ov.hEvent, 10);
	}
}

void run_protocol_program(Line *line, char *const argv[], const char *cwd, int idle_seconds,
                          ProgramRun *run)
{
	start_run(run);
	Pipe in, out, err;
	HANDLE child[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
	Started s;
	bool started = make_pipe(&in, false, &child[0], &run->error) &&
	               make_pipe(&out, true, &child[1], &run->error) &&
	               make_pipe(&err, true, &child[2], &run->error) &&
	               start(argv, cwd, child[0], child[1], child[2], nullptr, &s, &run->error);
	for (HANDLE &h : child)
		close_handle(&h);
	if (started) {
		run->end = relay(line, &s, &in, &out, &err, idle_seconds, run);
		close_pipe(&in); // the program sees the end of its input
		run->status = reap(&s, run->end != PROGRAM_EXITED);
		last_said(&err, run);
	}
	for (Pipe *p : {&in, &out, &err})
		close_pipe(p);
}

// A program named with a path must be there; a bare name is left to the
// system's search (the program's directory, the current one, the system's
// and PATH), which CreateProcessW does when it starts it.
bool protocol_program_found(const char *word, char *reason, size_t cap)
{
	bool named = strchr(word, '\\') || strchr(word, '/') || strchr(word, ':');
	if (!named)
		return true;
	PathKind kind = path_kind(word, true);
	if (kind == PATH_IS_FILE)
		return true;
	format_text(reason, cap, "%s: %s", word,
	            kind == PATH_IS_MISSING ? "no such file" : "not a program file");
	return false;
}

bool line_handle_text(const Line *line, char *out, size_t cap)
{
	SOCKET s = line_socket(line);
	return s != INVALID_SOCKET && format_text(out, cap, "%llu", (unsigned long long)s);
}

// Bytes from the caller that lie unread in the socket.
static long unread(SOCKET s)
{
	u_long n = 0;
	return ioctlsocket(s, FIONREAD, &n) == 0 ? (long)n : 0;
}

void run_handle_program(Line *line, char *const argv[], const char *cwd, int idle_seconds,
                        ProgramRun *run)
{
	start_run(run);
	SOCKET sock = line_socket(line);
	Pipe err;
	HANDLE err_child = INVALID_HANDLE_VALUE;
	HANDLE nul_in = null_device(GENERIC_READ), nul_out = null_device(GENERIC_WRITE);
	Started s;
	// Inheritable for this one start only; the handle list keeps it from
	// any other program that starts meanwhile.
	bool started = nul_in != INVALID_HANDLE_VALUE && nul_out != INVALID_HANDLE_VALUE &&
	               make_pipe(&err, true, &err_child, &run->error);
	if (started) {
		SetHandleInformation((HANDLE)sock, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
		started =
		    start(argv, cwd, nul_in, nul_out, err_child, (HANDLE)sock, &s, &run->error);
		SetHandleInformation((HANDLE)sock, HANDLE_FLAG_INHERIT, 0);
	} else if (run->error == 0) {
		run->error = start_errno(GetLastError());
	}
	close_handle(&err_child);
	close_handle(&nul_in);
	close_handle(&nul_out);
	if (started) {
		long long idle_ms = (long long)idle_seconds * 1000;
		long long since = clock_ms();
		long seen = unread(sock);
		for (;;) {
			if (line_hung_up()) {
				run->end = PROGRAM_HUNG_UP;
				break;
			}
			if (ended(&s)) {
				run->end = PROGRAM_EXITED;
				break;
			}
			if (line->time_up_ms > 0 && clock_ms() >= line->time_up_ms) {
				run->end = PROGRAM_TIME_UP;
				break;
			}
			pump_said(&err, run);
			// Input that nobody takes: the program stopped reading.
			long now = unread(sock);
			if (now == 0 || now != seen)
				since = clock_ms();
			seen = now;
			if (clock_ms() - since >= idle_ms) {
				run->end = PROGRAM_STALLED;
				break;
			}
			HANDLE waits[2] = {s.process, err.ov.hEvent};
			WaitForMultipleObjects(err.pending ? 2 : 1, waits, FALSE, HANDLE_WAIT_MS);
		}
		run->status = reap(&s, run->end != PROGRAM_EXITED);
		last_said(&err, run);
	}
	close_pipe(&err);
}

// ---- the private directory ----

// The door that made a private directory holds it open, with others kept
// from deleting it, until it has removed it; the handle goes with the
// process however it ends, so a directory that can be opened for deletion
// is one that nobody works in any more.
static HANDLE private_hold = INVALID_HANDLE_VALUE;

static HANDLE open_dir(const char *path, DWORD access, DWORD share)
{
	return CreateFileA(path, access, share, nullptr, OPEN_EXISTING,
	                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool make_private_dir(const char *parent, char *out, size_t cap)
{
	static const char letters[] =
	    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	unsigned long seed = (unsigned long)GetCurrentProcessId() * 2654435761u ^
	                     (unsigned long)GetTickCount() ^ (unsigned long)time(nullptr);
	// Only its owner (and the system) may use it.
	SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
	PSECURITY_DESCRIPTOR sd = nullptr;
	static const char owner_only[] = "D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)";
	typedef BOOL(WINAPI * Convert)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR *, PULONG);
	HMODULE advapi = GetModuleHandleA("advapi32.dll");
	Convert convert = advapi
	                      ? (Convert)(void *)GetProcAddress(
	                            advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA")
	                      : nullptr;
	if (convert && convert(owner_only, 1, &sd, nullptr))
		sa.lpSecurityDescriptor = sd;
	bool made = false;
	for (int attempt = 0; attempt < 100 && !made; attempt++) {
		char name[PRIVATE_PREFIX_LEN + PRIVATE_SUFFIX + 1];
		memcpy(name, PRIVATE_PREFIX, PRIVATE_PREFIX_LEN);
		for (size_t i = 0; i < PRIVATE_SUFFIX; i++) {
			seed = seed * 1103515245u + 12345u;
			name[PRIVATE_PREFIX_LEN + i] = letters[(seed >> 16) % (sizeof letters - 1)];
		}
		name[sizeof name - 1] = '\0';
		if (!join_path(out, cap, parent, name)) {
			errno = ENAMETOOLONG;
			break;
		}
		if (CreateDirectoryA(out, &sa)) {
			made = true;
		} else if (GetLastError() != ERROR_ALREADY_EXISTS) {
			errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
			break;
		}
	}
	if (sd)
		LocalFree(sd);
	if (!made)
		return false;
	private_hold = open_dir(out, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE);
	if (private_hold == INVALID_HANDLE_VALUE) {
		RemoveDirectoryA(out);
		errno = EACCES;
		return false;
	}
	return true;
}

// Removes dir and all below it; a link or junction is removed itself,
// never followed.
static void remove_tree(const char *dir)
{
	char pattern[PATH_CAP];
	WIN32_FIND_DATAA f;
	HANDLE h = join_path(pattern, sizeof pattern, dir, "*") ? FindFirstFileA(pattern, &f)
	                                                        : INVALID_HANDLE_VALUE;
	if (h != INVALID_HANDLE_VALUE) {
		do {
			char path[PATH_CAP];
			if (strcmp(f.cFileName, ".") == 0 || strcmp(f.cFileName, "..") == 0 ||
			    !join_path(path, sizeof path, dir, f.cFileName))
				continue;
			DWORD a = f.dwFileAttributes;
			if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
				remove_tree(path);
			} else if (a & FILE_ATTRIBUTE_DIRECTORY) {
				RemoveDirectoryA(path);
			} else {
				SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
				DeleteFileA(path);
			}
		} while (FindNextFileA(h, &f));
		FindClose(h);
	}
	RemoveDirectoryA(dir);
}

void remove_private_dir(const char *dir)
{
	close_handle(&private_hold);
	remove_tree(dir);
}

int remove_leftovers(const char *parent, int older_than_seconds, char *first, size_t cap)
{
	first[0] = '\0';
	char pattern[PATH_CAP];
	if (!join_path(pattern, sizeof pattern, parent, ".zentara-receive-*"))
		return 0;
	WIN32_FIND_DATAA f;
	HANDLE h = FindFirstFileA(pattern, &f);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	FILETIME now_ft;
	GetSystemTimeAsFileTime(&now_ft);
	ULARGE_INTEGER now = {{now_ft.dwLowDateTime, now_ft.dwHighDateTime}};
	unsigned long long limit = (unsigned long long)older_than_seconds * 10000000ull;
	int removed = 0;
	do {
		ULARGE_INTEGER changed = {
		    {f.ftLastWriteTime.dwLowDateTime, f.ftLastWriteTime.dwHighDateTime}};
		char path[PATH_CAP];
		// Only a directory of the door's own making, no link, old enough.
		if (!private_name(f.cFileName) ||
		    !(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
		    (f.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
		    now.QuadPart - changed.QuadPart < limit ||
		    !join_path(path, sizeof path, parent, f.cFileName))
			continue;
		// No door working in it: it opens with nobody else holding it.
		HANDLE held = open_dir(path, DELETE | FILE_LIST_DIRECTORY, 0);
		if (held == INVALID_HANDLE_VALUE)
			continue;
		CloseHandle(held);
		remove_tree(path);
		if (removed++ == 0 && strlen(f.cFileName) < cap)
			memcpy(first, f.cFileName, strlen(f.cFileName) + 1);
	} while (FindNextFileA(h, &f));
	FindClose(h);
	return removed;
}
