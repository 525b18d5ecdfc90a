// What one door action and one runner pass cost, next to starting /bin/true;
// and a join over a large quit.dat next to cat of the same file.
// Each iteration starts the program once on a prepared directory and waits
// for it; stdin carries the keys the action needs. The "over_true"
// benchmarks start /bin/true and the program in turn, the order swapped at
// every iteration, and report the median of the pairs' ratios (x_true):
// on a machine whose speed drifts, two runs side by side see the same
// machine, where two benchmarks run one after the other do not.
#include "support/bbs.h"
#include "support/harness.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{
// One program, ready to start again and again with the same input.
class Start
{
      public:
	Start(const std::vector<std::string> &argv, const std::string &input_file,
	      const std::string &cwd)
	    : argv_(argv)
	{
		for (auto &a : argv_)
			args_.push_back(&a[0]);
		args_.push_back(nullptr);
		posix_spawn_file_actions_init(&fa_);
		posix_spawn_file_actions_addopen(&fa_, 0, input_file.c_str(), O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&fa_, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&fa_, 2, "/dev/null", O_WRONLY, 0);
		if (!cwd.empty())
			posix_spawn_file_actions_addchdir_np(&fa_, cwd.c_str());
	}
	~Start()
	{
		posix_spawn_file_actions_destroy(&fa_);
	}
	Start(const Start &) = delete;
	Start &operator=(const Start &) = delete;

	// Starts the program and waits for it: the nanoseconds it took, or -1
	// when it could not be started.
	long long run()
	{
		auto t0 = std::chrono::steady_clock::now();
		pid_t pid;
		if (posix_spawn(&pid, args_[0], &fa_, nullptr, args_.data(), environ) != 0)
			return -1;
		int status;
		waitpid(pid, &status, 0);
		auto t1 = std::chrono::steady_clock::now();
		return std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
	}

      private:
	std::vector<std::string> argv_;
	std::vector<char *> args_;
	posix_spawn_file_actions_t fa_;
};
} // namespace

static void run_once(benchmark::State &state, const std::vector<std::string> &argv,
                     const std::string &input_file, const std::string &cwd)
{
	Start program(argv, input_file, cwd);
	for (auto _ : state)
		if (program.run() < 0) {
			state.SkipWithError("spawn failed");
			break;
		}
}

// program and /bin/true in turn; the iteration's time is the program's.
static void run_over_true(benchmark::State &state, const std::vector<std::string> &argv,
                          const std::string &input_file, const std::string &cwd)
{
	Start program(argv, input_file, cwd), yardstick({"/bin/true"}, input_file, cwd);
	std::vector<double> ratios;
	bool program_first = false;
	for (auto _ : state) {
		long long p, t;
		if (program_first) {
			p = program.run();
			t = yardstick.run();
		} else {
			t = yardstick.run();
			p = program.run();
		}
		program_first = !program_first;
		if (p < 0 || t <= 0) {
			state.SkipWithError("spawn failed");
			break;
		}
		ratios.push_back((double)p / (double)t);
		state.SetIterationTime((double)p / 1e9);
	}
	if (ratios.empty())
		return;
	std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
	state.counters["x_true"] = ratios[ratios.size() / 2];
}

// A system directory whose game has started, with Alice in slot 1.
struct Game : bbs::System {
	std::string keys = root / "keys";
	Game()
	{
		th::write_file(game + "/game.dat", th::game_bytes(2, 1, 3));
		th::Slot a;
		a.name = "Alice";
		a.trn_count = 1;
		th::write_file(game + "/player.dat", th::slots_bytes({a}));
		th::write_file(keys, "\r");
		th::install_standin(game);
	}
};

static void BM_bin_true(benchmark::State &state)
{
	Game g;
	run_once(state, {"/bin/true"}, g.keys, "");
}

static void BM_door_standings(benchmark::State &state)
{
	Game g;
	run_once(state, g.door_argv({"l"}, "Alice"), g.keys, "");
}

static void BM_door_standings_over_true(benchmark::State &state)
{
	Game g;
	run_over_true(state, g.door_argv({"l"}, "Alice"), g.keys, "");
}

// The game package is left out: its three starts are not the runner's cost.
struct GameWithoutPackage : Game {
	GameWithoutPackage()
	{
		for (const char *p : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"})
			unlink((game + "/" + p).c_str());
	}
};

static void BM_runner_pass_without_programs(benchmark::State &state)
{
	GameWithoutPackage g;
	run_once(state, {th::turnwarden_exe(), g.game}, g.keys, g.game);
}

static void BM_runner_pass_over_true(benchmark::State &state)
{
	GameWithoutPackage g;
	run_over_true(state, {th::turnwarden_exe(), g.game}, g.keys, g.game);
}

// A quit.dat of 200,000 records, none of them the caller's: a join reads
// all of it before it shows the race list. The caller's input ends at the
// list, so nothing is taken and every iteration does the same work.
struct BigQuit : Game {
	std::string quit = game + "/quit.dat";
	std::string no_keys = root / "no-keys";
	BigQuit()
	{
		std::string records;
		for (int i = 0; i < 200000; i++)
			records += th::quit_bytes("Former" + std::to_string(i), 1 + i % 11);
		th::write_file(quit, records);
		th::write_file(no_keys, "");
	}
};

static void BM_cat_quit_200k(benchmark::State &state)
{
	BigQuit g;
	run_once(state, {"/bin/cat", g.quit}, g.no_keys, "");
}

static void BM_door_join_quit_200k(benchmark::State &state)
{
	BigQuit g;
	run_once(state, g.door_argv({"j"}, "Newcomer"), g.no_keys, "");
}

BENCHMARK(BM_bin_true);
BENCHMARK(BM_door_standings);
BENCHMARK(BM_door_standings_over_true)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_runner_pass_without_programs);
BENCHMARK(BM_runner_pass_over_true)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_cat_quit_200k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_door_join_quit_200k)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
