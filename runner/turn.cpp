// One run of turnwarden: the command line, the check of the game package,
// the start gate, the turn pass over all slots, the save, and the game
// package's three programs. Start reading runner_main().
#include "runner.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

static void say_why(const char *what, const char *reason);

// "/" and one lowercase hex digit per race handed to CPLAYER.EXE.
static char computer_list[14];

// --launcher: its text split in place into words; launcher[0] becomes the
// program's full name once the check has found it.
static char launcher_text[PATH_CAP];
static char launcher_path[PATH_CAP];
static const char *launcher[LAUNCHER_WORDS_MAX + 1];

// The directory the programs are looked up in, for messages.
static char package_dir[PATH_CAP];
// Set when one of the package's programs failed.
static bool package_failed;

static const char *const PACKAGE[] = {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"};

static void add_to_computer_list(int k)
{
	char previous[sizeof computer_list];
	memcpy(previous, computer_list, sizeof previous);
	// Eleven digits at most: this always fits.
	format_text(computer_list, sizeof computer_list, "%s%x", previous, k);
}

void settle_slot(int k, HistoryRecord *history)
{
	RaceSlot *s = &slot_table[k];
	int present = turn_file_present(k);
	s->trn_this_turn = (uint8_t)present;

	char name[NAME_SIZE + 1];
	copy_name(name, s->player_name);
	if (!present && !slot_is_free(k)) {
		put_i16(s->lost_turns, get_i16(s->lost_turns) + 1);
		if (history)
			history_add_event(history, EVENT_MISSED, k, name, get_i16(s->lost_turns));
	} else {
		put_i16(s->lost_turns, 0);
		put_i16(s->trn_count, get_i16(s->trn_count) + 1);
	}

	if (!slot_is_free(k) && get_i16(s->trn_count) == 0 && !s->trn_this_turn) {
		copy_name(name, s->player_name);
		printf("Player %d (%s) didn't upload a TRN file. ERASED.\n", k, name);
		if (history)
			history_add_event(history, EVENT_ERASED_NEW, k, name, 0);
		erase_slot(k);
	}
	if (get_i16(s->lost_turns) > current_game.max_lost_turns) {
		bool held = !slot_is_free(k);
		copy_name(name, s->player_name);
		printf("Player %d (%s) has loose more than %d turns. ERASED.\n", k, name,
		       current_game.max_lost_turns);
		if (history && held)
			history_add_event(history, EVENT_ERASED_LOST, k, name,
			                  current_game.max_lost_turns);
		erase_slot(k);
	}
	if (!s->trn_this_turn && s->autoplay == 1)
		add_to_computer_list(k);
	s->trn_this_turn = 0;
}

void stop_if_requested()
{
	if (!stop_request())
		return;
	char reason[REASON_SIZE];
	format_text(reason, sizeof reason, "interrupted by signal %d before any change",
	            stop_request());
	printf("The turn was interrupted (signal %d).\n", stop_request());
	fputs("Nothing was changed; the turn was not run.\n", stdout);
	say_why(game_path, reason);
	runner_exit(EXIT_STOPPED);
}

static void start_gate()
{
	int8_t n = count_active_races();
	if (n >= current_game.min_players)
		current_game.started = 1;
	// The last moment at which a stop leaves every record as it was.
	stop_if_requested();
	save_game_file();
	if (!current_game.started) {
		fputs("There are not enough players to start game.", stdout);
		runner_exit(EXIT_STOPPED);
	}
}

// "DIR/NAME" of a program of the package, for messages.
static void program_path(char *buf, size_t cap, const char *name)
{
	if (!join_path(buf, cap, package_dir, name))
		format_text(buf, cap, "%s", name);
}

static void say_why(const char *what, const char *reason)
{
	fflush(stdout);
	fprintf(stderr, "turnwarden: %s: %s\n", what, reason);
}

// Before the pass changes anything: the launcher, and each of the three
// programs in the current working directory. Every fault is named.
static bool check_package()
{
	if (!working_directory(package_dir, sizeof package_dir))
		format_text(package_dir, sizeof package_dir, ".");
	bool ok = true;
	char reason[REASON_SIZE];
	if (launcher[0]) {
		if (find_launcher(launcher[0], launcher_path, sizeof launcher_path, reason,
		                  sizeof reason)) {
			launcher[0] = launcher_path;
		} else {
			printf("ERROR: cannot start the launcher %s: %s.\n", launcher[0], reason);
			say_why(launcher[0], reason);
			ok = false;
		}
	}
	for (const char *name : PACKAGE) {
		if (check_outside_program(name, launcher[0] != nullptr, reason, sizeof reason))
			continue;
		printf("ERROR: cannot run %s from %s: %s.\n", name, package_dir, reason);
		char path[PATH_CAP];
		program_path(path, sizeof path, name);
		say_why(path, reason);
		ok = false;
	}
	if (!ok)
		fputs("Nothing was changed; the turn was not run.\n", stdout);
	return ok;
}

[[noreturn]] static void interrupted(const char *name)
{
	char path[PATH_CAP];
	program_path(path, sizeof path, name);
	char reason[REASON_SIZE];
	format_text(reason, sizeof reason, "interrupted by signal %d", stop_request());
	printf("The turn was interrupted (signal %d).\n", stop_request());
	say_why(path, reason);
	runner_exit(EXIT_STOPPED);
}

// What a dry run shows in place of a start: the command, word by word.
static void show_start(const char *name, const char *const args[])
{
	fputs("Would start:", stdout);
	for (int i = 0; launcher[i]; i++)
		printf(" %s", launcher[i]);
	char path[PATH_CAP];
	if (!join_path(path, sizeof path, ".", name))
		format_text(path, sizeof path, "%s", name);
	printf(" %s", path);
	for (int i = 0; args[i]; i++)
		printf(" %s", args[i]);
	fputs("\n", stdout);
}

// One program of the package. A failure prints its line and the reason and
// the run goes on; a stop request ends the run once the program has ended.
static void run_program(const char *name, const char *const args[], const char *error_line)
{
	if (dry_run) {
		show_start(name, args);
		return;
	}
	RunResult r;
	run_outside_program(launcher, name, args, &r);
	if (r.outcome == RUN_SKIPPED)
		interrupted(name);
	char reason[REASON_SIZE + 32];
	switch (r.outcome) {
	case RUN_EXITED:
		format_text(reason, sizeof reason, "exit status %d", r.number);
		break;
	case RUN_KILLED: // the platform says how it ended
	case RUN_NOT_FOUND:
		format_text(reason, sizeof reason, "%s", r.reason);
		break;
	case RUN_NOT_STARTED:
	case RUN_SKIPPED:
		format_text(reason, sizeof reason, "cannot be started: %s", r.reason);
		break;
	}
	if (r.outcome != RUN_EXITED || r.number != 0) {
		fputs(error_line, stdout);
		char path[PATH_CAP];
		program_path(path, sizeof path, name);
		say_why(path, reason);
		package_failed = true;
	}
	if (stop_request())
		interrupted(name);
}

static void run_game_package()
{
	if (dry_run)
		printf("computer_list: %s\n", computer_list);
	else if (stop_request())
		interrupted(strlen(computer_list) > 1 ? "CPLAYER.EXE" : "REF.EXE");
	if (strlen(computer_list) > 1) {
		const char *args[] = {game_path, computer_list, nullptr};
		run_program("CPLAYER.EXE", args, "ERROR detected running CPLAYER.EXE\n");
	}
	const char *args[] = {game_path, nullptr};
	run_program("REF.EXE", args, "ERROR detectet while running REF.EXE\n");
	run_program("HOST.EXE", args, "ERROR detectet while running HOST.EXE\n");
	if (dry_run)
		fputs("Dry run: no file was written and no program started.\n", stdout);
}

static void print_title()
{
	printf("\n\rTURNWARDEN ver. %s", RUNNER_VERSION);
	fputs("\nTurn runner of the ZENTARA door game.\n", stdout);
}

static void print_help()
{
	fputs("Usage: TURNWARDEN [OPTIONS] [--] <GamePath>\n"
	      "Settles one turn of the game in GamePath, then runs the game package's\n"
	      "CPLAYER.EXE, REF.EXE and HOST.EXE from the current directory.\n"
	      "\n"
	      "  --launcher \"PROGRAM ARGS\"  run each as PROGRAM ARGS ./NAME ARGUMENTS...\n"
	      "                             (split at blanks, no shell), e.g. wine\n"
	      "  --dry-run                  show what the pass would do; write no file,\n"
	      "                             start no program\n"
	      "  --bulletins DIR            write the standings bulletins into DIR after the\n"
	      "                             pass and after the game package, and keep the\n"
	      "                             game's history (history.txt in GamePath)\n"
	      "  --help                     show this text\n"
	      "  --version                  show the version\n"
	      "\n"
	      "Exit status: 0 done; 1 stopped (records, start gate, check, interrupt);\n"
	      "2 usage error; 3 the turn is saved but a program of the package failed.\n",
	      stdout);
}

[[noreturn]] static void usage_error(const char *message)
{
	if (message)
		fprintf(stderr, "turnwarden: %s\n", message);
	fputs("Try 'turnwarden --help'.\n", stderr);
	runner_exit(EXIT_USAGE);
}

// Splits the --launcher text at blanks into launcher[], in place.
static void set_launcher(const char *text)
{
	if (!format_text(launcher_text, sizeof launcher_text, "%s", text))
		usage_error("--launcher: the text is too long");
	int n = 0;
	for (char *p = launcher_text; *p;) {
		while (*p == ' ' || *p == '\t')
			*p++ = '\0';
		if (!*p)
			break;
		if (n == LAUNCHER_WORDS_MAX)
			usage_error("--launcher: too many words");
		launcher[n++] = p;
		while (*p && *p != ' ' && *p != '\t')
			p++;
	}
	launcher[n] = nullptr;
	if (n == 0)
		usage_error("--launcher: no program given");
}

static const struct option options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"launcher", required_argument, nullptr, 'l'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"bulletins", required_argument, nullptr, 'b'},
    {nullptr, 0, nullptr, 0},
};

