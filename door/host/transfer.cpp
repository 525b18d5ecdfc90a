// Host functions 32 (send a file to the caller, "/F=PATH ...") and 33
// (receive one into the upload directory, "/F=NAME ..."). In protocol mode
// a protocol program moves the file over the caller's line; in local mode
// the caller's side is the transfer directory and the file is copied.
// Either returns 0 only when the transfer completed.
#include "transfer.h"

#include "host.h"
#include "log.h"
#include "options.h"
#include "output.h"
#include "program.h"
#include "terminal.h"

#include "../../common/settings.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The value of the /F= switch: everything after it up to the trailing
// switches (" /X" with one letter), so a path may contain spaces.
static bool file_switch(const char *parameter, char *out, size_t cap)
{
	const char *start = strstr(parameter, "/F=");
	if (!start)
		return false;
	start += 3;
	size_t n = strlen(start);
	while (n >= 3 && start[n - 3] == ' ' && start[n - 2] == '/' &&
	       ((start[n - 1] >= 'A' && start[n - 1] <= 'Z') ||
	        (start[n - 1] >= 'a' && start[n - 1] <= 'z')))
		n -= 3;
	if (n == 0 || n >= cap)
		return false;
	memcpy(out, start, n);
	out[n] = '\0';
	return true;
}

// The upload directory, from the host's own configuration file; an empty
// one is no directory.
static bool upload_directory(const HostSettings *s, char *out, size_t cap)
{
	char path[PATH_CAP];
	return config_path(path, sizeof path, s->system_dir) && read_upload_dir(path, out, cap) > 0;
}

// ---- local mode ----

// what is "Send" or "Receive"; from is copied, and shown as shown.
static int copy_transfer(const HostSettings *s, const char *what, const char *shown,
                         const char *from, const char *to)
{
	if (!copy_file(from, to)) {
		log_event(s, "%s failed: %s: %s", what, shown, strerror(errno));
		return 1;
	}
	log_event(s, "%s done: %s to %s", what, shown, to);
	return 0;
}

// file is what the door asked to send; source holds its bytes (a copy
// taken earlier, or file itself).
static int local_send(const HostSettings *s, const char *file, const char *source)
{
	char to[PATH_CAP];
	if (!join_path(to, sizeof to, s->transfer_dir, base_name(file)))
		return -1;
	return copy_transfer(s, "Send", file, source, to);
}

static int local_receive(const HostSettings *s, const char *name, const char *dir)
{
	char from[PATH_CAP], to[PATH_CAP];
	if (!join_path(from, sizeof from, s->transfer_dir, name) ||
	    !join_path(to, sizeof to, dir, name))
		return -1;
	return copy_transfer(s, "Receive", from, from, to);
}

// ---- protocol mode ----

constexpr int MAX_WORDS = 32;

// A command split into words: the list ends with a null pointer.
struct Command {
	char text[COMMAND_CAP + 4 * PATH_CAP];
	char *argv[MAX_WORDS + 1];
	bool has_file;   // %f was in it
	bool has_handle; // %h was in it
};

static Command command;

// Splits line at blanks into command.argv; in a word "%f" becomes file,
// "%h" handle (empty when null) and "%%" one '%'. False when it has no
// word, or more words or text than fit.
static bool split_command(const char *line, const char *file, const char *handle)
{
	size_t n = 0;
	int words = 0;
	command.has_file = false;
	command.has_handle = false;
	const char *p = line;
	for (;;) {
		while (*p == ' ' || *p == '\t')
			p++;
		if (*p == '\0')
			break;
		if (words == MAX_WORDS)
			return false;
		command.argv[words++] = command.text + n;
		for (; *p && *p != ' ' && *p != '\t'; p++) {
			const char *piece = p;
			size_t len = 1;
			if (p[0] == '%' && p[1] == 'f') {
				piece = file;
				len = strlen(file);
				command.has_file = true;
				p++;
			} else if (p[0] == '%' && p[1] == 'h') {
				piece = handle ? handle : "";
				len = strlen(piece);
				command.has_handle = true;
				p++;
			} else if (p[0] == '%' && p[1] == '%') {
				p++;
			}
			if (n + len + 1 > sizeof command.text)
				return false;
			memcpy(command.text + n, piece, len);
			n += len;
		}
		command.text[n++] = '\0';
	}
	command.argv[words] = nullptr;
	return words > 0;
}

