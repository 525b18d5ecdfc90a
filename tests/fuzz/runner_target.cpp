// Fuzz target: one whole pass of the turn runner over arbitrary record
// files and turn files, then checks on the records it left behind and on
// the programs it would have started.
//
// Input fields, separated by fz::SEPARATOR:
//   0 head: byte 0 a mask of missing files (1 game.dat, 2 player.dat,
//     4 quit.dat); bytes 1 and 2 a mask of the races whose turn file is
//     there (bit k-1 of byte1 | byte2 << 8 for race k)
//   1 game.dat  2 player.dat  3 quit.dat  4 the content of every turn file
#include "fuzz_support.h"
#include "runner_harness.h"

#include "common/records.h"
#include "common/store.h"
#include "runner/runner.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace fz;

enum { F_HEAD, F_GAME, F_SLOTS, F_QUIT, F_TURN, F_COUNT };

static const std::string GAME_DIR = "game";

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	enter_sandbox(argc, argv);
	// The runner reports on standard output; nobody reads it here.
	int null = getenv("ZENTARA_FUZZ_SHOW") ? -1 : open("/dev/null", O_WRONLY);
	if (null >= 0) {
		dup2(null, STDOUT_FILENO);
		close(null);
	}
	return 0;
}

// A race is played by CPLAYER.EXE when it has no turn file and autoplay 1
// (an erased slot has autoplay 1). A slot with a turn file has lost_turns 0,
// so a negative max_lost_turns erases it, which drops its turn.
static std::string expected_computer_list(const std::string &slots, unsigned turns, int8_t max_lost)
{
	std::string list = "/";
	for (int k = 1; k <= 11; k++)
		if ((turns >> (k - 1) & 1) ? max_lost < 0 : slot_of(slots, k)[36] == 1)
			list += "0123456789ab"[k];
	return list;
}

