// The caller's terminal on POSIX: raw mode for the run when the line is a
// terminal, restored at the end and on a fatal signal, and the signals that
// tell the door the caller went away.
#include "local.h"
#include "posix.h"

#include <cstring>
#include <termios.h>
#include <unistd.h>

static struct termios saved_termios, door_termios;
static bool termios_saved;
static volatile sig_atomic_t hung_up;
sigset_t wait_mask;

void restore_terminal()
{
	if (termios_saved)
		tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
}

static void on_fatal_signal(int sig)
{
	static const char reset[] = "\x1b[0m";
	if (host.colour == COLOUR_ANSI)
		(void)!write(line_out_fd(), reset, sizeof reset - 1);
	restore_terminal();
	signal(sig, SIG_DFL);
	raise(sig);
}

static void on_hangup(int sig)
{
	hung_up = sig;
}

bool line_hung_up()
{
	return hung_up != 0;
}

const char *hangup_reason()
{
	return hung_up == SIGTERM ? "Run ended: the BBS sent SIGTERM." : "Caller hung up.";
}

void setup_terminal()
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_hangup;
	sigaction(SIGHUP, &sa, nullptr);
	// SIGTERM is how many BBSes end a door when the caller drops: the same
	// end as a hang-up.
	sigaction(SIGTERM, &sa, nullptr);
	// A hang-up stays pending until a wait on the line lets it in: the wait
	// cannot miss one that comes just before it, and no record is left half
	// changed.
	sigset_t hup;
	sigemptyset(&hup);
	sigaddset(&hup, SIGHUP);
	sigaddset(&hup, SIGTERM);
	sigprocmask(SIG_BLOCK, &hup, &wait_mask);
	sigdelset(&wait_mask, SIGHUP);
	sigdelset(&wait_mask, SIGTERM);
	sa.sa_handler = on_fatal_signal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGQUIT, &sa, nullptr);
	signal(SIGXFSZ, SIG_IGN);
	signal(SIGPIPE, SIG_IGN);

	if (host.io != IO_STDIO || !isatty(STDIN_FILENO) ||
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
