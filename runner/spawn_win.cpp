// Starting the game package's programs on Windows: CreateProcessW of .\NAME
// from the current directory, no shell, no search path, the arguments
// quoted so that the program's C runtime splits them back into exactly the
// runner's argument list; the check before the pass; the launcher's lookup
// on PATH with PATHEXT; console control events as stop requests.
//
// Stop requests: the program shares the runner's console and its process
// group, so the console sends a Ctrl-C, a Ctrl-Break or a close to it and
// to every process it starts, directly, at the moment it sends it to the
// runner. Nothing needs passing on: a copy sent on with
// GenerateConsoleCtrlEvent would reach the program twice, and a process
// group of its own (CREATE_NEW_PROCESS_GROUP) would turn Ctrl-C off in it.
// The runner only notes the event, waits for the program's end and starts
// no further one. The console calls each process's handler in a thread of
// its own, in no set order: a program that ends at once on the event may be
// reaped before the runner's handler has run, and the runner then goes on
// as if no request had come. A runner started with Ctrl-C turned off passes that on to
// the program and never sees a Ctrl-C itself.
//
// The game lock while a program runs: the runner holds it for the whole
// pass, the programs included. On POSIX the program is handed a copy of the
// lock's descriptor, so that the lock outlives a runner killed while the
// program runs. On Windows that would buy nothing: a LockFileEx lock
// belongs to the process that took it on that open file, not to the handle
// a child inherits or a duplicate; it ends when the runner closes its
// handle or ends, however it ends, and a child holding the same open file
// never held it. So no handle is inherited (bInheritHandles FALSE), and the
// program is tied to the runner instead: it runs in a job object of its own
// that ends every process in it when its last handle closes, which the
// runner holds. A runner ended by force (the task manager, taskkill /F, a
// scheduled task stopped) thus takes the program and anything it started
// with it, rather than leave it writing the game's files with no lock while
// a door, seeing the lock free, checks a turn file against a lastturn.hst
// that HOST.EXE is replacing. Such a program is cut off mid-turn, as by a
// power failure; the records of the pass were saved before it started. The
// system closes the runner's handles in its own order, so the lock may end
// a moment before the program is gone. After the program's own end the
// runner lifts the limit before it lets the job go: a process the program
// left running goes on, as on POSIX. Where the job cannot be had (Windows
// before 8 when the runner already runs in a job that allows no other) the
// program runs without it, and standard error says so.
//
// No batch file or script is started, as the launcher or as a program:
// CreateProcessW hands a .bat or .cmd to cmd.exe, which would read the
// arguments (the game directory) as shell syntax.
#include "spawn.h"

#include "../common/command_line_win.h"
#include "../common/error_text_win.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <windows.h>

// The longest environment variable (PATH, PATHEXT), with its NUL.
constexpr size_t VARIABLE_CAP = 32767;

const char *const DOS_REASON = "a DOS or 16-bit program, which 64-bit Windows cannot start: "
                               "start turnwarden with --launcher (a DOS emulator)";
const char *const NOT_PROGRAM_REASON =
    "not a Windows program (a batch file or script needs a command interpreter, which "
    "turnwarden does not start)";

static volatile LONG first_stop;

static bool wide(const char *text, wchar_t *out, size_t cap)
{
	return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, out, (int)cap) > 0;
}

// What is at path: LOOK_FOUND, or why not, with reason set.
enum Found { LOOK_FOUND, LOOK_MISSING, LOOK_NOT_REGULAR, LOOK_FAILED };
static Found look_at(const char *path, char *reason, size_t cap)
{
	wchar_t w[PATH_CAP];
	if (!wide(path, w, PATH_CAP)) {
		give_reason(reason, cap, "not found");
		return LOOK_MISSING;
	}
	DWORD attributes = GetFileAttributesW(w);
	if (attributes == INVALID_FILE_ATTRIBUTES) {
		DWORD e = GetLastError();
		if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ||
		    e == ERROR_INVALID_NAME || e == ERROR_BAD_NETPATH || e == ERROR_INVALID_DRIVE) {
			give_reason(reason, cap, "not found");
			return LOOK_MISSING;
		}
		windows_error_text(e, reason, cap);
		return LOOK_FAILED;
	}
	if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
		give_reason(reason, cap, "not a regular file");
		return LOOK_NOT_REGULAR;
	}
	return LOOK_FOUND;
}

