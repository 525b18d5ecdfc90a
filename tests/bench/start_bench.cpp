// What one door action and one runner pass cost, next to starting /bin/true;
// and a join over a large quit.dat next to cat of the same file.
// Each iteration starts the program once on a prepared directory and waits
// for it; stdin carries the keys the action needs.
#include "support/bbs.h"
#include "support/harness.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static void run_once(benchmark::State &state, const std::vector<std::string> &argv,
                     const std::string &input_file, const std::string &cwd)
{
	std::vector<char *> args;
	for (const auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, input_file.c_str(), O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
	if (!cwd.empty())
		posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
	for (auto _ : state) {
		pid_t pid;
		if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
			state.SkipWithError("spawn failed");
			break;
		}
		int status;
		waitpid(pid, &status, 0);
	}
	posix_spawn_file_actions_destroy(&fa);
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

static void BM_runner_pass_without_programs(benchmark::State &state)
{
	Game g;
	// The game package is left out: its three starts are not the runner's cost.
	for (const char *p : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"})
		unlink((g.game + "/" + p).c_str());
	run_once(state, {th::turnwarden_exe(), g.game}, g.keys, g.game);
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
BENCHMARK(BM_runner_pass_without_programs);
BENCHMARK(BM_cat_quit_200k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_door_join_quit_200k)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