// Whether the caller may be told the protocol's name: the command runs
// lrzsz's sz or rz with ZMODEM asked for and no other protocol, as the
// defaults do. Another program may speak anything, so the caller's lines
// then name none.
static bool speaks_zmodem()
{
	const char *program = base_name(command.argv[0]);
	if (strcmp(program, "sz") != 0 && strcmp(program, "rz") != 0 &&
	    strcmp(program, "lsz") != 0 && strcmp(program, "lrz") != 0)
		return false;
	bool zmodem = false;
	for (char *const *w = command.argv + 1; *w; w++) {
		if (strcmp(*w, "--zmodem") == 0 || strcmp(*w, "-Z") == 0)
			zmodem = true;
		else if (strcmp(*w, "--xmodem") == 0 || strcmp(*w, "-X") == 0 ||
		         strcmp(*w, "--ymodem") == 0)
			return false;
	}
	return zmodem;
}

// Runs command.argv on the line in cwd, the line and terminal made
// transparent for the time (line_binary_begin is called before).
static void run_on_line(Line *line, const char *cwd, ProgramRun *run)
{
	const HostSettings *s = line->settings;
	run->zmodem = speaks_zmodem();
	// The drains wait on the caller as every wait does; one that was not
	// cut short heard from the caller, or did not wait at all.
	if (terminal_transfer_mode(true, line_caller_deadline(line)))
		line_heard(line);
	if (command.has_handle)
		run_handle_program(line, command.argv, cwd, s->transfer_idle_seconds, run);
	else
		run_protocol_program(line, command.argv, cwd, s->transfer_idle_seconds, run);
	if (terminal_transfer_mode(false, line_lost_reason(line) ? 0 : line_caller_deadline(line)))
		line_heard(line);
	line_binary_end(line);
}

static bool completed(const ProgramRun *run)
{
	return run->end == PROGRAM_EXITED && run->status == 0;
}

// The log line of a transfer that did not complete; true when the caller
// went away (the run ends). what is "Send" or "Receive".
static bool failed(const HostSettings *s, const char *what, const char *file, const ProgramRun *run)
{
	const char *said = run->said[0] ? "; it said: " : "";
	switch (run->end) {
	case PROGRAM_EXITED:
		log_event(s, "%s failed: %s: %s ended with exit status %d%s%s", what, file,
		          command.argv[0], run->status, said, run->said);
		break;
	case PROGRAM_STALLED:
		log_event(s, "%s failed: %s: no byte moved for %d seconds, %s was ended%s%s", what,
		          file, s->transfer_idle_seconds, command.argv[0], said, run->said);
		break;
	case PROGRAM_CANCELLED:
		log_event(s, "%s failed: %s: the caller cancelled the transfer, %s was ended%s%s",
		          what, file, command.argv[0], said, run->said);
		break;
	case PROGRAM_TIME_UP:
		log_event(s,
		          "%s failed: %s: the caller's time on the BBS ran out, %s was ended%s%s",
		          what, file, command.argv[0], said, run->said);
		break;
	case PROGRAM_HUNG_UP:
		log_event(s, "%s failed: %s: the caller hung up, %s was ended", what, file,
		          command.argv[0]);
		return true;
	case PROGRAM_NOT_STARTED:
		log_event(s, "%s failed: %s: cannot start %s: %s", what, file, command.argv[0],
		          strerror(run->error));
		break;
	}
	return false;
}

