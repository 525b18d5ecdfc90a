// Fuzz target: one start of the door on arbitrary record files, settings,
// keys and caller name, through the scripted host, then checks on what it
// left in the game directory.
//
// Input fields, separated by fz::SEPARATOR:
//   0 head: byte 0 a mask of files that are missing (1 game.dat,
//     2 player.dat, 4 quit.dat, 8 lastturn.hst, 16 the caller's turn file,
//     32 config.pro); byte 1 the action letter (only where the target does
//     not fix it); byte 2 bit 0: start the door with no parameter at all
//   1 game.dat  2 player.dat  3 quit.dat  4 lastturn.hst  5 the turn file
//   6 planets.ini  7 config.pro  8 keys  9 the caller's name
// Built once per action (ZENTARA_ACTION set) and once with the letter taken
// from the input.
#include "fuzz_support.h"
#include "scripted_host.h"

#include "common/records.h"
#include "common/store.h"
#include "door/door.h"

#include <cstring>
#include <unistd.h>

using namespace fz;

enum {
	F_HEAD,
	F_GAME,
	F_SLOTS,
	F_QUIT,
	F_LAST,
	F_TURN,
	F_INI,
	F_CONFIG,
	F_KEYS,
	F_CALLER,
	F_COUNT
};

static const char *const SYSTEM_DIR = "sys";

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	enter_sandbox(argc, argv);
	return 0;
}

// The checks on the state after a run; see each message.
struct Before {
	bool game, slots, quit;
	std::string game_bytes, slots_bytes, quit_bytes;
};

static void check_game_file(const Before &b, const std::string &dir, const std::string &ini)
{
	std::string now;
	bool exists = read_file(dir + "/game.dat", &now);
	if (b.game) {
		check(exists && now == b.game_bytes, "game.dat that existed was changed");
		return;
	}
	if (!exists)
		return;
	check(now.size() == GAME_SIZE, "a created game.dat is not 503 bytes");
	std::string v;
	bool cut;
	ini_value(ini, "DefaultMinPlayers", 3, &v, &cut);
	int8_t min = (int8_t)atoi(v.c_str());
	ini_value(ini, "DefaultMaxLostTurns", 3, &v, &cut);
	int8_t max = (int8_t)atoi(v.c_str());
	std::string want(GAME_SIZE, '\0');
	want[0] = (char)min;
	want[2] = (char)max;
	check(now == want, "a created game.dat does not hold the defaults of planets.ini");
}

// The door changes at most one slot, the caller's own; reserved tails and
// the other slots keep their bytes.
static int check_slot_file(const Before &b, const std::string &dir, char action)
{
	std::string now;
	bool exists = read_file(dir + "/player.dat", &now);
	if (b.slots && exists && now == b.slots_bytes)
		return 0;
	if (!exists) {
		check(!b.slots, "player.dat was removed");
		return 0;
	}
	check(now.size() == SLOTS_SIZE, "a written player.dat is not 5995 bytes");
	std::string base = b.slots ? as_read(b.slots_bytes, SLOTS_SIZE) : fresh_slots();
	int changed = 0;
	for (int k = 1; k <= 11; k++) {
		std::string was = slot_of(base, k), is = slot_of(now, k);
		check(was.substr(45) == is.substr(45), "a reserved tail of a slot changed");
		if (was == is)
			continue;
		check(changed == 0, "the door changed more than one slot");
		changed = k;
		check(name_of(is) == script.caller || is_free(is),
		      "a changed slot is neither the caller's nor free");
		if (action == 'r')
			check(is_free(is), "a resignation left the slot occupied");
		else
			check(name_of(is) == script.caller, "an action gave away a slot");
	}
	if (action == 'j' && changed) {
		int held = 0;
		for (int k = 1; k <= 11; k++)
			held += name_of(slot_of(now, k)) == script.caller;
		check(held == 1, "after a join the caller holds more than one race");
	}
	if (action == 'u' && changed) {
		std::string is = slot_of(now, changed), turn;
		check(is[38] == 1, "an upload changed a slot without setting trn_this_turn");
		check(read_file(dir + "/player" + std::to_string(changed) + ".trn", &turn) &&
		          turn == script.turn_file,
		      "an accepted turn file is not in the game directory");
	}
	if (action == 'd' && changed)
		check(slot_of(now, changed)[37] == 1, "a download did not set rst_taken");
	return changed;
}

