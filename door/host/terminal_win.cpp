// The local console on Windows: single keys without echo or line editing
// for the run, ANSI colour through the console's virtual-terminal mode
// where it has one, and the console's modes put back at the end. Ctrl-C
// and the close button are stop requests (line_win.cpp), which end the run
// the ordinary way, so the modes are put back then too.
#include "terminal.h"

#include <cstdlib>
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

static HANDLE console_in = INVALID_HANDLE_VALUE, console_out = INVALID_HANDLE_VALUE;
static DWORD saved_in_mode, saved_out_mode;
static bool in_saved, out_saved;
// A console that shows no ANSI sequences (before Windows 10).
static bool no_ansi;

void restore_terminal(long long)
{
	if (in_saved)
		SetConsoleMode(console_in, saved_in_mode);
	if (out_saved)
		SetConsoleMode(console_out, saved_out_mode);
}

static void restore_at_exit()
{
	restore_terminal(0);
}

bool terminal_shows_ansi()
{
	return !no_ansi;
}

bool setup_terminal(const HostSettings *settings, int, long long)
{
	if (settings->io != IO_STDIO)
		return true;
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
	DWORD mode;
	if (GetConsoleMode(in, &mode)) {
		console_in = in;
		saved_in_mode = mode;
		in_saved = true;
		// Keys one at a time, not echoed; Ctrl-C stays a control event.
		DWORD raw = (mode | ENABLE_PROCESSED_INPUT) &
		            ~(DWORD)(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
		SetConsoleMode(in, raw);
	}
	if (GetConsoleMode(out, &mode)) {
		console_out = out;
		saved_out_mode = mode;
		out_saved = true;
		if (!SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT |
		                             ENABLE_VIRTUAL_TERMINAL_PROCESSING))
			no_ansi = true;
	}
	// However the program ends from here on, through exit, the console
	// gets its modes back.
	atexit(restore_at_exit);
	return true;
}

// The console's modes stay as the door set them during a transfer: the
// console is the sysop's own screen, where no protocol program's caller
// sits, and standard streams that are pipes have no modes.
bool terminal_transfer_mode(bool, long long)
{
	return true;
}
