// The local host: runs the door as an ordinary program, the way a BBS on
// Linux starts an external door, or from a shell. It parses the command
// line, owns the caller's terminal, the key waits and the BBS log, and
// maps the door's colour bytes. Transfers and ini reading have files of
// their own. Start reading main().
#include "local.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

HostSettings host;

constexpr size_t OUTPUT_CAP = 8192;
constexpr size_t LOG_LINE_CAP = 2048;
constexpr int DEFAULT_IDLE_SECONDS = 300;
constexpr long MAX_IDLE_SECONDS = 86400; // a day: in milliseconds it fits an int

static const char USAGE[] =
    "Usage: zentara [OPTIONS] [--] [PARAM ...]\n"
    "Runs the ZENTARA door once for one caller. The first letter of the first\n"
    "PARAM picks the action: j join, d download RST, u upload TRN, r resign,\n"
    "l standings. With no PARAM the door only starts up.\n"
    "\n"
    "  --user NAME          the caller's name (at most 35 characters)\n"
    "  --dropfile FILE      or read it from the BBS drop file DOOR32.SYS / DOOR.SYS\n"
    "  --system-dir DIR     BBS system directory with config.pro and pex/planets.ini\n"
    "                       (default: the current directory)\n"
    "  --log FILE           BBS log (default: DIR/zentara.log)\n"
    "  --colour MODE        ansi (default), plain or raw colour bytes\n"
    "  --transfer-dir DIR   the caller's side of file transfers (default: .)\n"
    "  --idle SECONDS       end the run after this long without a key (default 300)\n"
    "  --help               show this text\n";

static const char COLOUR_RESET[] = "\x1b[0m";

// Terminal state, restored at the end of the run and on a fatal signal.
static struct termios saved_termios;
static bool termios_saved;
static volatile sig_atomic_t hung_up;
// The signal mask during a key wait: the run's mask with SIGHUP let in.
static sigset_t wait_mask;

static void restore_terminal()
{
	if (termios_saved)
		tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
}

static void on_fatal_signal(int sig)
{
	if (host.colour == COLOUR_ANSI)
		(void)!write(STDOUT_FILENO, COLOUR_RESET, sizeof COLOUR_RESET - 1);
	restore_terminal();
	signal(sig, SIG_DFL);
	raise(sig);
}

static void on_hangup(int)
{
	hung_up = 1;
}

static void setup_terminal()
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_hangup;
	sigaction(SIGHUP, &sa, nullptr);
	// A hang-up stays pending until a key wait lets it in: the wait cannot
	// miss one that comes just before it.
	sigset_t hup;
	sigemptyset(&hup);
	sigaddset(&hup, SIGHUP);
	sigprocmask(SIG_BLOCK, &hup, &wait_mask);
	sigdelset(&wait_mask, SIGHUP);
	sa.sa_handler = on_fatal_signal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGQUIT, &sa, nullptr);
	signal(SIGXFSZ, SIG_IGN);
	signal(SIGPIPE, SIG_IGN);

	if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_termios) != 0)
		return;
	termios_saved = true;
	struct termios raw = saved_termios;
	raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
	raw.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR);
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
}

// ---- output ----

static const char *colour_sequence(unsigned char c)
{
	switch (c) {
	case 0x01:
		return "\x1b[0;1;31m"; // errors: bright red
	case 0x02:
		return "\x1b[0;32m";
	case 0x03:
		return "\x1b[0;1;33m";
	case 0x04:
		return "\x1b[0;36m";
	case 0x05:
		return "\x1b[0;1;35m";
	case 0x06:
		return "\x1b[0;1;32m";
	case 0x07:
		return "\x1b[0;37m";
	case 0x11:
		return "\x1b[0;1;5;31m"; // warnings: blinking red
	default:
		return nullptr;
	}
}

void host_write(const char *text)
{
	for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
		const char *seq = host.colour == COLOUR_RAW ? nullptr : colour_sequence(*p);
		if (seq) {
			if (host.colour == COLOUR_ANSI)
				fputs(seq, stdout);
		} else {
			putchar(*p);
		}
	}
}

// The formatted text in buf, or fallback when it does not fit.
static const char *formatted(char *buf, size_t cap, const char *fallback, const char *fmt,
                             va_list ap)
{
	return vformat_text(buf, cap, fmt, ap) ? buf : fallback;
}