// What the caller is told of a transfer that did not complete.
static const char *why_not_completed(const ProgramRun *run)
{
	if (run->end == PROGRAM_TIME_UP)
		return "Your time on the BBS is up, so the transfer was ended";
	return "The transfer did not complete";
}

// What the caller is told, with the door's colour bytes.
static void say(Line *line, const char *fmt, ...) PRINTF_LIKE(2, 3);

static void say(Line *line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	print_text(line, line->settings->colour, fmt, ap);
	va_end(ap);
}

static void misconfigured(Line *line, const char *option, const char *text, const char *problem)
{
	log_event(line->settings, "Transfer refused: %s \"%s\" %s", option, text, problem);
	say(line, "\n\r\x01The file transfer is not set up right, please inform sysop.\n\r");
}

// Splits the command of option (text) for file; false, with the log and
// the caller told, when it cannot run: no word, too long, or a %h on a
// line that has no handle to give.
static bool prepare_command(Line *line, const char *option, const char *text, const char *file)
{
	static char handle[32];
	bool has_handle = line_handle_text(line, handle, sizeof handle);
	if (!split_command(text, file, has_handle ? handle : nullptr)) {
		misconfigured(line, option, text, "has no word or is too long");
		return false;
	}
	if (command.has_handle && !has_handle) {
		misconfigured(line, option, text,
		              "names %h, but the caller's line has no socket handle to hand over");
		return false;
	}
	return true;
}

static int protocol_send(Line *line, const char *path, const char *source)
{
	const HostSettings *s = line->settings;
	const char *name = base_name(path);
	long long size = file_size(source);
	if (size < 0) {
		log_event(s, "Send refused: %s: %s; no transfer started", path, strerror(errno));
		say(line, "\n\r%s is not there to be sent.\n\r", name);
		return 1;
	}
	if (!prepare_command(line, "--send-command", s->send_command, source))
		return 1;
	if (!command.has_file) {
		misconfigured(line, "--send-command", s->send_command, "names no %f");
		return 1;
	}
	line_binary_begin(line);
	if (speaks_zmodem())
		say(line,
		    "\n\rSending %s (%lld bytes) by ZMODEM.\n\r"
		    "Start the ZMODEM download in your terminal now, if it does not start by "
		    "itself.\n\r",
		    name, size);
	else
		say(line,
		    "\n\rSending %s (%lld bytes).\n\r"
		    "Start the download in your terminal now, if it does not start by "
		    "itself.\n\r",
		    name, size);
	log_event(s, "Send started: %s, %lld bytes, with %s", path, size, command.argv[0]);
	ProgramRun run;
	run_on_line(line, nullptr, &run);
	if (completed(&run)) {
		log_event(s, "Send done: %s, %lld bytes", path, size);
		say(line, "\n\r%s was sent.\n\r", name);
		return 0;
	}
	if (failed(s, "Send", path, &run))
		return TRANSFER_CALLER_GONE;
	say(line, "\n\r%s: %s was not sent.\n\r", why_not_completed(&run), name);
	return 1;
}