static uint32_t le32(const unsigned char *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// True when the file at path is a Windows program image (an "MZ" header
// whose offset at 0x3C leads to a "PE\0\0" signature), which CreateProcessW
// starts by itself. False with why in reason.
static bool windows_image(const char *path, char *reason, size_t cap)
{
	unsigned char head[64];
	long n = read_block(path, head, sizeof head);
	if (n < 0) {
		format_text(reason, cap, "cannot be read: %s", strerror(errno));
		return false;
	}
	if (n < 2 || head[0] != 'M' || head[1] != 'Z') {
		give_reason(reason, cap, NOT_PROGRAM_REASON);
		return false;
	}
	unsigned char signature[4];
	if (n < (long)sizeof head ||
	    read_block_at(path, le32(head + 0x3C), signature, sizeof signature) != 4 ||
	    memcmp(signature, "PE\0\0", 4) != 0) {
		give_reason(reason, cap, DOS_REASON);
		return false;
	}
	return true;
}

static bool has_separator(const char *word)
{
	return strpbrk(word, "\\/:") != nullptr;
}

// A Windows program at path; false (quietly) for anything else.
static bool startable(const char *path)
{
	char reason[REASON_SIZE];
	return look_at(path, reason, sizeof reason) == LOOK_FOUND &&
	       windows_image(path, reason, sizeof reason);
}

// Tries dir\word, and dir\word with each extension of PATHEXT when word has
// none of its own, the order in which the command interpreter tries them.
static bool try_directory(const char *dir, const char *word, const char *extensions, char *path,
                          size_t cap, bool *other)
{
	char reason[REASON_SIZE];
	bool own_extension = strchr(word, '.') != nullptr;
	if (own_extension && join_path(path, cap, dir, word)) {
		if (startable(path))
			return true;
		if (look_at(path, reason, sizeof reason) == LOOK_FOUND)
			*other = true;
	}
	const char *e = extensions;
	while (!own_extension && *e) {
		const char *end = strchr(e, ';');
		size_t n = end ? (size_t)(end - e) : strlen(e);
		char name[PATH_CAP];
		if (n > 0 && format_text(name, sizeof name, "%s%.*s", word, (int)n, e) &&
		    join_path(path, cap, dir, name)) {
			if (startable(path))
				return true;
			if (look_at(path, reason, sizeof reason) == LOOK_FOUND)
				*other = true;
		}
		if (!end)
			break;
		e = end + 1;
	}
	return false;
}

bool find_launcher(const char *word, char *path, size_t cap, char *reason, size_t reason_cap)
{
	if (has_separator(word)) {
		if (look_at(word, reason, reason_cap) != LOOK_FOUND ||
		    !windows_image(word, reason, reason_cap))
			return false;
		if (!format_text(path, cap, "%s", word)) {
			give_reason(reason, reason_cap, "name too long");
			return false;
		}
		return true;
	}
	static char search[VARIABLE_CAP];
	static char extensions[VARIABLE_CAP];
	DWORD n = GetEnvironmentVariableA("PATH", search, sizeof search);
	if (n == 0 || n >= sizeof search)
		search[0] = '\0';
	n = GetEnvironmentVariableA("PATHEXT", extensions, sizeof extensions);
	if (n == 0 || n >= sizeof extensions)
		format_text(extensions, sizeof extensions, ".COM;.EXE;.BAT;.CMD");
	// Each PATH entry in turn; an entry may stand in quotes, an empty one
	// is skipped. The current directory is not searched: it holds the game
	// package, not its launcher.
	bool other = false;
	for (const char *p = search; *p;) {
		const char *end = strchr(p, ';');
		size_t len = end ? (size_t)(end - p) : strlen(p);
		const char *dir = p;
		if (len >= 2 && dir[0] == '"' && dir[len - 1] == '"') {
			dir++;
			len -= 2;
		}
		char entry[PATH_CAP];
		if (len > 0 && format_text(entry, sizeof entry, "%.*s", (int)len, dir) &&
		    try_directory(entry, word, extensions, path, cap, &other))
			return true;
		if (!end)
			break;
		p = end + 1;
	}
	path[0] = '\0';
	give_reason(reason, reason_cap,
	            other ? "not found on the search path (PATH) as a Windows program; what is "
	                    "there needs a command interpreter, which turnwarden does not start"
	                  : "not found on the search path (PATH)");
	return false;
}

bool check_outside_program(const char *name, bool launched, char *reason, size_t reason_cap)
{
	char path[PATH_CAP];
	if (!join_path(path, sizeof path, ".", name)) {
		give_reason(reason, reason_cap, "name too long");
		return false;
	}
	if (look_at(path, reason, reason_cap) != LOOK_FOUND)
		return false;
	if (launched) {
		// The launcher reads it, whatever it holds.
		if (file_readable(path))
			return true;
		format_text(reason, reason_cap, "cannot be read: %s", strerror(errno));
		return false;
	}
	return windows_image(path, reason, reason_cap);
}

bool working_directory(char *buf, size_t cap)
{
	DWORD n = GetCurrentDirectoryA((DWORD)cap, buf);
	return n > 0 && n < cap;
}

// The programs inherit no handle (bInheritHandles FALSE): nothing to do.
void keep_from_programs(FILE *) {}

// The C runtime's signal numbers stand for the events: SIGINT for Ctrl-C,
// SIGBREAK for Ctrl-Break, SIGTERM for the console's close and the
// system's shutdown.
static BOOL WINAPI note_stop(DWORD event)
{
	int sig;
	switch (event) {
	case CTRL_C_EVENT:
		sig = SIGINT;
		break;
	case CTRL_BREAK_EVENT:
		sig = SIGBREAK;
		break;
	case CTRL_CLOSE_EVENT:
	case CTRL_SHUTDOWN_EVENT:
		sig = SIGTERM;
		break;
	case CTRL_LOGOFF_EVENT:
		// Sent for any user's log-off, also to a runner started for
		// another one (a scheduled task): not a request to stop. The
		// system ends the runner with its own session.
		return TRUE;
	default:
		return FALSE;
	}
	InterlockedCompareExchange(&first_stop, sig, 0);
	if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
		// The system ends the runner when this returns, or a few seconds
		// after the event whatever it does. Until then the runner goes on:
		// it waits for the program (which got the close as well), starts
		// no other, and ends by itself.
		Sleep(INFINITE);
	}
	return TRUE;
}

