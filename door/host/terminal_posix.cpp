// The caller's terminal on POSIX: raw mode for the run when the line is a
// terminal, restored at the end and on a fatal signal.
#include "terminal.h"

#include "../../common/clock.h"
#include "line_posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static struct termios saved_termios, door_termios;
static bool termios_saved;
// What the fatal-signal handler writes the colour reset to, or -1.
static int reset_fd = -1;

// Sets the terminal's mode once the output written so far has gone out
// (how: TCSADRAIN, or TCSAFLUSH to drop unread input as well). A caller who
// takes no output could hold the drain for ever: it is waited for until
// drain_by_ms (the clock's milliseconds; 0 waits not at all) and with the
// hang-up signals let in, and then the mode is set at once. True when the
// output went out in time.
static bool set_after_drain(const struct termios *t, int how, long long drain_by_ms)
{
	while (!line_hung_up() && clock_ms() < drain_by_ms) {
		sigset_t saved;
		line_tick_start(&saved);
		int r = tcsetattr(STDIN_FILENO, how, t);
		line_tick_stop(&saved);
		if (r == 0)
			return true;
		if (errno != EINTR)
			break;
	}
	tcsetattr(STDIN_FILENO, TCSANOW, t);
	if (how == TCSAFLUSH)
		tcflush(STDIN_FILENO, TCIFLUSH);
	return false;
}

void restore_terminal(long long drain_by_ms)
{
	if (termios_saved)
		set_after_drain(&saved_termios, TCSAFLUSH, drain_by_ms);
}

static void on_fatal_signal(int sig)
{
	static const char reset[] = "\x1b[0m";
	// Nothing here waits on the caller: a full line takes no reset.
	struct pollfd p = {reset_fd, POLLOUT, 0};
	if (reset_fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLOUT))
		(void)!write(reset_fd, reset, sizeof reset - 1);
	if (termios_saved) {
		tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
		tcflush(STDIN_FILENO, TCIFLUSH);
	}
	signal(sig, SIG_DFL);
	raise(sig);
}

bool setup_terminal(const HostSettings *settings, int out_fd, long long drain_by_ms)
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
		return true;
	termios_saved = true;
	struct termios raw = saved_termios;
	// Keys one at a time, unechoed; Ctrl-C and the other signal keys come in
	// as keys (a key wait ends the run on Ctrl-C as on a hang-up).
	raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG);
	raw.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR);
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	door_termios = raw;
	return set_after_drain(&raw, TCSAFLUSH, drain_by_ms);
}

// A terminal shows what it is sent; which sequences it knows is the
// caller's choice of --colour.
bool terminal_shows_ansi()
{
	return true;
}

bool terminal_transfer_mode(bool on, long long drain_by_ms)
{
	if (!termios_saved)
		return true;
	struct termios t = door_termios;
	if (on)
		cfmakeraw(&t);
	return set_after_drain(&t, TCSADRAIN, drain_by_ms);
}