// Takes what arrived in the private directory priv: the one regular file
// named name (ignoring case) goes into dir as name.
static int take_arrival(Line *line, const char *name, const char *dir, const char *priv)
{
	const HostSettings *s = line->settings;
	Arrivals a;
	char from[PATH_CAP], to[PATH_CAP];
	if (!list_arrivals(priv, name, &a)) {
		log_event(s, "Receive failed: %s: cannot read %s: %s", name, priv, strerror(errno));
		say(line, "\n\rThe file could not be taken in, please inform sysop.\n\r");
		return 1;
	}
	if (a.matches > 1) {
		log_event(s, "Receive failed: %s: %d files of that name arrived, none kept", name,
		          a.matches);
		say(line, "\n\rMore than one file named %s arrived: none was kept.\n\r", name);
		return 1;
	}
	if (a.matches == 0 && a.others > 0) {
		log_event(s, "Receive failed: the caller sent %s, not %s; it was not kept", a.other,
		          name);
		say(line, "\n\rYou sent %s, but the file must be named %s: it was not kept.\n\r",
		    a.other, name);
		return 1;
	}
	if (a.matches == 0) {
		log_event(s, "Receive failed: %s: no file arrived", name);
		say(line, "\n\rNo file arrived.\n\r");
		return 1;
	}
	if (!join_path(from, sizeof from, priv, a.match) || !join_path(to, sizeof to, dir, name)) {
		log_event(s, "Receive failed: %s: the path in %s is too long", name, dir);
		return 1;
	}
	plain_mode(from);
	if (move_file(from, to) == MOVE_FAILED) {
		char why[PATH_CAP + 512];
		describe_failure(why, sizeof why, to, true, errno);
		log_event(s, "Receive failed: %s: cannot move it to %s: %s", name, to, why);
		say(line, "\n\rThe file could not be taken in, please inform sysop.\n\r");
		return 1;
	}
	log_event(s, "Receive done: %s, %lld bytes, into %s%s%s", name, a.match_size, dir,
	          strcmp(a.match, name) != 0 ? ", sent as " : "",
	          strcmp(a.match, name) != 0 ? a.match : "");
	if (a.others > 0)
		log_event(s, "Receive: %d other files that came along were removed, %s first",
		          a.others, a.other);
	say(line, "\n\rReceived %s (%lld bytes).\n\r", name, a.match_size);
	return 0;
}

static int protocol_receive(Line *line, const char *name, const char *dir)
{
	const HostSettings *s = line->settings;
	// The door names a bare file; anything else could lead out of dir.
	if (strchr(name, '/') || strchr(name, '\\') || strcmp(name, ".") == 0 ||
	    strcmp(name, "..") == 0) {
		log_event(s, "Receive refused: \"%s\" is no bare file name", name);
		return 1;
	}
	if (!prepare_command(line, "--receive-command", s->receive_command, name))
		return 1;
	char priv[PATH_CAP], first[256];
	int left = remove_leftovers(dir, s->transfer_idle_seconds, first, sizeof first);
	if (left > 0)
		log_event(s,
		          "Receive: removed the private directories of %d earlier uploads that "
		          "did not end from %s, %s first",
		          left, dir, first);
	if (!make_private_dir(dir, priv, sizeof priv)) {
		// Named as the file would be, so that dir is the directory told.
		char why[PATH_CAP + 512], would_be[PATH_CAP];
		int error = errno;
		if (!join_path(would_be, sizeof would_be, dir, name) ||
		    !describe_failure(why, sizeof why, would_be, true, error))
			format_text(why, sizeof why, "%s", strerror(error));
		log_event(s, "Receive refused: %s: cannot make a directory in %s: %s", name, dir,
		          why);
		say(line, "\n\r\x01The upload directory cannot be used, please inform sysop.\n\r");
		return 1;
	}
	line_binary_begin(line);
	say(line,
	    "\n\rReady to receive %s.\n\r"
	    "Start the %supload of %s in your terminal now.\n\r",
	    name, speaks_zmodem() ? "ZMODEM " : "", name);
	log_event(s, "Receive started: %s into %s, with %s", name, dir, command.argv[0]);
	ProgramRun run;
	run_on_line(line, priv, &run);
	int result = 1;
	if (completed(&run)) {
		result = take_arrival(line, name, dir, priv);
	} else {
		remove_private_dir(priv); // before a hang-up ends the run
		if (failed(s, "Receive", name, &run))
			return TRANSFER_CALLER_GONE;
		say(line, "\n\r%s: nothing was kept.\n\r", why_not_completed(&run));
	}
	remove_private_dir(priv);
	return result;
}

// ---- a copy to send ----

// The copy that hold_send_copy took: the file it stands for, the private
// directory it lies in, and the copy itself (the same name).
static char copy_of[PATH_CAP], copy_dir[PATH_CAP], copy_path[PATH_CAP];

