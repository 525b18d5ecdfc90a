// The door's command line: one table of options (getopt_long), each with
// its case, and the checks of the caller's name.
#include "options.h"

#include "dropfile.h"
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>

constexpr int DEFAULT_IDLE_SECONDS = 300;
constexpr int DEFAULT_TRANSFER_IDLE_SECONDS = 60;
constexpr long MAX_IDLE_SECONDS = 86400; // a day: in milliseconds it fits an int

// The protocol programs when the sysop names none.
#define DEFAULT_SEND_COMMAND "sz --zmodem --binary --try-8k --overwrite --quiet %f"
#define DEFAULT_RECEIVE_COMMAND "rz --zmodem --binary --restricted --quiet"

static const char USAGE[] =
    "Usage: zentara [OPTIONS] [--] [PARAM ...]\n"
    "Runs the ZENTARA door once for one caller. The first letter of the first\n"
    "PARAM picks the action: j join, d download RST, u upload TRN, r resign,\n"
    "l standings. With no PARAM the door only starts up.\n"
    "\n"
    "  --user NAME          the caller's name (at most 35 characters)\n"
    "  --dropfile FILE      or read it from the BBS drop file: DOOR32.SYS, DOOR.SYS\n"
    "                       or DORINFOn.DEF\n"
    "  --caller-name alias|real  the drop file's name to take: the alias (default;\n"
    "                       the real name when the alias is empty) or the real name\n"
    "  --node N             the BBS node the caller is on, for the log (default:\n"
    "                       from the drop file)\n"
    "  --door32-time minutes|seconds  how DOOR32.SYS line 9 counts the caller's\n"
    "                       time left (default minutes)\n"
    "  --system-dir DIR     BBS system directory with config.pro and pex/planets.ini\n"
    "                       (default: the current directory)\n"
    "  --log FILE           BBS log (default: DIR/zentara.log)\n"
    "  --colour MODE        ansi, plain or raw colour bytes (default: ansi, or plain\n"
    "                       when the drop file says the caller has no ANSI)\n"
    "  --transfer-dir DIR   the caller's side of file transfers (default: .)\n"
    "  --idle SECONDS       end the run after this long without a key (default 300)\n"
    "  --io MODE            the caller's line: stdio (default), socket:FD (an\n"
    "                       inherited connected socket) or connect:HOST:PORT (the\n"
    "                       BBS's port); a DOOR32.SYS drop file's comm type 2 means\n"
    "                       socket: with its line 2, and --io wins over it\n"
    "  --telnet on|off      speak telnet on the line (default: on for socket:,\n"
    "                       off for stdio and connect:, where the BBS does, and off\n"
    "                       for a DOOR32.SYS socket from Synchronet, which does)\n"
    "  --transfer MODE      protocol (default for a BBS line) or local\n"
    "  --send-command CMD   protocol program that sends a file, %f the file;\n"
    "                       default: " DEFAULT_SEND_COMMAND "\n"
    "  --receive-command CMD  protocol program that receives a file; default:\n"
    "                       " DEFAULT_RECEIVE_COMMAND "\n"
    "  --transfer-idle SECONDS  end a transfer after this long without a byte\n"
    "                       moving (default 60)\n"
    "  --version            show the version\n"
    "  --help               show this text\n";

enum {
	OPT_USER = 256,
	OPT_DROPFILE,
	OPT_CALLER_NAME,
	OPT_NODE,
	OPT_DOOR32_TIME,
	OPT_SYSTEM_DIR,
	OPT_LOG,
	OPT_COLOUR,
	OPT_TRANSFER_DIR,
	OPT_IDLE,
	OPT_IO,
	OPT_TELNET,
	OPT_TRANSFER,
	OPT_SEND_COMMAND,
	OPT_RECEIVE_COMMAND,
	OPT_TRANSFER_IDLE,
	OPT_VERSION,
	OPT_HELP,
};