void catch_stop_requests()
{
	SetConsoleCtrlHandler(note_stop, TRUE);
}

int stop_request()
{
	return (int)first_stop;
}

const int NAME_TOO_LONG_NUMBER = 0;

PathState program_state(const char *path, int *number, char *reason, size_t cap)
{
	*number = 0;
	switch (look_at(path, reason, cap)) {
	case LOOK_FOUND:
		return PATH_THERE;
	case LOOK_MISSING:
		return PATH_MISSING;
	default:
		return PATH_UNUSABLE;
	}
}

// How a program's exit code reads. Codes of the NTSTATUS error class
// (0xC0000000 and up) are not exit statuses a program chose: the system
// ended it (Ctrl-C, an exception, a missing DLL) or another process
// terminated it with such a code.
static void ended(RunResult *r, DWORD code)
{
	// The signal the C runtime reports for each, where it has one.
	static const struct {
		DWORD code;
		int sig;
		const char *how;
	} known[] = {
	    {0xC000013Au, SIGINT, "ended by Ctrl-C or Ctrl-Break"},
	    {0xC0000005u, SIGSEGV, "ended by an access violation"},
	    {0xC00000FDu, SIGSEGV, "ended by a stack overflow"},
	    {0xC000001Du, SIGILL, "ended by an illegal instruction"},
	    {0xC0000094u, SIGFPE, "ended by a division by zero"},
	    {0xC0000409u, SIGABRT, "ended by a fail-fast exception"},
	    {0xC0000135u, 0, "ended at its start: a DLL it needs was not found"},
	};
	if ((code & 0xC0000000u) != 0xC0000000u) {
		outcome(r, RUN_EXITED, (int)code, "");
		return;
	}
	char how[REASON_SIZE];
	int sig = 0;
	const char *text = "ended by an exception";
	for (const auto &k : known)
		if (k.code == code) {
			sig = k.sig;
			text = k.how;
		}
	if (!format_text(how, sizeof how, "%s (exit code 0x%08lX)", text, (unsigned long)code))
		format_text(how, sizeof how, "%s", text);
	outcome(r, RUN_KILLED, sig, how);
}

