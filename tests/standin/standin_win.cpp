// The stand-in's Windows parts: the launcher starts the program with
// CreateProcessW and ends with its exit code, the wait is for a console
// control event.
#include "standin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

void end_as_stopped()
{
	// What the C runtime's default Ctrl-C handling does.
	ExitProcess(STATUS_CONTROL_C_EXIT);
}

static HANDLE stop_event;
// -1 means no event has come yet; 0 can't serve, since CTRL_C_EVENT is 0.
static volatile LONG got_event = -1;

static BOOL WINAPI note_event(DWORD event)
{
	// Only the first event is kept: a second one finds got_event no longer -1 and leaves it.
	// Windows calls this handler on a thread of its own, so the number is stored before SetEvent
	// wakes await_signal.
	InterlockedCompareExchange(&got_event, (LONG)event, -1);
	SetEvent(stop_event);
	return TRUE;
}

int await_signal(const std::string &me)
{
	stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	if (!stop_event || !SetConsoleCtrlHandler(note_event, TRUE))
		return 4;
	// Printed once the handler is registered, so whoever reads this line can send the event at
	// once.
	printf("%s waits\n", me.c_str());
	fflush(stdout);
	WaitForSingleObject(stop_event, INFINITE);
	spill(me + ".signal", std::to_string((long)got_event) + "\n");
	return 0;
}

// arg quoted by the C runtime's rules, appended to line with a space.
static void quote(std::wstring *line, const char *arg)
{
	// With length -1, n counts the closing NUL too, hence the n - 1 characters in w.
	int n = MultiByteToWideChar(CP_ACP, 0, arg, -1, nullptr, 0);
	std::wstring w(n > 0 ? (size_t)n - 1 : 0, L'\0');
	if (n > 1)
		MultiByteToWideChar(CP_ACP, 0, arg, -1, &w[0], n);
	if (!line->empty())
		*line += L' ';
	if (!w.empty() && w.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
		*line += w;
		return;
	}
	*line += L'"';
	size_t slashes = 0;
	for (wchar_t c : w) {
		if (c == L'\\') {
			slashes++;
			continue;
		}
		// Backslashes are special only before a quote: one backslash and a quote become three
		// backslashes and a quote, while a\b keeps its single one.
		line->append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
		slashes = 0;
		*line += c;
	}
	// Doubled, or the last backslash would escape the closing quote.
	line->append(slashes * 2, L'\\');
	*line += L'"';
}

static bool program_word(const char *a)
{
	return (a[0] == '.' && (a[1] == '\\' || a[1] == '/'));
}

int launch(int argc, char *argv[])
{
	int at = 1;
	while (at < argc && !program_word(argv[at]))
		at++;
	if (at == argc) {
		fprintf(stderr, "launch: no .\\NAME given\n");
		return 2;
	}
	std::wstring line;
	for (int i = at; i < argc; i++)
		quote(&line, argv[i]);
	wchar_t program[MAX_PATH];
	if (MultiByteToWideChar(CP_ACP, 0, argv[at], -1, program, MAX_PATH) <= 0)
		return 2;
	STARTUPINFOW start;
	memset(&start, 0, sizeof start);
	start.cb = sizeof start;
	PROCESS_INFORMATION child;
	fflush(nullptr);
	// CreateProcessW may write into its command line, so it gets line's own buffer and no
	// constant.
	if (!CreateProcessW(program, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
	                    &child)) {
		fprintf(stderr, "launch: cannot start %s: error %lu\n", argv[at], GetLastError());
		return 126;
	}
	CloseHandle(child.hThread);
	DWORD code = 126;
	WaitForSingleObject(child.hProcess, INFINITE);
	GetExitCodeProcess(child.hProcess, &code);
	CloseHandle(child.hProcess);
	return (int)code;
}
