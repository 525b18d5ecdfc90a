#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string turnwarden_exe()
{
	return TURNWARDEN_EXE;
}
std::string zentara_exe()
{
	return ZENTARA_EXE;
}
std::string standin_exe()
{
	return STANDIN_EXE;
}
std::string setup_exe()
{
	return SETUP_EXE;
}
bool sanitized()
{
	return ZENTARA_SANITIZED;
}

const char *const RACE_NAMES[12] = {"",
                                    "The Solar Federation",
                                    "The Lizards",
                                    "The Birdmen",
                                    "The Fascists",
                                    "The Privateers",
                                    "The Cyborgs",
                                    "The Crystals",
                                    "The Evil Empire",
                                    "The Robots",
                                    "The Rebelds",
                                    "The missing colonies of man"};

TempDir::TempDir()
{
	const char *base = getenv("TMPDIR");
	std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zentara-test-XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	if (!mkdtemp(buf.data()))
		throw std::runtime_error("mkdtemp failed");
	path = buf.data();
}

static int remove_entry(const char *p, const struct stat *, int, struct FTW *)
{
	chmod(p, 0700);
	return remove(p);
}

TempDir::~TempDir()
{
	// Directories made unreadable by a test become removable again first.
	chmod(path.c_str(), 0700);
	nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		throw std::runtime_error("cannot read " + path);
	std::string s;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	fclose(f);
	return s;
}

void write_file(const std::string &path, const std::string &bytes)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		throw std::runtime_error("cannot write " + path);
	if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
		throw std::runtime_error("short write to " + path);
}

void make_dir(const std::string &path)
{
	if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
		throw std::runtime_error("cannot make " + path);
}

void install_standin(const std::string &dir)
{
	for (const char *name : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE", "make-turn"}) {
		std::string link = dir + "/" + name;
		unlink(link.c_str());
		if (symlink(standin_exe().c_str(), link.c_str()) != 0)
			throw std::runtime_error("cannot link " + link);
	}
}

static void set_nonblock(int fd)
{
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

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
		for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
			close(fd);
		if (!cwd.empty() && chdir(cwd.c_str()) != 0)
			_exit(126);
		for (const auto &e : env)
			putenv(strdup(e.c_str()));
		std::vector<char *> args;
		for (const auto &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		signal(SIGPIPE, SIG_DFL);
		execv(args[0], args.data());
		_exit(127);
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);
	set_nonblock(in[1]);
	set_nonblock(out[0]);
	set_nonblock(err[0]);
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
			if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
				close(in[1]);
				in[1] = -1;
			}
		}
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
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
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return r;
}

std::string le16(int v)
{
	std::string s;
	s += (char)(v & 0xff);
	s += (char)((v >> 8) & 0xff);
	return s;
}

std::string game_bytes(int min_players, int started, int max_lost_turns)
{
	std::string s;
	s += (char)min_players;
	s += (char)started;
	s += (char)max_lost_turns;
	s += std::string(500, '\0');
	return s;
}

std::string slot_bytes(const Slot &sl)
{
	std::string name = sl.name;
	name += '\0';
	name += sl.name_tail;
	if (name.size() > 36)
		name.resize(36);
	name.resize(36, '\0');
	std::string s = name;
	s += (char)sl.autoplay;
	s += (char)sl.rst_taken;
	s += (char)sl.trn_this_turn;
	s += le16(sl.lost_turns) + le16(sl.trn_count) + le16(sl.rst_count);
	std::string reserved = sl.reserved;
	reserved.resize(500, '\0');
	return s + reserved;
}

std::string free_slot_bytes()
{
	return slot_bytes(Slot{});
}

std::string slots_bytes(const std::vector<Slot> &slots)
{
	std::string s;
	for (const auto &sl : slots)
		s += slot_bytes(sl);
	for (size_t k = slots.size(); k < 11; k++)
		s += free_slot_bytes();
	return s;
}

std::string quit_bytes(const std::string &name, int race)
{
	std::string s = name;
	s.resize(36, '\0');
	s += (char)race;
	s += std::string(500, '\0');
	return s;
}

std::string show(const std::string &bytes)
{
	std::string s;
	char b[8];
	for (unsigned char c : bytes) {
		if (c == '\\')
			s += "\\\\";
		else if (c >= 0x20 && c < 0x7f)
			s += (char)c;
		else if (c == '\n')
			s += "\\n";
		else if (c == '\r')
			s += "\\r";
		else {
			snprintf(b, sizeof b, "\\x%02x", c);
			s += b;
		}
	}
	return s;
}

} // namespace th
