/*
 * Turns one fuzzer input into separate fields, prepares a throwaway directory for them and reads
 * back what a run left there. The sandbox path is process-wide state: enter_sandbox sets it once
 * and changes into it, and reset_sandbox needs it set because it empties that directory before
 * each run. The file helpers take paths relative to the working directory, so they rely on the
 * same order. The record helpers work on plain byte strings, and broken expectations end in fail,
 * which does not return.
 */
#include "fuzz_support.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fz
{

const std::string SEPARATOR = "\x1e\x1f";

std::vector<std::string> split_input(const uint8_t *data, size_t size, size_t fields)
{
	std::string all((const char *)data, size);
	std::vector<std::string> out;
	size_t at = 0;
	// Stops one field short, so the last field takes the whole remainder, separators included.
	while (out.size() + 1 < fields) {
		size_t sep = all.find(SEPARATOR, at);
		if (sep == std::string::npos)
			break;
		out.push_back(all.substr(at, sep - at));
		at = sep + SEPARATOR.size();
	}
	out.push_back(at <= all.size() ? all.substr(at) : std::string());
	// Pads with empty strings, so callers can index every field even when the input held no
	// separator.
	out.resize(fields);
	return out;
}

// Undoes split_input only if no field but the last contains the separator bytes.
std::string join_fields(const std::vector<std::string> &fields)
{
	std::string s;
	for (size_t i = 0; i < fields.size(); i++) {
		if (i)
			s += SEPARATOR;
		s += fields[i];
	}
	return s;
}

// Empty until enter_sandbox succeeds; that emptiness also marks that there is nothing to remove at
// exit.
static std::string sandbox;

static void remove_tree_contents(const std::string &dir)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		fail("cannot open %s: %s", dir.c_str(), strerror(errno));
	// Names are collected before anything is deleted, since removing entries during readdir makes
	// its results unreliable.
	std::vector<std::string> names;
	while (dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			names.push_back(e->d_name);
	closedir(d);
	for (const auto &n : names) {
		std::string p = dir + "/" + n;
		struct stat st;
		// lstat does not follow symbolic links, so a link is unlinked itself and its target is
		// never descended into.
		if (lstat(p.c_str(), &st) != 0)
			continue;
		if (S_ISDIR(st.st_mode)) {
			remove_tree_contents(p);
			if (rmdir(p.c_str()) != 0)
				fail("cannot remove %s: %s", p.c_str(), strerror(errno));
		} else if (unlink(p.c_str()) != 0) {
			fail("cannot remove %s: %s", p.c_str(), strerror(errno));
		}
	}
}

// Runs through atexit, which abort skips, so a failed check leaves the sandbox on disk.
static void remove_sandbox()
{
	if (sandbox.empty())
		return;
	remove_tree_contents(sandbox);
	rmdir(sandbox.c_str());
}

// The working directory moves into the sandbox, so the paths that libFuzzer
// gets (inputs, corpora, artifacts, dictionary) are made absolute first, and
// crash files go to the directory the target was started in.
static void absolute_arguments(int *argc, char ***argv)
{
	char cwd[4096];
	if (!getcwd(cwd, sizeof cwd))
		fail("cannot get the working directory: %s", strerror(errno));
	// Static because argv keeps pointing into these strings after the function returns.
	static std::vector<std::string> args;
	static std::vector<char *> ptrs;
	auto absolute = [&](const std::string &p) {
		return p.empty() || p[0] == '/' ? p : std::string(cwd) + "/" + p;
	};
	bool artifacts = false;
	for (int i = 0; i < *argc; i++) {
		std::string a = (*argv)[i];
		if (i > 0 && a[0] != '-') {
			a = absolute(a);
		} else {
			for (const char *flag :
			     {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
			      "-seed_inputs=", "-features_dir=", "-merge_control_file="})
				if (a.compare(0, strlen(flag), flag) == 0)
					a = flag + absolute(a.substr(strlen(flag)));
			artifacts |= a.compare(0, 17, "-artifact_prefix=") == 0;
		}
		args.push_back(a);
	}
	// Must happen before the pointers are taken below, as inserting moves the strings.
	if (!artifacts)
		args.insert(args.begin() + 1, std::string("-artifact_prefix=") + cwd + "/");
	for (auto &a : args)
		ptrs.push_back(&a[0]);
	ptrs.push_back(nullptr);
	*argc = (int)args.size();
	*argv = ptrs.data();
}

void enter_sandbox(int *argc, char ***argv)
{
	if (!sandbox.empty())
		return;
	// Has to come before chdir, because it resolves relative paths against the current directory.
	absolute_arguments(argc, argv);
	std::string base;
	if (const char *t = getenv("ZENTARA_FUZZ_TMP"))
		base = t;
	else if (access("/dev/shm", W_OK) == 0)
		base = "/dev/shm";
	else if (const char *t = getenv("TMPDIR"))
		base = t;
	else
		base = "/tmp";
	std::string tmpl = base + "/zentara-fuzz-XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	if (!mkdtemp(buf.data()))
		fail("cannot create a sandbox under %s: %s", base.c_str(), strerror(errno));
	sandbox = buf.data();
	if (chdir(sandbox.c_str()) != 0)
		fail("cannot enter %s: %s", sandbox.c_str(), strerror(errno));
	atexit(remove_sandbox);
}

void reset_sandbox(const std::vector<std::string> &dirs)
{
	remove_tree_contents(sandbox);
	for (const auto &d : dirs)
		if (!make_dirs(d))
			fail("cannot create %s: %s", d.c_str(), strerror(errno));
}

bool make_dirs(const std::string &dir)
{
	if (dir.empty() || dir[0] == '/')
		return false;
	// Creates each prefix in turn: for "a/b", i = 1 gives "a" and i = 3 gives "a/b".
	for (size_t i = 1; i <= dir.size(); i++) {
		if (i < dir.size() && dir[i] != '/')
			continue;
		std::string part = dir.substr(0, i);
		if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
			return false;
	}
	// EEXIST is also reported for a regular file of that name, so the final path is confirmed to
	// be a directory.
	struct stat st;
	return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_file(const std::string &path, const std::string &bytes)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd < 0)
		return false;
	bool ok = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
	return close(fd) == 0 && ok;
}

