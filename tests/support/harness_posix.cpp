// The POSIX part of the test harness: temporary directories and running
// the real programs with fork and exec.
#include "harness.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace th
{

// The directory exists once the constructor returns. An unset or empty TMPDIR means /tmp.
TempDir::TempDir()
{
	const char *base = getenv("TMPDIR");
	std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zentara-test-XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	// mkdtemp overwrites the X characters in place, hence the writable, NUL-terminated copy of the
	// template.
	if (!mkdtemp(buf.data()))
		throw std::runtime_error("mkdtemp failed");
	path = buf.data();
}

static int remove_entry(const char *p, const struct stat *, int, struct FTW *)
{
	chmod(p, 0700);
	// A non-zero result stops the whole nftw walk, so one entry that cannot be removed leaves the
	// rest behind.
	return remove(p);
}

TempDir::~TempDir()
{
	// Directories made unreadable by a test become removable again first.
	chmod(path.c_str(), 0700);
	// FTW_DEPTH visits a directory after its contents, since remove takes only an empty one.
	// FTW_PHYS hands over links themselves instead of walking into their targets.
	nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool exists(const std::string &path)
{
	struct stat st;
	// lstat does not follow links, so a dangling link exists here, while is_dir, which follows
	// them, says false.
	return lstat(path.c_str(), &st) == 0;
}

void make_dir(const std::string &path)
{
	// A name that is already there is accepted, so calls can be repeated. Missing parents are not
	// made.
	if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
		throw std::runtime_error("cannot make " + path);
}

void place_standin(const std::string &path)
{
	// symlink refuses an existing name, so any earlier file goes first. The result is ignored
	// because there may be none.
	unlink(path.c_str());
	if (symlink(standin_exe().c_str(), path.c_str()) != 0)
		throw std::runtime_error("cannot link " + path);
}

void install_standin(const std::string &dir)
{
	for (const char *name : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE", "make-turn"})
		place_standin(dir + "/" + name);
}

bool is_dir(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_file(const std::string &path)
{
	return unlink(path.c_str()) == 0;
}

std::string real_path(const std::string &p)
{
	char buf[PATH_MAX];
	if (!realpath(p.c_str(), buf))
		return p;
	return buf;
}

char separator()
{
	return '/';
}

bool posix()
{
	return true;
}

// Recurses with rel empty at the top and starting with a slash below it, so keys look like
// "/pex/planets.ini". A directory that cannot be opened keeps its own entry but shows no contents.
static void add_to_tree(Tree *t, const std::string &top, const std::string &rel)
{
	DIR *d = opendir((top + rel).c_str());
	if (!d)
		return;
	while (dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name == "." || name == "..")
			continue;
		std::string r = rel + "/" + name, p = top + r;
		struct stat st;
		if (lstat(p.c_str(), &st) != 0)
			continue;
		// The mode is printed in decimal: 0755 appears as 493.
		std::string mode = std::to_string(st.st_mode & 07777);
		if (S_ISDIR(st.st_mode)) {
			(*t)[r] = "directory " + mode;
			add_to_tree(t, top, r);
		} else if (S_ISLNK(st.st_mode)) {
			char target[PATH_MAX];
			// readlink adds no NUL, so the string is built from the returned length.
			ssize_t n = readlink(p.c_str(), target, sizeof target);
			(*t)[r] = "link to " + std::string(target, n > 0 ? (size_t)n : 0);
		} else if (S_ISFIFO(st.st_mode)) {
			(*t)[r] = "named pipe " + mode; // reading it would wait for a writer
		} else {
			(*t)[r] = "file " + mode + " " + show(read_file(p));
		}
	}
	closedir(d);
}

Tree tree(const std::string &top)
{
	Tree t;
	add_to_tree(&t, top, "");
	return t;
}

static void set_nonblock(int fd)
{
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Returns to no caller: it ends in execv or _exit. execv searches no PATH, and a relative argv[0]
// is resolved after the change into cwd.
void exec_child(const std::vector<std::string> &argv, const std::string &cwd,
                const std::vector<std::string> &env)
{
	// _exit skips the exit handlers and stdio buffers copied from the parent, which would
	// otherwise run or be flushed twice.
	if (!cwd.empty() && chdir(cwd.c_str()) != 0)
		_exit(126);
	// putenv keeps the pointer it is given, so each entry gets a copy that is never freed.
	for (const auto &e : env)
		putenv(strdup(e.c_str()));
	std::vector<char *> args;
	for (const auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	execv(args[0], args.data());
	_exit(127);
}

// One thread serves all three pipes until both output streams end, then reaps the child. The end
// of the streams, not the child's exit, finishes the loop.
Run run(const std::vector<std::string> &argv, const std::string &cwd, const std::string &input,
        const std::vector<std::string> &env, int timeout_s)
{
	int in[2], out[2], err[2];
	if (pipe(in) || pipe(out) || pipe(err))
		throw std::runtime_error("pipe failed");
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		// A child that kept in[1] open would hold its own stdin open and never read end of file.
		for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
			close(fd);
		// An ignored signal stays ignored across exec, and an earlier run has set SIGPIPE to be
		// ignored in this process.
		signal(SIGPIPE, SIG_DFL);
		exec_child(argv, cwd, env);
	}
	// With out[1] or err[1] still open here, the reads below would never report end of file.
	close(in[0]);
	close(out[1]);
	close(err[1]);
	// Blocking on one pipe while the child is stuck on another, full one would deadlock both.
	set_nonblock(in[1]);
	set_nonblock(out[0]);
	set_nonblock(err[0]);
	// Writing to a child that has closed its stdin then fails with EPIPE instead of killing the
	// test program.
	signal(SIGPIPE, SIG_IGN);

	Run r;
	size_t sent = 0;
	if (input.empty()) {
		close(in[1]);
		in[1] = -1;
	}
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	bool out_open = true, err_open = true;
	while (out_open || err_open) {
		struct pollfd p[3];
		int n = 0;
		if (out_open)
			p[n++] = {out[0], POLLIN, 0};
		if (err_open)
			p[n++] = {err[0], POLLIN, 0};
		if (in[1] >= 0)
			p[n++] = {in[1], POLLOUT, 0};
		// Waking at least every 200 ms lets the time limit be checked even when the child is
		// silent.
		poll(p, n, 200);
		char buf[65536];
		ssize_t got;
		while (out_open && (got = read(out[0], buf, sizeof buf)) != 0) {
			if (got < 0) {
				if (errno != EAGAIN && errno != EINTR)
					out_open = false;
				break;
			}
			r.out.append(buf, (size_t)got);
		}
		if (got == 0)
			out_open = false;
		while (err_open && (got = read(err[0], buf, sizeof buf)) != 0) {
			if (got < 0) {
				if (errno != EAGAIN && errno != EINTR)
					err_open = false;
				break;
			}
			r.err.append(buf, (size_t)got);
		}
		if (got == 0)
			err_open = false;
		if (in[1] >= 0) {
			ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
			if (w > 0)
				sent += (size_t)w;
			// Closing after the last byte gives the child its end of file. An error such as EPIPE
			// just ends the sending; output is still collected.
			if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
				close(in[1]);
				in[1] = -1;
			}
		}
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		// Only whole seconds are compared, so a limit of 30 acts between 30 and 31 seconds after
		// the start.
		if (now.tv_sec - start.tv_sec > timeout_s) {
			kill(pid, SIGKILL);
			break;
		}
	}
	if (in[1] >= 0)
		close(in[1]);
	close(out[0]);
	close(err[0]);
	int status;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// A child killed at the time limit gives 128 + 9 = 137.
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return r;
}

} // namespace th