// A job object that ends its processes when its last handle closes, or
// nullptr with the system's reason.
static HANDLE tying_job(char *reason, size_t cap)
{
	HANDLE job = CreateJobObjectW(nullptr, nullptr);
	if (!job) {
		windows_error_text(GetLastError(), reason, cap);
		return nullptr;
	}
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
	memset(&limits, 0, sizeof limits);
	limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
	if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
	                             sizeof limits)) {
		windows_error_text(GetLastError(), reason, cap);
		CloseHandle(job);
		return nullptr;
	}
	return job;
}

// Lets the job go after its program ended, the processes it left included.
static void release_job(HANDLE job)
{
	if (!job)
		return;
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
	memset(&limits, 0, sizeof limits);
	SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
	CloseHandle(job);
}

// Puts the suspended program into a job that ends it with the runner; says
// on standard error when it cannot, and the program then runs untied.
static HANDLE tie_to_runner(HANDLE process, const char *name)
{
	char reason[REASON_SIZE];
	HANDLE job = tying_job(reason, sizeof reason);
	if (job && !AssignProcessToJobObject(job, process)) {
		windows_error_text(GetLastError(), reason, sizeof reason);
		CloseHandle(job);
		job = nullptr;
	}
	if (!job)
		fprintf(
		    stderr,
		    "turnwarden: %s runs without a tie to turnwarden (%s): if turnwarden is ended "
		    "by force, it runs on without the game lock\n",
		    name, reason);
	return job;
}

void run_outside_program(const char *const launcher[], const char *name, const char *const args[],
                         RunResult *result)
{
	char path[PATH_CAP];
	if (!ready_to_start(launcher, name, path, sizeof path, result))
		return;

	// Without a launcher argv[0] is the bare name, as on POSIX.
	static WinCommandLine command;
	command.length = 0;
	command.text[0] = L'\0';
	bool fits = true;
	if (launcher[0]) {
		for (int i = 0; launcher[i] && fits; i++)
			fits = append_argument(&command, launcher[i]);
		fits = fits && append_argument(&command, path);
	} else {
		fits = append_argument(&command, name);
	}
	for (int i = 0; args[i] && fits; i++)
		fits = append_argument(&command, args[i]);
	wchar_t program[PATH_CAP];
	if (!fits || !wide(launcher[0] ? launcher[0] : path, program, PATH_CAP)) {
		outcome(result, RUN_NOT_STARTED, 0,
		        "the command line is too long or not convertible");
		return;
	}

	fflush(nullptr);

	STARTUPINFOW start;
	memset(&start, 0, sizeof start);
	start.cb = sizeof start;
	PROCESS_INFORMATION child;
	// With an application name CreateProcessW looks in no other directory.
	// The program starts suspended: a stop request noted while it was
	// being created ends it before it has run at all.
	if (!CreateProcessW(program, command.text, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
	                    nullptr, nullptr, &start, &child)) {
		DWORD e = GetLastError();
		char reason[REASON_SIZE];
		windows_error_text(e, reason, sizeof reason);
		outcome(result, RUN_NOT_STARTED, (int)e, reason);
		return;
	}
	HANDLE job = tie_to_runner(child.hProcess, name);
	if (first_stop) {
		TerminateProcess(child.hProcess, STATUS_CONTROL_C_EXIT);
		WaitForSingleObject(child.hProcess, INFINITE);
		CloseHandle(child.hThread);
		CloseHandle(child.hProcess);
		if (job)
			CloseHandle(job);
		outcome(result, RUN_SKIPPED, first_stop, "the turn was interrupted");
		return;
	}
	ResumeThread(child.hThread);
	CloseHandle(child.hThread);
	DWORD code = 0;
	bool waited = WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
	              GetExitCodeProcess(child.hProcess, &code);
	DWORD e = GetLastError();
	CloseHandle(child.hProcess);
	release_job(job);
	if (!waited) {
		char reason[REASON_SIZE];
		windows_error_text(e, reason, sizeof reason);
		outcome(result, RUN_NOT_STARTED, (int)e, reason);
		return;
	}
	ended(result, code);
}
