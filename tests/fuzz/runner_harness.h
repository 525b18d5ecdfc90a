// The runner's ways out to the platform, replaced for the fuzz target:
// run_outside_program records the call and reports success, the package's
// check passes, no stop request comes.
#ifndef TESTS_FUZZ_RUNNER_HARNESS_H
#define TESTS_FUZZ_RUNNER_HARNESS_H

#include <string>
#include <vector>

struct RunnerScript {
	// Each call: the program's name, then its arguments.
	std::vector<std::vector<std::string>> calls;
};

extern RunnerScript runner_script;

#endif