void drop_send_copy()
{
	if (copy_dir[0])
		remove_private_dir(copy_dir);
	copy_of[0] = copy_dir[0] = copy_path[0] = '\0';
}

bool hold_send_copy(const HostSettings *s, const char *path)
{
	drop_send_copy();
	// In the upload directory, the host's place for files on their way;
	// without one, beside the file itself.
	char dir[PATH_CAP];
	if (!upload_directory(s, dir, sizeof dir)) {
		size_t n = (size_t)(base_name(path) - path);
		if (n >= sizeof dir) {
			errno = ENAMETOOLONG;
			return false;
		}
		if (n == 0)
			n = 2, memcpy(dir, ".", 2); // no directory named: the current one
		else
			memcpy(dir, path, n);
		dir[n > 1 ? n - 1 : 1] = '\0'; // without the separator, but "/" as "/"
	}
	char first[256];
	int left = remove_leftovers(dir, s->transfer_idle_seconds, first, sizeof first);
	if (left > 0)
		log_event(
		    s,
		    "Send: removed the private directories of %d earlier transfers that did not "
		    "end from %s, %s first",
		    left, dir, first);
	if (!format_text(copy_of, sizeof copy_of, "%s", path) ||
	    !make_private_dir(dir, copy_dir, sizeof copy_dir)) {
		int e = errno;
		copy_of[0] = copy_dir[0] = '\0';
		errno = e;
		return false;
	}
	if (!join_path(copy_path, sizeof copy_path, copy_dir, base_name(path))) {
		drop_send_copy();
		errno = ENAMETOOLONG;
		return false;
	}
	if (!copy_file(path, copy_path)) {
		int e = errno;
		drop_send_copy();
		errno = e;
		return false;
	}
	return true;
}

bool transfer_ready(const HostSettings *s, int function)
{
	if (s->transfer != TRANSFER_PROTOCOL)
		return true;
	bool send = function == HOST_SEND_FILE;
	const char *option = send ? "--send-command" : "--receive-command";
	const char *text = send ? s->send_command : s->receive_command;
	static bool told[2];
	bool ready = false;
	char why[PATH_CAP + 512];
	if (!split_command(text, "FILE", "0"))
		format_text(why, sizeof why, "\"%s\" has no word or is too long", text);
	else if (send && !command.has_file)
		format_text(why, sizeof why, "\"%s\" names no %%f", text);
	else
		ready = protocol_program_found(command.argv[0], why, sizeof why);
	if (!ready && !told[send])
		tell_sysop(s, "File transfers are not available: %s %s", option, why);
	told[send] = told[send] || !ready;
	return ready;
}

int run_transfer(Line *line, int function, const char *parameter)
{
	const HostSettings *s = line->settings;
	char file[PATH_CAP], dir[PATH_CAP];
	if (!file_switch(parameter, file, sizeof file)) {
		log_event(s, "Transfer refused: no file in \"%s\"", parameter);
		return 1;
	}
	bool protocol = s->transfer == TRANSFER_PROTOCOL;
	int result;
	switch (function) {
	case HOST_SEND_FILE: {
		const char *source = copy_of[0] && strcmp(copy_of, file) == 0 ? copy_path : file;
		result = protocol ? protocol_send(line, file, source) : local_send(s, file, source);
		drop_send_copy();
		break;
	}
	case HOST_RECEIVE_FILE:
		if (!upload_directory(s, dir, sizeof dir)) {
			log_event(s, "Receive refused: no upload directory in %s", CONFIG_FILE);
			return 1;
		}
		result = protocol ? protocol_receive(line, file, dir)
		                  : local_receive(s, base_name(file), dir);
		break;
	default:
		log_event(s, "Host function %d is not offered here", function);
		return 1;
	}
	if (result == TRANSFER_CALLER_GONE)
		return result;
	if (result < 0) {
		log_event(s, "Transfer refused: a path is too long for \"%s\"", parameter);
		return 1;
	}
	return result;
}
