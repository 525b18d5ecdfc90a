/*
 * Runs a program as a child process, with one pipe feeding its input and another collecting its
 * output and errors together. Each read adds to one growing text, which wait_for searches from the
 * start. Callers alternate wait_for and send, then call finish once, which closes the input and
 * reaps the child.
 */
#include "session.h"

#include "support/harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace nodes
{

Session::Session(const std::vector<std::string> &argv, const std::string &cwd,
                 const std::vector<std::string> &env)
{
	int in[2], out[2];
	// Close-on-exec keeps the child from holding its own input's write end, which would hide the
	// end of input from it.
	if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
		throw std::runtime_error("pipe failed");
	signal(SIGPIPE, SIG_IGN);
	pid_ = fork();
	if (pid_ < 0)
		throw std::runtime_error("fork failed");
	if (pid_ == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(out[1], 2);
		// An ignored signal stays ignored across exec, so the default is restored for the program.
		signal(SIGPIPE, SIG_DFL);
		th::exec_child(argv, cwd, env);
	}
	close(in[0]);
	// While the parent held this write end, reading would never reach the end of the output.
	close(out[1]);
	in_ = in[1];
	out_fd_ = out[0];
}

Session::~Session()
{
	// A negative status means not yet reaped; a reaped pid may already belong to another process.
	if (status_ < 0 && pid_ > 0)
		kill_now();
	if (in_ >= 0)
		close(in_);
	if (out_fd_ >= 0)
		close(out_fd_);
}

// False at the end of the output.
bool Session::read_some(int timeout_ms)
{
	struct pollfd p = {out_fd_, POLLIN, 0};
	int r = poll(&p, 1, timeout_ms);
	// A timeout or an interrupted poll counts as true, so callers loop on and check their own
	// deadline.
	if (r <= 0)
		return r == 0 || errno == EINTR;
	char buf[4096];
	ssize_t n = read(out_fd_, buf, sizeof buf);
	if (n <= 0)
		return n < 0 && errno == EINTR;
	out_.append(buf, (size_t)n);
	return true;
}

static long now_ms()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool Session::wait_for(const std::string &text, int limit_s)
{
	long end = now_ms() + limit_s * 1000L;
	while (out_.find(text) == std::string::npos) {
		if (now_ms() > end || !read_some(200))
			return out_.find(text) != std::string::npos;
	}
	return true;
}

void Session::send(const std::string &bytes)
{
	if (write(in_, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
		throw std::runtime_error("cannot write to the program");
}

int Session::finish(int limit_s)
{
	if (in_ >= 0) {
		close(in_);
		in_ = -1;
	}
	long end = now_ms() + limit_s * 1000L;
	while (now_ms() < end && read_some(200)) {
	}
	if (now_ms() >= end)
		::kill(pid_, SIGKILL);
	int st;
	while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
	}
	// A child ended by SIGKILL (9) gives 137.
	status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	return status_;
}

void Session::kill_now()
{
	::kill(pid_, SIGKILL);
	int st;
	while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
	}
	status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace nodes