void host_print(const char *fmt, ...)
{
	static char text[OUTPUT_CAP];
	va_list ap;
	va_start(ap, fmt);
	host_write(formatted(text, sizeof text, "\n\r[a line too long to show was left out]\n\r",
	                     fmt, ap));
	va_end(ap);
}

void host_attribute(unsigned char attribute)
{
	if (host.colour != COLOUR_ANSI)
		return;
	if (const char *seq = colour_sequence(attribute))
		fputs(seq, stdout);
}

// ---- the log ----

static void write_log_line(const char *text)
{
	static char line[LOG_LINE_CAP + 32];
	char stamp[32];
	time_t now = time(nullptr);
	struct tm tm;
	localtime_r(&now, &tm);
	strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
	if (!format_text(line, sizeof line, "%s %s\n", stamp, text))
		return;
	int fd = open(host.log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	size_t n = strlen(line);
	if (fd < 0 || write(fd, line, n) != (ssize_t)n) {
		static bool warned;
		if (!warned)
			fprintf(stderr, "zentara: cannot write the log %s: %s\n", host.log_file,
			        strerror(errno));
		warned = true;
	}
	if (fd >= 0)
		close(fd);
}

void host_log(int level, const char *fmt, ...)
{
	(void)level; // one log level on this host
	static char text[LOG_LINE_CAP];
	va_list ap;
	va_start(ap, fmt);
	write_log_line(
	    formatted(text, sizeof text, "[a log line too long to keep was left out]", fmt, ap));
	va_end(ap);
}

// ---- the end of a run ----

static void end_run()
{
	if (host.colour == COLOUR_ANSI)
		fputs(COLOUR_RESET, stdout);
	fflush(stdout);
	restore_terminal();
}

void door_exit()
{
	end_run();
	exit(0);
}

[[noreturn]] static void caller_gone(const char *why, const char *to_caller)
{
	if (to_caller)
		host_write(to_caller);
	host_log(0, "%s", why);
	door_exit();
}

// ---- keys ----

// Enter arrives as CR, CR LF, CR NUL or LF; each is one "\r".
static bool after_cr;

// read_key_byte's result when no key came in time.
constexpr int KEY_TIMEOUT = -1;

static int read_key_byte(int timeout_ms)
{
	for (;;) {
		if (hung_up)
			caller_gone("Caller hung up.", nullptr);
		struct pollfd p = {STDIN_FILENO, POLLIN, 0};
		struct timespec limit = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000};
		int r = ppoll(&p, 1, &limit, &wait_mask);
		if (r < 0 && errno == EINTR)
			continue;
		if (r == 0)
			return KEY_TIMEOUT;
		unsigned char b;
		ssize_t n = read(STDIN_FILENO, &b, 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			caller_gone("Caller lost: end of input.", nullptr);
		return b;
	}
}

char host_wait_key(const char *allowed)
{
	fflush(stdout);
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	long limit_ms = (long)host.idle_seconds * 1000;
	for (;;) {
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		long spent =
		    (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
		long left = limit_ms - spent;
		int b = left > 0 ? read_key_byte((int)left) : KEY_TIMEOUT;
		if (b == KEY_TIMEOUT)
			caller_gone("Caller idle too long, run ended.",
			            "\n\r\n\rNo key for too long: the door ends now.\n\r");
		bool was_cr = after_cr;
		after_cr = b == '\r';
		if (was_cr && (b == '\n' || b == '\0'))
			continue;
		if (b == '\n')
			b = '\r';
		if (b != '\0' && strchr(allowed, b))
			return (char)b;
	}
}

// ---- identity and options ----

const char *caller_name()
{
	return host.caller;
}

const char *system_dir()
{
	return host.system_dir;
}

[[noreturn]] static void usage_error(const char *fmt, const char *arg)
{
	fputs("zentara: ", stderr);
	fprintf(stderr, fmt, arg);
	fputs("\nTry 'zentara --help'.\n", stderr);
	exit(2);
}

static void set_text(char *dest, size_t cap, const char *value, const char *what)
{
	if (!format_text(dest, cap, "%s", value))
		usage_error("%s is too long", what);
}

static void set_caller(const char *name)
{
	size_t n = strlen(name);
	if (n == 0)
		usage_error("%s: the caller's name is empty", "--user");
	if (n >= sizeof host.caller)
		usage_error("the caller's name \"%s\" is longer than 35 characters, which the "
		            "door cannot store",
		            name);
	// Slots are free exactly when they hold this name: a caller by that name
	// would own every free race.
	// Each log line tells one event: a line end in a name could forge others.
	if (strpbrk(name, "\r\n"))
		usage_error("the caller's name \"%s\" holds a line end", name);
	if (strcmp(name, FREE_SLOT_NAME) == 0)
		usage_error("the caller's name \"%s\" marks a free race and cannot be used", name);
	memcpy(host.caller, name, n + 1);
}

static int parse_options(int argc, char *argv[], int *first_param)
{
	const char *dropfile = nullptr;
	bool have_user = false, have_log = false;
	set_text(host.system_dir, sizeof host.system_dir, ".", "--system-dir");
	set_text(host.transfer_dir, sizeof host.transfer_dir, ".", "--transfer-dir");
	host.colour = COLOUR_ANSI;
	host.idle_seconds = DEFAULT_IDLE_SECONDS;
	int i = 1;
	for (; i < argc; i++) {
		const char *opt = argv[i];
		if (strcmp(opt, "--") == 0) {
			i++;
			break;
		}
		if (opt[0] != '-' || opt[1] == '\0')
			break; // the first parameter
		if (opt[1] != '-')
			usage_error("unknown option %s (parameters that begin with '-' follow --)",
			            opt);
		if (strcmp(opt, "--help") == 0) {
			fputs(USAGE, stdout);
			exit(0);
		}
		static const char *const with_value[] = {
		    "--system-dir", "--user",         "--dropfile", "--log",
		    "--colour",     "--transfer-dir", "--idle"};
		bool known = false;
		for (const char *w : with_value)
			known = known || strcmp(opt, w) == 0;
		if (!known)
			usage_error("unknown option %s", opt);
		if (i + 1 >= argc)
			usage_error("%s needs a value", opt);
		const char *v = argv[++i];
		if (strcmp(opt, "--system-dir") == 0) {
			set_text(host.system_dir, sizeof host.system_dir, v, opt);
		} else if (strcmp(opt, "--user") == 0) {
			set_caller(v);
			have_user = true;
		} else if (strcmp(opt, "--dropfile") == 0) {
			dropfile = v;
		} else if (strcmp(opt, "--log") == 0) {
			set_text(host.log_file, sizeof host.log_file, v, opt);
			have_log = true;
		} else if (strcmp(opt, "--colour") == 0) {
			if (strcmp(v, "ansi") == 0)
				host.colour = COLOUR_ANSI;
			else if (strcmp(v, "plain") == 0)
				host.colour = COLOUR_PLAIN;
			else if (strcmp(v, "raw") == 0)
				host.colour = COLOUR_RAW;
			else
				usage_error("--colour takes ansi, plain or raw, not %s", v);
		} else if (strcmp(opt, "--transfer-dir") == 0) {
			set_text(host.transfer_dir, sizeof host.transfer_dir, v, opt);
		} else {
			char *end;
			long s = strtol(v, &end, 10);
			if (*v == '\0' || *end != '\0' || s <= 0 || s > MAX_IDLE_SECONDS)
				usage_error(
				    "--idle takes a number of seconds from 1 to 86400, not %s", v);
			host.idle_seconds = (int)s;
		}
	}
	if (have_user && dropfile)
		usage_error("%s: give --user or --dropfile, not both", "--user");
	if (dropfile) {
		char name[256], error[PATH_CAP + 128];
		if (!read_drop_file(dropfile, name, sizeof name, error, sizeof error))
			usage_error("%s", error);
		set_caller(name);
	} else if (!have_user) {
		usage_error("%s: the caller's name is needed (--user NAME or --dropfile FILE)",
		            "--user");
	}
	if (!have_log &&
	    !join_path(host.log_file, sizeof host.log_file, host.system_dir, "zentara.log"))
		usage_error("%s is too long", "--system-dir");
	*first_param = i;
	return argc - i;
}

int main(int argc, char *argv[])
{
	int first;
	int count = parse_options(argc, argv, &first);
	setup_terminal();
	// argv[first] becomes the door's parameter 1.
	door_main(count, argv + first - 1);
	door_exit();
}