static const struct option OPTIONS[] = {
    {"user", required_argument, nullptr, OPT_USER},
    {"dropfile", required_argument, nullptr, OPT_DROPFILE},
    {"caller-name", required_argument, nullptr, OPT_CALLER_NAME},
    {"node", required_argument, nullptr, OPT_NODE},
    {"door32-time", required_argument, nullptr, OPT_DOOR32_TIME},
    {"system-dir", required_argument, nullptr, OPT_SYSTEM_DIR},
    {"log", required_argument, nullptr, OPT_LOG},
    {"colour", required_argument, nullptr, OPT_COLOUR},
    {"transfer-dir", required_argument, nullptr, OPT_TRANSFER_DIR},
    {"idle", required_argument, nullptr, OPT_IDLE},
    {"io", required_argument, nullptr, OPT_IO},
    {"telnet", required_argument, nullptr, OPT_TELNET},
    {"transfer", required_argument, nullptr, OPT_TRANSFER},
    {"send-command", required_argument, nullptr, OPT_SEND_COMMAND},
    {"receive-command", required_argument, nullptr, OPT_RECEIVE_COMMAND},
    {"transfer-idle", required_argument, nullptr, OPT_TRANSFER_IDLE},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

static void tell_usage_error(const char *fmt, va_list ap)
{
	fputs("zentara: ", stderr);
	vfprintf(stderr, fmt, ap);
	fputs("\nTry 'zentara --help'.\n", stderr);
}

// Tells a usage error on standard error: usage_error for the steps, which
// then return false, refused for parse_options, which returns its result.
static bool usage_error(const char *fmt, ...) PRINTF_LIKE(1, 2);
static int refused(const char *fmt, ...) PRINTF_LIKE(1, 2);

static bool usage_error(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	tell_usage_error(fmt, ap);
	va_end(ap);
	return false;
}

static int refused(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	tell_usage_error(fmt, ap);
	va_end(ap);
	return OPTIONS_REFUSED;
}

// A text taken as the command line gives it, when it is shorter than cap.
static bool set_text(const char **dest, size_t cap, const char *value, const char *what)
{
	if (strlen(value) >= cap)
		return usage_error("%s is too long", what);
	*dest = value;
	return true;
}

// The name as it can be shown in a message: control bytes as \xNN.
static const char *visible(const char *name)
{
	static char out[4 * 256 + 1];
	size_t n = 0;
	for (const unsigned char *p = (const unsigned char *)name; *p && n + 5 < sizeof out; p++) {
		if (*p < 0x20 || *p == 0x7f) {
			format_text(out + n, sizeof out - n, "\\x%02x", *p);
			n += 4;
		} else {
			out[n++] = (char)*p;
		}
	}
	out[n] = '\0';
	return out;
}

// The caller's name, from source ("--user" or where in the drop file).
// Every byte of it is replayed to other callers in the list of races and
// written to the log, so control bytes (colour bytes, escape sequences, line
// ends) are refused; bytes from 0x80 up are CP437 letters and stay.
static bool set_caller(HostSettings *s, const char *name, const char *source)
{
	size_t n = strlen(name);
	if (n == 0)
		return usage_error("%s: the caller's name is empty", source);
	if (n >= sizeof s->caller)
		return usage_error(
		    "%s: the caller's name \"%s\" is longer than 35 characters, which the "
		    "door cannot store",
		    source, visible(name));
	for (const unsigned char *p = (const unsigned char *)name; *p; p++)
		if (*p < 0x20 || *p == 0x7f)
			return usage_error(
			    "%s: the caller's name \"%s\" holds a control byte (\\x%02x)", source,
			    visible(name), *p);
	if (strspn(name, " ") == n)
		return usage_error("%s: the caller's name holds only blanks", source);
	// Slots are free exactly when they hold this name: a caller by that name
	// would own every free race.
	if (strcmp(name, FREE_SLOT_NAME) == 0)
		return usage_error(
		    "%s: the caller's name \"%s\" marks a free race and cannot be used", source,
		    name);
	memcpy(s->caller, name, n + 1);
	return true;
}

// A number of seconds from 1 to MAX_IDLE_SECONDS into *out, or a usage
// error.
static bool seconds(const char *v, const char *what, int *out)
{
	char *end;
	long s = strtol(v, &end, 10);
	if (*v == '\0' || *end != '\0' || s <= 0 || s > MAX_IDLE_SECONDS)
		return usage_error("%s takes a number of seconds from 1 to 86400, not %s", what, v);
	*out = (int)s;
	return true;
}

// --io socket:FD or connect:HOST:PORT (the port is what follows the last
// colon, so a bracketed IPv6 address works too).
static bool set_io(HostSettings *s, const char *v)
{
	if (strcmp(v, "stdio") == 0) {
		s->io = IO_STDIO;
	} else if (strncmp(v, "socket:", 7) == 0) {
		char *end;
		long fd = strtol(v + 7, &end, 10);
		if (v[7] == '\0' || *end != '\0' || fd < 0 || fd > 65535)
			return usage_error("--io socket: takes a descriptor number, not %s", v);
		s->io = IO_SOCKET;
		s->socket_fd = (int)fd;
	} else if (strncmp(v, "connect:", 8) == 0) {
		const char *address = v + 8;
		const char *colon = strrchr(address, ':');
		if (!colon || colon == address || colon[1] == '\0')
			return usage_error("--io connect: takes HOST:PORT, not %s", v);
		size_t n = (size_t)(colon - address);
		if (address[0] == '[' && n >= 2 && address[n - 1] == ']') {
			address++;
			n -= 2;
		}
		if (n >= sizeof s->connect_host ||
		    !format_text(s->connect_port, sizeof s->connect_port, "%s", colon + 1))
			return usage_error("--io connect: the host or port is too long in %s", v);
		memcpy(s->connect_host, address, n);
		s->connect_host[n] = '\0';
		s->io = IO_CONNECT;
	} else {
		return usage_error("--io takes stdio, socket:FD or connect:HOST:PORT, not %s", v);
	}
	return true;
}

// DOOR32.SYS line 1, the comm type: 0 local (standard input and output),
// 1 a serial line, 2 a telnet socket whose handle is line 2. Handle -1 with
// comm type 2 is how a BBS that passes the line on standard input and
// output (a pty) writes it; *from_handle is set then, for the log.
static bool line_from_drop_file(HostSettings *s, const char *path, const DropFile *drop,
                                bool *from_handle)
{
	switch (drop->comm_type) {
	case 0:
		s->io = IO_STDIO;
		return true;
	case 1:
		return usage_error(
		    "%s line 1: comm type 1 (a serial line) is not supported; the door runs "
		    "on a telnet socket (comm type 2) or locally (0)",
		    path);
	case 2:
		if (drop->handle == -1) {
			s->io = IO_STDIO;
			*from_handle = true;
			return true;
		}
		if (drop->handle < 0 || drop->handle > 65535)
			return usage_error(
			    "%s line 2: comm type 2 needs the socket's handle, a number", path);
		s->io = IO_SOCKET;
		s->socket_fd = (int)drop->handle;
		if (!format_text(s->io_source, sizeof s->io_source, "%s line 2", path))
			return usage_error("%s is too long", "--dropfile");
		return true;
	default:
		return usage_error("%s line 1: the comm type is not 0, 1 or 2", path);
	}
}

// A BBS whose DOOR32.SYS socket is a loopback passthru: it has decoded the
// caller's telnet already and encodes what the door sends, so the door
// speaks none of its own there. Matched at the start of line 4.
static const char *const PASSTHRU_BBSES[] = {"Synchronet"};

static const char *passthru_bbs(const DropFile *drop)
{
	for (const char *name : PASSTHRU_BBSES)
		if (strncasecmp(drop->bbs, name, strlen(name)) == 0)
			return name;
	return nullptr;
}

// What the drop file says beyond the caller's name and the line: the
// caller's time left (unit: how its DOOR32.SYS line 9 counts) and the node.
// Time that is not there, zero or nonsense is no limit.
static void take_time_and_node(HostSettings *s, const DropFile *drop, TimeUnit unit, bool have_node)
{
	s->seconds_left = drop->seconds_left;
	if (drop->format == DROP_DOOR32 && unit == TIME_SECONDS && s->seconds_left > 0)
		s->seconds_left /= 60; // the reader took the line for minutes
	if (s->seconds_left == 0)
		s->seconds_left = -1;
	if (!have_node)
		s->node = drop->node;
}

// What the command line says beside the drop file's path: the name to
// take, how DOOR32.SYS counts the time, and what it set itself.
struct DropAsk {
	CallerName which;
	TimeUnit unit;
	bool have_io, have_colour, have_node;
};

// Takes the caller's name from the drop file at path, and the line, the
// time left, the node and the terminal unless the command line set them;
// false on a usage error (told). *have_telnet is set when the BBS decides
// the telnet layer, *stdio_from_handle when DOOR32.SYS gives the standard
// streams as handle -1. Not inlined: its buffers are needed only with a
// drop file, and the frame of parse_options stays small.
[[gnu::noinline]] static bool take_drop_file(HostSettings *s, const char *path, const DropAsk *ask,
                                             bool *have_telnet, bool *stdio_from_handle)
{
	DropFile drop;
	char error[PATH_CAP + 128];
	if (!read_drop_file(path, ask->which, &drop, error, sizeof error))
		return usage_error("%s", error);
	char source[PATH_CAP + 64];
	if (!format_text(source, sizeof source, "%s line %d", path, drop.name_line))
		return usage_error("%s is too long", "--dropfile");
	if (drop.name[0] == '\0')
		return usage_error("%s: the caller's name is empty (%s)", source, drop.name_rule);
	if (!set_caller(s, drop.name, source))
		return false;
	// The line: an explicit --io wins over the drop file.
	bool door32 = drop.format == DROP_DOOR32;
	if (door32 && !ask->have_io && !line_from_drop_file(s, path, &drop, stdio_from_handle))
		return false;
	const char *passthru = nullptr;
	if (door32 && !ask->have_io && !*have_telnet && s->io == IO_SOCKET) {
		passthru = passthru_bbs(&drop);
		if (passthru)
			*have_telnet = true; // s->telnet stays off
	}
	take_time_and_node(s, &drop, ask->unit, ask->have_node);
	bool plain_from_drop = !ask->have_colour && drop.graphics == GRAPHICS_ASCII;
	if (plain_from_drop)
		s->colour = COLOUR_PLAIN;
	s->drop = {path, drop.time_line, door32, ask->unit, plain_from_drop, passthru};
	return true;
}

void log_drop_choices(const HostSettings *s)
{
	const DropChoices *drop = &s->drop;
	const char *path = drop->path;
	if (!path)
		return;
	if (s->seconds_left > 0)
		log_event(s, "%s line %d: the caller has %ld seconds left%s; the door ends by then",
		          path, drop->time_line, s->seconds_left,
		          drop->door32 ? (drop->unit == TIME_SECONDS ? " (counted in seconds)"
		                                                     : " (counted in minutes)")
		                       : "");
	else if (drop->time_line > 0)
		log_event(s, "%s line %d: the caller's time left is 0, taken as no time limit",
		          path, drop->time_line);
	else
		log_event(s, "%s gives no time left that makes sense: no time limit", path);
	if (drop->plain_from_drop)
		log_event(s, "%s: the caller's terminal has no ANSI, so the output is plain", path);
	if (drop->passthru)
		log_event(s,
		          "%s line 4: %s decodes the caller's telnet on its socket, so the door "
		          "speaks none (telnet off)",
		          path, drop->passthru);
}

static void set_defaults(HostSettings *s)
{
	s->node = -1;
	s->seconds_left = -1;
	s->colour = COLOUR_ANSI;
	s->idle_seconds = DEFAULT_IDLE_SECONDS;
	s->io = IO_STDIO;
	s->socket_fd = -1;
	s->telnet = false;
	s->transfer = TRANSFER_LOCAL;
	s->transfer_idle_seconds = DEFAULT_TRANSFER_IDLE_SECONDS;
	s->caller[0] = '\0';
	s->system_dir = ".";
	s->transfer_dir = ".";
	s->log_file = nullptr;
	s->send_command = DEFAULT_SEND_COMMAND;
	s->receive_command = DEFAULT_RECEIVE_COMMAND;
	s->drop = {};
	// connect_host, connect_port and io_source are set where their mode is.
}

int parse_options(HostSettings *s, int argc, char *argv[], int *first_param)
{
	const char *dropfile = nullptr;
	CallerName which = CALLER_ALIAS;
	TimeUnit unit = TIME_MINUTES;
	bool stdio_from_handle = false;
	bool have_user = false, have_log = false, have_io = false, have_telnet = false;
	bool have_colour = false, have_node = false;
	bool have_transfer = false, have_transfer_dir = false;
	set_defaults(s);
	opterr = 0;
	int c;
	// "+": the options end at the first parameter; ":": a missing value is told apart.
	while ((c = getopt_long(argc, argv, "+:", OPTIONS, nullptr)) != -1) {
		const char *v = optarg;
		switch (c) {
		case OPT_USER:
			if (!set_caller(s, v, "--user"))
				return OPTIONS_REFUSED;
			have_user = true;
			break;
		case OPT_DROPFILE:
			dropfile = v;
			break;
		case OPT_CALLER_NAME:
			if (strcmp(v, "alias") == 0)
				which = CALLER_ALIAS;
			else if (strcmp(v, "real") == 0)
				which = CALLER_REAL;
			else
				return refused("--caller-name takes alias or real, not %s", v);
			break;
		case OPT_NODE: {
			char *end;
			long n = strtol(v, &end, 10);
			if (*v == '\0' || *end != '\0' || n < 0 || n > 65535)
				return refused("--node takes a node number from 0 to 65535, not %s",
				               v);
			s->node = (int)n;
			have_node = true;
			break;
		}
		case OPT_DOOR32_TIME:
			if (strcmp(v, "minutes") == 0)
				unit = TIME_MINUTES;
			else if (strcmp(v, "seconds") == 0)
				unit = TIME_SECONDS;
			else
				return refused("--door32-time takes minutes or seconds, not %s", v);
			break;
		case OPT_SYSTEM_DIR:
			if (!set_text(&s->system_dir, PATH_CAP, v, "--system-dir"))
				return OPTIONS_REFUSED;
			break;
		case OPT_LOG:
			if (!set_text(&s->log_file, PATH_CAP, v, "--log"))
				return OPTIONS_REFUSED;
			have_log = true;
			break;
		case OPT_COLOUR:
			if (strcmp(v, "ansi") == 0)
				s->colour = COLOUR_ANSI;
			else if (strcmp(v, "plain") == 0)
				s->colour = COLOUR_PLAIN;
			else if (strcmp(v, "raw") == 0)
				s->colour = COLOUR_RAW;
			else
				return refused("--colour takes ansi, plain or raw, not %s", v);
			have_colour = true;
			break;
		case OPT_TRANSFER_DIR:
			if (!set_text(&s->transfer_dir, PATH_CAP, v, "--transfer-dir"))
				return OPTIONS_REFUSED;
			have_transfer_dir = true;
			break;
		case OPT_IDLE:
			if (!seconds(v, "--idle", &s->idle_seconds))
				return OPTIONS_REFUSED;
			break;
		case OPT_IO:
			if (!set_io(s, v))
				return OPTIONS_REFUSED;
			if (!format_text(s->io_source, sizeof s->io_source, "--io %s", v))
				return refused("%s is too long", "--io");
			have_io = true;
			break;
		case OPT_TELNET:
			if (strcmp(v, "on") != 0 && strcmp(v, "off") != 0)
				return refused("--telnet takes on or off, not %s", v);
			s->telnet = strcmp(v, "on") == 0;
			have_telnet = true;
			break;
		case OPT_TRANSFER:
			if (strcmp(v, "protocol") == 0)
				s->transfer = TRANSFER_PROTOCOL;
			else if (strcmp(v, "local") == 0)
				s->transfer = TRANSFER_LOCAL;
			else
				return refused("--transfer takes protocol or local, not %s", v);
			have_transfer = true;
			break;
		case OPT_SEND_COMMAND:
			if (!set_text(&s->send_command, COMMAND_CAP, v, "--send-command"))
				return OPTIONS_REFUSED;
			break;
		case OPT_RECEIVE_COMMAND:
			if (!set_text(&s->receive_command, COMMAND_CAP, v, "--receive-command"))
				return OPTIONS_REFUSED;
			break;
		case OPT_TRANSFER_IDLE:
			if (!seconds(v, "--transfer-idle", &s->transfer_idle_seconds))
				return OPTIONS_REFUSED;
			break;
		case OPT_VERSION:
			printf("zentara %s\n", ZENTARA_VERSION);
			return OPTIONS_DONE;
		case OPT_HELP:
			fputs(USAGE, stdout);
			return OPTIONS_DONE;
		case ':':
			return refused("%s needs a value", argv[optind - 1]);
		default:
			if (argv[optind - 1][1] != '-')
				return refused(
				    "unknown option %s (parameters that begin with '-' follow --)",
				    argv[optind - 1]);
			return refused("unknown option %s", argv[optind - 1]);
		}
	}
	if (have_user && dropfile)
		return refused("%s: give --user or --dropfile, not both", "--user");
	if (dropfile) {
		DropAsk ask = {which, unit, have_io, have_colour, have_node};
		if (!take_drop_file(s, dropfile, &ask, &have_telnet, &stdio_from_handle))
			return OPTIONS_REFUSED;
	} else if (!have_user) {
		return refused("%s: the caller's name is needed (--user NAME or --dropfile FILE)",
		               "--user");
	}
	if (!have_telnet)
		s->telnet = s->io == IO_SOCKET;
	// A BBS line moves files with a protocol program; a shell run copies
	// them, and --transfer-dir asks for that.
	if (!have_transfer)
		s->transfer = !have_transfer_dir && (dropfile || s->io != IO_STDIO)
		                  ? TRANSFER_PROTOCOL
		                  : TRANSFER_LOCAL;
	if (!have_log) {
		if (!join_path(s->log_path, sizeof s->log_path, s->system_dir, "zentara.log"))
			return refused("%s is too long", "--system-dir");
		s->log_file = s->log_path;
	}
	if (stdio_from_handle)
		log_event(s,
		          "%s line 2: comm type 2 with handle -1, so the caller's line is standard "
		          "input and output",
		          dropfile);
	*first_param = optind;
	return argc - optind;
}