bool read_file(const std::string &path, std::string *bytes)
{
	bytes->clear();
	struct stat st;
	// Checked before open, which could block on a FIFO.
	if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		return false;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		bytes->append(buf, (size_t)n);
	close(fd);
	return n == 0;
}

static void find_temps(const std::string &dir, std::vector<std::string> *out)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	while (dirent *e = readdir(d)) {
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
			continue;
		std::string p = dir + "/" + e->d_name;
		struct stat st;
		if (lstat(p.c_str(), &st) != 0)
			continue;
		if (S_ISDIR(st.st_mode)) {
			find_temps(p, out);
			continue;
		}
		// The records component names its temporary files NAME.tmpXXXXXX.
		size_t n = strlen(e->d_name);
		// Ten characters are ".tmp" plus six more: "quit.dat.tmpAb12Cd" has n = 18, and the
		// comparison starts at offset 8.
		if (n >= 10 && memcmp(e->d_name + n - 10, ".tmp", 4) == 0)
			out->push_back(p);
	}
	closedir(d);
}

std::vector<std::string> temp_files()
{
	std::vector<std::string> out;
	find_temps(".", &out);
	return out;
}

void defuse_dot_dot(std::string *bytes, size_t from, size_t to)
{
	if (to > bytes->size())
		to = bytes->size();
	// Works left to right on the already edited bytes, so "..." becomes "._." and "...." becomes
	// "._._".
	for (size_t i = from; i + 1 < to; i++)
		if ((*bytes)[i] == '.' && (*bytes)[i + 1] == '.')
			(*bytes)[i + 1] = '_';
}

void fail(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fputs("\n==ZENTARA FUZZ CHECK FAILED== ", stderr);
	vfprintf(stderr, fmt, ap);
	fputs("\n", stderr);
	va_end(ap);
	abort();
}

std::string as_read(const std::string &bytes, size_t size)
{
	std::string s = bytes.substr(0, size);
	s.resize(size, '\0');
	return s;
}

std::string fresh_slots()
{
	std::string slot(SLOT_SIZE, '\0');
	memcpy(&slot[0], "No player yet", 13);
	// Byte 36 is the autoplay flag; everything else after the name stays zero.
	slot[36] = 1;
	std::string all;
	for (int k = 0; k < 11; k++)
		all += slot;
	return all;
}

std::string slot_of(const std::string &slots, int k)
{
	// Slots count from 1, so slot 2 starts at byte 545. The image must reach at least the slot's
	// start, or substr throws.
	return slots.substr((size_t)(k - 1) * SLOT_SIZE, SLOT_SIZE);
}

std::string name_of(const std::string &slot)
{
	std::string field = slot.substr(0, NAME_FIELD);
	size_t nul = field.find('\0');
	return nul == std::string::npos ? field : field.substr(0, nul);
}

bool is_free(const std::string &slot)
{
	return name_of(slot) == "No player yet";
}

int i16_at(const std::string &rec, size_t offset)
{
	// Low byte first; the casts keep bytes from sign-extending before they are joined. Bytes ff ff
	// give 65535, which becomes -1 as int16_t.
	return (int16_t)(uint16_t)((unsigned char)rec[offset] | (unsigned char)rec[offset + 1]
	                                                            << 8);
}

} // namespace fz
