// A program run with both ends of its standard input and output in the
// test's hands, so that a test can stop it at a key wait (read its output
// up to the prompt), run other programs meanwhile, and then go on (write
// the key). Every wait has a generous limit and fails the test, never
// hangs it.
#ifndef TESTS_NODES_SESSION_H
#define TESTS_NODES_SESSION_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace nodes
{

class Session
{
      public:
	// Starts argv in cwd (empty: the current one) with env added.
	Session(const std::vector<std::string> &argv, const std::string &cwd = "",
	        const std::vector<std::string> &env = {});
	~Session();
	Session(const Session &) = delete;
	Session &operator=(const Session &) = delete;

	// Reads output until it holds text (from the start of the run). False
	// when the program ends or the limit passes first.
	bool wait_for(const std::string &text, int limit_s = 60);
	void send(const std::string &bytes);
	// Closes the input, reads the rest and waits for the end; the exit
	// status, or 128 + signal.
	int finish(int limit_s = 60);
	void kill_now(); // SIGKILL, then waits for the end
	const std::string &out() const
	{
		return out_;
	}
	pid_t pid() const
	{
		return pid_;
	}

      private:
	bool read_some(int timeout_ms);
	pid_t pid_ = -1;
	int in_ = -1, out_fd_ = -1;
	std::string out_;
	int status_ = -1;
};

} // namespace nodes

#endif