static void check_quit_file(const Before &b, const std::string &dir, char action,
                            const std::string &slots_now)
{
	std::string now;
	bool exists = read_file(dir + "/quit.dat", &now);
	if (!exists) {
		check(!b.quit, "quit.dat was removed");
		return;
	}
	std::string was = b.quit ? b.quit_bytes : std::string();
	check(now.compare(0, was.size(), was) == 0 && now.size() >= was.size(),
	      "quit.dat lost or changed bytes");
	if (now.size() == was.size())
		return;
	check(action == 'r', "quit.dat grew outside a resignation");
	check(now.size() == was.size() + QUIT_SIZE, "a resignation appended no whole record");
	std::string rec = now.substr(was.size());
	std::string name = rec.substr(0, NAME_FIELD);
	check(name_of(name) == script.caller, "a resignation record names someone else");
	check(name.find_first_not_of('\0', script.caller.size()) == std::string::npos,
	      "a resignation record has bytes behind its name");
	int race = (unsigned char)rec[36];
	check(race >= 1 && race <= 11, "a resignation record names no race");
	check(rec.find_first_not_of('\0', 37) == std::string::npos,
	      "a resignation record's reserved bytes are not zero");
	if (slots_now.size() == SLOTS_SIZE)
		check(is_free(slot_of(slots_now, race)), "a resigned race is still occupied");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<std::string> in = split_input(data, size, F_COUNT);
	const std::string &head = in[F_HEAD];
	unsigned missing = head.size() > 0 ? (unsigned char)head[0] : 0;
#ifdef ZENTARA_ACTION
	char action = ZENTARA_ACTION;
	bool no_parameter = false;
#else
	char action = head.size() > 1 ? head[1] : 'j';
	bool no_parameter = head.size() > 2 && (head[2] & 1);
#endif

	// The door names its files from planets.ini and config.pro; both stay
	// inside the sandbox: no "..", and no path from the root.
	std::string ini = in[F_INI];
	defuse_dot_dot(&ini, 0, ini.size());
	std::string game_dir;
	bool cut;
	ini_value(ini, "GamePath", 80, &game_dir, &cut);
	if (game_dir.empty() || game_dir[0] == '/')
		return 0; // the door would use the root directory
	std::string config = in[F_CONFIG];
	defuse_dot_dot(&config, 300, 2000);
	if (config.size() > 300 && config[300] == '/')
		config[300] = '_';

	reset_sandbox({std::string(SYSTEM_DIR) + "/pex"});
	write_file(std::string(SYSTEM_DIR) + "/pex/planets.ini", ini);
	if (!(missing & 32))
		write_file(std::string(SYSTEM_DIR) + "/" + CONFIG_FILE, config);
	// The upload directory and the game directory exist when they can.
	if (config.size() > 300) {
		std::string up = config.substr(300, 1700);
		up = up.substr(0, up.find('\0'));
		if (!up.empty())
			make_dirs(up);
	}
	bool have_dir = make_dirs(game_dir);

	Before b{};
	b.game = have_dir && !(missing & 1);
	b.slots = have_dir && !(missing & 2);
	b.quit = have_dir && !(missing & 4);
	if (b.game)
		b.game &= write_file(game_dir + "/game.dat", b.game_bytes = in[F_GAME]);
	if (b.slots)
		b.slots &= write_file(game_dir + "/player.dat", b.slots_bytes = in[F_SLOTS]);
	if (b.quit)
		b.quit &= write_file(game_dir + "/quit.dat", b.quit_bytes = in[F_QUIT]);
	if (have_dir && !(missing & 8))
		write_file(game_dir + "/lastturn.hst", in[F_LAST]);

	script = Script();
	script.keys = in[F_KEYS];
	script.caller = in[F_CALLER].substr(0, in[F_CALLER].find('\0')).substr(0, 35);
	script.system_dir = SYSTEM_DIR;
	script.have_turn_file = !(missing & 16);
	script.turn_file = in[F_TURN];
	jmp_buf exit_to;
	script.exit_to = &exit_to;

	// A program starts with its records all zero.
	memset(&current_game, 0, sizeof current_game);
	memset(slot_table, 0, sizeof slot_table);

	char name[] = "zentara";
	char letter[] = {action, '\0'};
	char *params[] = {name, letter, nullptr};
	if (setjmp(exit_to) == 0)
		door_main(no_parameter ? 0 : 1, params);
	script.exit_to = nullptr;
	check(!store_locked(), "the game lock outlived the door's run");

	if (!have_dir) {
		script = Script();
		return 0;
	}
	check_game_file(b, game_dir, ini);
	int changed = check_slot_file(b, game_dir, action);
	std::string slots_now;
	read_file(game_dir + "/player.dat", &slots_now);
	check_quit_file(b, game_dir, action, slots_now);
	if (script.sends) {
		check(action == 'd' && script.sends == 1, "a file was sent outside a download");
		int k = 0;
		for (int i = 1; i <= 11; i++)
			if (script.last_send == game_dir + "/player" + std::to_string(i) + ".rst")
				k = i;
		check(k != 0, "a download sent a file that is not a result file of the game");
		check(name_of(slot_of(std::string((const char *)&slot_table[1], SLOTS_SIZE), k)) ==
		          script.caller,
		      "a download sent the result file of another caller's race");
		(void)changed;
	}
	if (script.receives)
		check(action == 'u' && script.receives == 1,
		      "a file was received outside an upload");
	std::vector<std::string> temps = temp_files();
	if (!temps.empty())
		fail("a temporary file was left behind: %s", temps[0].c_str());
	// Give back what the script holds, so that every run frees all it
	// allocates and libFuzzer has no leak to look for twice.
	script = Script();
	return 0;
}