static void check_pass(const std::string &game_in, const std::string &slots_in, bool had_slots,
                       const std::string &quit_in, unsigned turns)
{
	std::string game, slots, quit;
	check(read_file(GAME_DIR + "/game.dat", &game) && game.size() == GAME_SIZE,
	      "after a pass game.dat is not 503 bytes");
	std::string g = as_read(game_in, GAME_SIZE);
	check(game[0] == g[0] && game[2] == g[2] && game.substr(3) == g.substr(3),
	      "a pass changed game.dat beyond started");
	check(game[1] != 0, "a pass ran with the game not started");
	check(g[1] == 0 || game[1] == g[1] || game[1] == 1, "a pass changed a set started flag");
	int8_t max_lost = (int8_t)game[2];

	check(read_file(GAME_DIR + "/player.dat", &slots) && slots.size() == SLOTS_SIZE,
	      "after a pass player.dat is not 5995 bytes");
	std::string base = had_slots ? as_read(slots_in, SLOTS_SIZE) : fresh_slots();
	for (int k = 1; k <= 11; k++) {
		std::string was = slot_of(base, k), is = slot_of(slots, k);
		bool turn = turns >> (k - 1) & 1;
		check(was.substr(45) == is.substr(45), "a pass changed a reserved tail");
		check(is[38] == 0, "a pass left trn_this_turn set");
		check(name_of(is) == name_of(was) || is_free(is), "a pass renamed a slot");
		if (!is_free(is)) {
			check(i16_at(is, 39) <= max_lost, "a slot past max_lost_turns was kept");
			check(i16_at(is, 41) != 0 || turn, "a slot without any turn file was kept");
			check(is.substr(0, 38) == was.substr(0, 38),
			      "a pass changed a kept slot's name or flags");
		}
		if (turn || is_free(is))
			check(i16_at(is, 39) == 0,
			      "lost_turns not cleared for a turn file or free slot");
		if (!is_free(is) && !turn)
			check(i16_at(is, 39) == (int16_t)(i16_at(was, 39) + 1),
			      "lost_turns did not count a missed turn");
	}

	check(read_file(GAME_DIR + "/quit.dat", &quit) || quit_in.empty(), "quit.dat disappeared");
	check(quit.compare(0, quit_in.size(), quit_in) == 0 && quit.size() >= quit_in.size(),
	      "quit.dat lost or changed bytes");
	check((quit.size() - quit_in.size()) % QUIT_SIZE == 0, "quit.dat grew by a partial record");
	int last = 0;
	for (size_t at = quit_in.size(); at < quit.size(); at += QUIT_SIZE) {
		std::string rec = quit.substr(at, QUIT_SIZE);
		int race = (unsigned char)rec[36];
		check(race > last && race <= 11, "quit.dat records out of race order");
		last = race;
		check(base[(size_t)(race - 1) * SLOT_SIZE + 37] != 0,
		      "an erased race without a result file was recorded");
		check(name_of(rec) == name_of(slot_of(base, race)),
		      "a quit.dat record does not name the erased player");
		check(is_free(slot_of(slots, race)), "a recorded race was not freed");
		check(rec.find_first_not_of('\0', 37) == std::string::npos,
		      "a quit.dat record's reserved bytes are not zero");
	}
	for (int k = 1; k <= 11; k++) {
		std::string was = slot_of(base, k);
		if (is_free(was) || !is_free(slot_of(slots, k)) || was[37] == 0)
			continue;
		bool recorded = false;
		for (size_t at = quit_in.size(); at < quit.size(); at += QUIT_SIZE)
			recorded |= (unsigned char)quit[at + 36] == k;
		check(recorded, "an erased player who had a result file was not recorded");
	}

	// The game package: CPLAYER.EXE only with races to play, then REF and HOST.
	std::string list = expected_computer_list(slots, turns, max_lost);
	std::vector<std::vector<std::string>> want;
	if (list.size() > 1)
		want.push_back({"CPLAYER.EXE", GAME_DIR, list});
	want.push_back({"REF.EXE", GAME_DIR});
	want.push_back({"HOST.EXE", GAME_DIR});
	if (runner_script.calls != want) {
		auto show = [](const std::vector<std::vector<std::string>> &calls) {
			std::string s;
			for (const auto &c : calls) {
				for (const auto &a : c)
					s += a + " ";
				s += "; ";
			}
			return s;
		};
		fail("the game package was not run as expected: ran %s wanted %s",
		     show(runner_script.calls).c_str(), show(want).c_str());
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<std::string> in = split_input(data, size, F_COUNT);
	const std::string &head = in[F_HEAD];
	unsigned missing = head.size() > 0 ? (unsigned char)head[0] : 0;
	unsigned turns = (head.size() > 1 ? (unsigned char)head[1] : 0) |
	                 (head.size() > 2 ? (unsigned char)head[2] : 0) << 8;
	turns &= 0x7ff;

	reset_sandbox({GAME_DIR});
	bool had_game = !(missing & 1), had_slots = !(missing & 2), had_quit = !(missing & 4);
	if (had_game)
		write_file(GAME_DIR + "/game.dat", in[F_GAME]);
	if (had_slots)
		write_file(GAME_DIR + "/player.dat", in[F_SLOTS]);
	if (had_quit)
		write_file(GAME_DIR + "/quit.dat", in[F_QUIT]);
	for (int k = 1; k <= 11; k++)
		if (turns >> (k - 1) & 1)
			write_file(GAME_DIR + "/player" + std::to_string(k) + ".trn", in[F_TURN]);

	runner_script = RunnerScript();
	memset(&current_game, 0, sizeof current_game);
	memset(slot_table, 0, sizeof slot_table);

	char name[] = "turnwarden";
	std::string dir = GAME_DIR;
	char *argv[] = {name, &dir[0], nullptr};
	int status = runner_main(2, argv);
	check(status != EXIT_DONE || !store_locked(), "the game lock outlived the runner's pass");
	// A run that stopped keeps the game lock until its process ends; here
	// the next input's run must get it.
	store_unlock();

	check(status == EXIT_DONE || status == EXIT_STOPPED,
	      "the runner ended with another status");
	std::vector<std::string> temps = temp_files();
	if (!temps.empty())
		fail("a temporary file was left behind: %s", temps[0].c_str());
	std::string quit_in = had_quit ? in[F_QUIT] : std::string();
	if (status == EXIT_DONE) {
		check_pass(in[F_GAME], in[F_SLOTS], had_slots, quit_in, turns);
		runner_script = RunnerScript(); // every run frees what it allocates
		return 0;
	}
	// A stopped run settled nothing and started nothing.
	check(runner_script.calls.empty(), "a stopped run started the game package");
	std::string now;
	if (had_game) {
		std::string g = as_read(in[F_GAME], GAME_SIZE);
		check(read_file(GAME_DIR + "/game.dat", &now), "a stopped run removed game.dat");
		check(now == in[F_GAME] || (now.size() == GAME_SIZE && now[0] == g[0] &&
		                            now[2] == g[2] && now.substr(3) == g.substr(3)),
		      "a stopped run changed game.dat beyond started");
	} else {
		check(!read_file(GAME_DIR + "/game.dat", &now), "the runner created game.dat");
		check(!read_file(GAME_DIR + "/player.dat", &now) == !had_slots,
		      "the runner touched player.dat without game.dat");
	}
	bool has_slots = read_file(GAME_DIR + "/player.dat", &now);
	if (had_slots)
		check(has_slots && now == in[F_SLOTS], "a stopped run changed player.dat");
	else if (has_slots)
		check(now == fresh_slots(), "a stopped run left a player.dat that is not new");
	bool has_quit = read_file(GAME_DIR + "/quit.dat", &now);
	check(has_quit == had_quit && (!has_quit || now == quit_in),
	      "a stopped run changed quit.dat");
	runner_script = RunnerScript();
	return 0;
}
