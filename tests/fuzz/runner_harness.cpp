#include "runner_harness.h"

#include "common/store.h"
#include "fuzz_support.h"
#include "runner/runner.h"

RunnerScript runner_script;

void runner_exit(int status)
{
	fz::check(runner_script.exit_to != nullptr, "runner_exit outside a run");
	runner_script.exit_status = status;
	// A run ended early holds the game lock, which the next run must get.
	store_unlock();
	longjmp(*runner_script.exit_to, 1);
}

bool run_outside_program(const char *name, const char *const args[])
{
	std::vector<std::string> call{name};
	for (int i = 0; args[i]; i++)
		call.push_back(args[i]);
	runner_script.calls.push_back(call);
	return true;
}
