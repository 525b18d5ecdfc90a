// Starting the game package's programs on Windows: CreateProcessW of .\NAME
// from the current directory, no shell, no search path, the arguments
// quoted so that the program's C runtime splits them back into exactly the
// runner's argument list.
//
// Console rules: the program shares the runner's console, so Ctrl-C and
// Ctrl-Break reach it directly and it decides what they mean. While it runs
// the runner ignores them itself, waits for its end and reports its exit
// code; a program ended by Ctrl-C exits with STATUS_CONTROL_C_EXIT, which is
// a failure like any nonzero code. Closing the console ends both, as
// Windows does for every process attached to it.
#include "runner.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

// The longest command line CreateProcessW takes, in wide characters.
constexpr size_t COMMAND_CAP = 32768;

struct CommandLine {
	wchar_t text[COMMAND_CAP];
	size_t length;
};

static bool put(CommandLine *c, wchar_t ch, size_t count)
{
	if (c->length + count >= COMMAND_CAP)
		return false;
	for (size_t i = 0; i < count; i++)
		c->text[c->length++] = ch;
	c->text[c->length] = L'\0';
	return true;
}

// Appends arg, separated by a space, quoted by the rules by which the
// Microsoft C runtime splits a command line: an argument without blanks or
// quotes goes as it is; otherwise it goes in quotes, where a run of n
// backslashes before a quote becomes 2n+1 backslashes and the quote, a run
// before the closing quote 2n backslashes, and other backslashes stay.
static bool append_argument(CommandLine *c, const char *arg)
{
	wchar_t w[COMMAND_CAP];
	if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, arg, -1, w, (int)COMMAND_CAP) <= 0)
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

// Ctrl-C and Ctrl-Break are the program's to handle while it runs.
static BOOL WINAPI leave_to_program(DWORD event)
{
	return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

bool run_outside_program(const char *name, const char *const args[])
{
	char path[PATH_CAP];
	wchar_t program[PATH_CAP];
	if (!join_path(path, sizeof path, ".", name) ||
	    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, program, (int)PATH_CAP) <=
	        0)
		return false;
	static CommandLine command;
	command.length = 0;
	command.text[0] = L'\0';
	if (!append_argument(&command, name))
		return false;
	for (int i = 0; args[i]; i++)
		if (!append_argument(&command, args[i]))
			return false;

	fflush(nullptr);

	STARTUPINFOW start;
	memset(&start, 0, sizeof start);
	start.cb = sizeof start;
	PROCESS_INFORMATION child;
	// With an application name CreateProcessW looks in no other directory;
	// it adds ".exe" only to a name without an extension.
	if (!CreateProcessW(program, command.text, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
	                    &start, &child))
		return false;
	CloseHandle(child.hThread);
	SetConsoleCtrlHandler(leave_to_program, TRUE);
	DWORD code = 1;
	bool ended = WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
	             GetExitCodeProcess(child.hProcess, &code);
	SetConsoleCtrlHandler(leave_to_program, FALSE);
	CloseHandle(child.hProcess);
	return ended && code == 0;
}
