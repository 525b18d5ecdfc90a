// The scripted host behind door/host/host.h for the fuzz targets.
#include "scripted_host.h"

#include "common/files.h"
#include "common/settings.h"
#include "common/store.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "fuzz_support.h"

Script script;

// Large enough for every line the door forms; a longer one is a fault in
// the door's texts, which the format check shows.
static char output[8192];
static char log_line[2048];

// ZENTARA_FUZZ_SHOW=1 shows the caller's screen and the log on stderr, to
// follow what an input does.
static bool show()
{
	static int on = -1;
	if (on < 0)
		on = getenv("ZENTARA_FUZZ_SHOW") != nullptr;
	return on;
}

void host_print(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(output, sizeof output, fmt, ap);
	va_end(ap);
	fz::check(n >= 0, "host_print: the door's format failed");
	if (show())
		fputs(output, stderr);
}

void host_log(int level, const char *fmt, ...)
{
	fz::check(level == 0, "host_log: the door logs only at level 0");
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(log_line, sizeof log_line, fmt, ap);
	va_end(ap);
	fz::check(n >= 0, "host_log: the door's format failed");
	if (show())
		fprintf(stderr, "[log] %s\n", log_line);
}

void door_exit()
{
	fz::check(script.exit_to != nullptr, "door_exit outside a run");
	// The process goes on to the next run: the lock must not outlive this one.
	store_unlock();
	longjmp(*script.exit_to, 1);
}

char host_wait_key(const char *allowed)
{
	fz::check(allowed != nullptr, "host_wait_key: no set of keys");
	// A wait for a key out of an empty set never ends on a real host.
	fz::check(allowed[0] != '\0', "host_wait_key: the set of allowed keys is empty");
	script.key_waits++;
	while (script.next_key < script.keys.size()) {
		char b = script.keys[script.next_key++];
		if (b != '\0' && strchr(allowed, b)) {
			if (show())
				fprintf(stderr, "[key %c]", b);
			return b;
		}
	}
	door_exit(); // the caller is gone
}

void host_attribute(unsigned char attribute)
{
	fz::check(attribute == 7, "host_attribute: the door passes only 7");
}

bool ini_value(const std::string &text, const char *key, size_t capacity, std::string *value,
               bool *cut)
{
	*cut = false;
	size_t at = 0;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(at, end - at);
		at = end + 1;
		size_t eq = line.find('=');
		if (eq == std::string::npos || line[0] == ';' || line[0] == '#' || line[0] == '[')
			continue;
		auto trim = [](std::string s) {
			const char *space = " \t\r";
			size_t b = s.find_first_not_of(space);
			if (b == std::string::npos)
				return std::string();
			return s.substr(b, s.find_last_not_of(space) - b + 1);
		};
		std::string k = trim(line.substr(0, eq));
		if (strcasecmp(k.c_str(), key) != 0 || k.size() != strlen(key))
			continue;
		std::string v = trim(line.substr(eq + 1));
		v = v.substr(0, v.find('\0')); // the host's texts end at a NUL
		if (capacity > 0 && v.size() >= capacity) {
			v.resize(capacity - 1);
			*cut = true;
		}
		*value = v;
		return true;
	}
	value->clear();
	return false;
}

void host_read_ini(const char *file, const char *key, char *dest, size_t capacity)
{
	fz::check(capacity > 0, "host_read_ini: no room for the value");
	dest[0] = '\0';
	std::string text, value;
	if (!fz::read_file(file, &text))
		return;
	bool cut;
	if (!ini_value(text, key, capacity, &value, &cut))
		return;
	memcpy(dest, value.c_str(), value.size() + 1);
	if (cut)
		host_log(0, "%s: the value of %s was cut to %zu characters", file, key,
		         capacity - 1);
}

// The value of the /F= switch without the trailing one-letter switches.
static std::string file_switch(const char *parameter)
{
	const char *start = strstr(parameter, "/F=");
	if (!start)
		return std::string();
	std::string f = start + 3;
	while (f.size() >= 3 && f[f.size() - 3] == ' ' && f[f.size() - 2] == '/' &&
	       isalpha((unsigned char)f.back()))
		f.resize(f.size() - 3);
	return f;
}

// The file whose copy the door asked for: taken only under the game lock,
// and sent by the next send of the same path.
static std::string held_copy;

bool host_hold_copy(const char *path)
{
	fz::check(store_locked(), "host_hold_copy: a copy taken without the game lock");
	held_copy = path;
	return true;
}

int host_run_function(int function, const char *parameter)
{
	fz::check(parameter != nullptr, "host_run_function: no parameter");
	std::string file = file_switch(parameter);
	fz::check(!file.empty(), "host_run_function: the parameter names no file");
	switch (function) {
	case HOST_SEND_FILE:
		// The caller's side keeps nothing: a send only records what was asked.
		fz::check(!store_locked(), "host_run_function: a send with the game lock held");
		fz::check(held_copy == file,
		          "host_run_function: a send of a file not copied first");
		held_copy.clear();
		script.sends++;
		script.last_send = file;
		return 0;
	case HOST_RECEIVE_FILE: {
		script.receives++;
		fz::check(file.find('/') == std::string::npos,
		          "host_run_function: a receive names a path, not a file");
		if (!script.have_turn_file)
			return 1;
		char config[PATH_CAP], dir[PATH_CAP], to[PATH_CAP];
		if (!join_path(config, sizeof config, script.system_dir.c_str(), CONFIG_FILE) ||
		    read_text_at(config, UPLOAD_DIR_OFFSET, CONFIG_BLOCK, dir, sizeof dir) < 0 ||
		    !join_path(to, sizeof to, dir, file.c_str()))
			return 1;
		// The upload directory is inside the sandbox unless it is empty,
		// which makes "/NAME": never written.
		if (to[0] == '/')
			return 1;
		return fz::write_file(to, script.turn_file) ? 0 : 1;
	}
	default:
		fz::fail("host_run_function: function %d is not one the door uses", function);
	}
}

// The script's transfers are always there to be run.
bool host_transfer_ready(int function)
{
	if (function != HOST_SEND_FILE && function != HOST_RECEIVE_FILE)
		fz::fail("host_transfer_ready: function %d is not one the door uses", function);
	return true;
}

const char *caller_name()
{
	return script.caller.c_str();
}

const char *system_dir()
{
	return script.system_dir.c_str();
}
