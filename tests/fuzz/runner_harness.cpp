#include "runner_harness.h"

#include "fuzz_support.h"
#include "runner/runner.h"

RunnerScript runner_script;

void run_outside_program(const char *const launcher[], const char *name, const char *const args[],
                         RunResult *result)
{
	fz::check(launcher[0] == nullptr, "a launcher was set without --launcher");
	std::vector<std::string> call{name};
	for (int i = 0; args[i]; i++)
		call.push_back(args[i]);
	runner_script.calls.push_back(call);
	result->outcome = RUN_EXITED;
	result->number = 0;
	result->reason[0] = '\0';
}

// The package is always there, and no stop request comes.
bool check_outside_program(const char *, bool, char *, size_t)
{
	return true;
}

bool find_launcher(const char *, char *, size_t, char *, size_t)
{
	fz::fail("find_launcher without --launcher");
}

bool working_directory(char *buf, size_t cap)
{
	return format_text(buf, cap, ".");
}

// No program is started, so none can inherit the --log file.
void keep_from_programs(FILE *) {}

void catch_stop_requests() {}

int stop_request()
{
	return 0;
}
