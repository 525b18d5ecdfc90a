// The caller's terminal on POSIX: raw mode for the run when the line is a
// terminal, restored at the end and on a fatal signal.
#include "terminal.h"

#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

static struct termios saved_termios, door_termios;
static bool termios_saved;
// What the fatal-signal handler writes the colour reset to, or -1.
static int reset_fd = -1;

void restore_terminal()
{
	if (termios_saved)
		tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
}

static void on_fatal_signal(int sig)
{
	static const char reset[] = "\x1b[0m";
	if (reset_fd >= 0)
		(void)!write(reset_fd, reset, sizeof reset - 1);
	restore_terminal();
	signal(sig, SIG_DFL);
	raise(sig);
}

void setup_terminal(const HostSettings *settings, int out_fd)
{
	reset_fd = settings->colour == COLOUR_ANSI ? out_fd : -1;
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_fatal_signal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGQUIT, &sa, nullptr);
	signal(SIGXFSZ, SIG_IGN);
	signal(SIGPIPE, SIG_IGN);

	if (settings->io != IO_STDIO || !isatty(STDIN_FILENO) ||
	    tcgetattr(STDIN_FILENO, &saved_termios) != 0)
		return;
	termios_saved = true;
	struct termios raw = saved_termios;
	raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
	raw.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR);
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
	door_termios = raw;
}

void terminal_transfer_mode(bool on)
{
	if (!termios_saved)
		return;
	struct termios t = door_termios;
	if (on)
		cfmakeraw(&t);
	tcsetattr(STDIN_FILENO, TCSADRAIN, &t);
}