// The options; returns the index of the game path in argv (argc: none).
static int read_options(int argc, char *argv[], Publication *publication)
{
	dry_run = false;
	publication->dir = nullptr;
	launcher[0] = nullptr;
	optind = 0; // a fresh scan, also when runner_main runs again
	int c;
	while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
		switch (c) {
		case 'h':
			print_title();
			print_help();
			runner_exit(EXIT_DONE);
		case 'V':
			printf("TURNWARDEN ver. %s\n", RUNNER_VERSION);
			runner_exit(EXIT_DONE);
		case 'l':
			set_launcher(optarg);
			break;
		case 'n':
			dry_run = true;
			break;
		case 'b':
			if (optarg[0] == '\0')
				usage_error("--bulletins: no directory given");
			publication->dir = optarg;
			break;
		default:
			usage_error(nullptr); // getopt_long has said what is wrong
		}
	}
	return optind;
}

int runner_main(int argc, char *argv[])
{
	static Publication publication;
	int first = read_options(argc, argv, &publication);
	// A dry run writes no file: no bulletin, no history either.
	if (dry_run)
		publication.dir = nullptr;
	if (first >= argc && argc > 1)
		usage_error("no game directory given");
	print_title();
	if (first >= argc) {
		fputs("Usage: TURNWARDEN <GamePath>\n", stdout);
		return EXIT_DONE;
	}
	const char *dir = argv[first];
	if (dir[0] == '\0') {
		// It would name files in the root directory.
		fputs("ERROR: the game path is empty.\n", stdout);
		say_why("the game path", "empty");
		return EXIT_STOPPED;
	}
	// Every name the run builds, temporary ones included, must fit: a path
	// refused halfway through a pass would leave it half done.
	char longest[PATH_CAP];
	if (!format_text(game_path, sizeof game_path, "%s", dir) ||
	    !join_path(longest, sizeof longest - TEMP_SUFFIX_SIZE, game_path, SLOT_FILE)) {
		fputs("ERROR: game path too long.\n", stdout);
		say_why("the game path", "too long");
		return EXIT_STOPPED;
	}
	if (!check_package())
		return EXIT_STOPPED;
	catch_stop_requests();
	// The turn is being processed until the game package is done. A dry run
	// changes nothing, so it leaves the lock (and its file) alone.
	hold_game_lock(dry_run);
	stop_if_requested();
	load_game_file();
	load_slot_file();
	start_gate();

	publish_begin(&publication);
	format_text(computer_list, sizeof computer_list, "/");
	for (int k = 1; k <= RACE_COUNT; k++)
		settle_slot(k, publish_events(&publication));
	save_slot_file();

	if (count_active_races() >= current_game.min_players)
		current_game.started = 1;
	save_game_file();
	publish_saved(&publication);

	package_failed = false;
	run_game_package();
	publish_package_done(&publication);
	release_game_lock();
	return package_failed ? EXIT_PROGRAM_FAILED : EXIT_DONE;
}
