// One run of turnwarden: the command line, the check of the game package,
// the start gate, the turn pass over all slots, the save, and the game
// package's three programs. Start reading runner_main(): each step returns
// whether the run goes on, and runner_main the exit status.
#include "runner.h"

#include "../common/clock.h"
#include "../common/store.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <getopt.h>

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

// The three programs in the order they run, and the line each prints on
// standard output when it fails.
struct PackageStep {
	const char *name;
	const char *error_line;
	bool with_list; // computer_list as its second argument
};
static const PackageStep STEPS[] = {
    {"CPLAYER.EXE", "ERROR detected running CPLAYER.EXE\n", true},
    {"REF.EXE", "ERROR detectet while running REF.EXE\n", false},
    {"HOST.EXE", "ERROR detectet while running HOST.EXE\n", false},
};
constexpr int STEP_COUNT = 3;

// Where the lines on what the pass ran go: standard error, or the file of
// --log (appended to, each line with the local time in front).
static const char *log_name;
static FILE *log_file;

// Room for one line of the report: a command with the game path in it.
constexpr size_t REPORT_LINE_SIZE = 3 * PATH_CAP;

// One line of the report, "turnwarden: " and the text. A line that does
// not fit is said to be too long rather than cut.
static void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void report(const char *fmt, ...)
{
	static char line[REPORT_LINE_SIZE];
	va_list ap;
	va_start(ap, fmt);
	bool fits = vformat_text(line, sizeof line, fmt, ap);
	va_end(ap);
	if (!fits)
		format_text(line, sizeof line, "(a report line too long to show)");
	fflush(stdout);
	if (!log_file) {
		fprintf(stderr, "turnwarden: %s\n", line);
		fflush(stderr);
		return;
	}
	char stamp[32];
	time_t now = time(nullptr);
	const struct tm *t = localtime(&now);
	if (!t || strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", t) == 0)
		format_text(stamp, sizeof stamp, "(no local time)");
	fprintf(log_file, "%s turnwarden: %s\n", stamp, line);
	fflush(log_file);
}

static void add_to_computer_list(int k)
{
	char previous[sizeof computer_list];
	memcpy(previous, computer_list, sizeof previous);
	// Eleven digits at most: this always fits.
	format_text(computer_list, sizeof computer_list, "%s%x", previous, k);
}

bool settle_slot(int k, HistoryRecord *history)
{
	RaceSlot *s = &slot_table[k];
	bool present;
	if (!look_for_turn_file(k, &present))
		return false;
	s->trn_this_turn = (uint8_t)present;

	char name[NAME_SIZE + 1];
	copy_name(name, s->player_name);
	if (!present && !slot_is_free(s)) {
		put_i16(s->lost_turns, get_i16(s->lost_turns) + 1);
		if (history)
			history_add_event(history, EVENT_MISSED, k, name, get_i16(s->lost_turns));
	} else {
		put_i16(s->lost_turns, 0);
		put_i16(s->trn_count, get_i16(s->trn_count) + 1);
	}

	if (!slot_is_free(s) && get_i16(s->trn_count) == 0 && !s->trn_this_turn) {
		copy_name(name, s->player_name);
		printf("Player %d (%s) didn't upload a TRN file. ERASED.\n", k, name);
		if (history)
			history_add_event(history, EVENT_ERASED_NEW, k, name, 0);
		erase_slot(k);
	}
	if (get_i16(s->lost_turns) > current_game.max_lost_turns) {
		bool held = !slot_is_free(s);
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
	return true;
}

// A game whose package has not made its first turn has no lastturn.hst,
// and the door takes no turn file for it: a pass would erase every player
// as one who never sent a turn. When the gate would open, the pass is
// refused before anything is written.
static bool check_first_turn()
{
	bool opens = current_game.started || occupied_slots() >= current_game.min_players;
	if (!opens)
		return true;
	char path[PATH_CAP];
	char byte;
	if (!game_file_path(path, sizeof path, LAST_TURN_FILE))
		return false;
	if (read_block(path, &byte, 1) != READ_MISSING)
		return true;
	count_active_races();
	printf("ERROR: the game package has not made its first turn yet: there is no %s.\n"
	       "No caller can have sent a turn file, so this pass would erase every player.\n"
	       "Create the first universe with the game package as its manual says (its host "
	       "run writes lastturn.hst), then run turnwarden again.\n"
	       "Nothing was changed; the turn was not run.\n",
	       path);
	say_why(path, "not found: the game package has not made its first turn");
	return false;
}

static bool start_gate()
{
	int8_t n = count_active_races();
	if (n >= current_game.min_players)
		current_game.started = 1;
	// The last moment at which a stop leaves every record as it was.
	if (stopped_before_change() || !save_game_file())
		return false;
	if (!current_game.started) {
		fputs("There are not enough players to start game.", stdout);
		return false;
	}
	return true;
}

// "DIR/NAME" of a program of the package, for messages.
static void program_path(char *buf, size_t cap, const char *name)
{
	if (!join_path(buf, cap, package_dir, name))
		format_text(buf, cap, "%s", name);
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
	for (const PackageStep &step : STEPS) {
		const char *name = step.name;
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

// Appends word to the text in buf, after sep when buf is not empty; false
// when it does not fit.
static bool append_word(char *buf, size_t cap, const char *word, const char *sep = " ")
{
	size_t n = strlen(buf);
	return format_text(buf + n, cap - n, "%s%s", n ? sep : "", word);
}

// The command that starts a program, word by word, into buf.
static void command_text(char *buf, size_t cap, const char *name, const char *const args[])
{
	char path[PATH_CAP];
	if (!join_path(path, sizeof path, ".", name))
		format_text(path, sizeof path, "%s", name);
	buf[0] = '\0';
	bool fits = true;
	for (int i = 0; launcher[i] && fits; i++)
		fits = append_word(buf, cap, launcher[i]);
	fits = fits && append_word(buf, cap, path);
	for (int i = 0; args[i] && fits; i++)
		fits = append_word(buf, cap, args[i]);
	if (!fits)
		format_text(buf, cap, "%s (its command line too long to show)", path);
}

// The arguments of step i.
static void step_args(int i, const char *args[3])
{
	args[0] = store_dir();
	args[1] = STEPS[i].with_list ? computer_list : nullptr;
	args[2] = nullptr;
}

// Whether step i runs in this pass.
static bool step_runs(int i)
{
	return !STEPS[i].with_list || strlen(computer_list) > 1;
}

// An interrupt after the save: which programs ran, and what the sysop
// does before the next run, which would settle another turn. False: the
// run ends.
static bool interrupted(int at, bool started)
{
	const char *name = STEPS[at].name;
	char path[PATH_CAP];
	program_path(path, sizeof path, name);
	char reason[REASON_SIZE];
	format_text(reason, sizeof reason, "interrupted by signal %d", stop_request());
	printf("The turn was interrupted (signal %d).\n", stop_request());
	say_why(path, reason);

	char ran[64] = "", left[64] = "";
	for (int i = 0; i < STEP_COUNT; i++) {
		if (!step_runs(i))
			continue;
		bool done = i < at || (i == at && started);
		append_word(done ? ran : left, done ? sizeof ran : sizeof left, STEPS[i].name,
		            ", ");
	}
	report("the turn was interrupted (signal %d); programs that ran: %s; not run: %s",
	       stop_request(), ran[0] ? ran : "none", left[0] ? left : "none");
	report("the records of this turn (game.dat, player.dat, quit.dat) were saved before "
	       "the first of them started: running turnwarden again would settle another "
	       "turn and count the missed turns again");
	if (started)
		report("before running again, check the game package's files in %s: %s was "
		       "interrupted "
		       "and may have left them half made (the game package's manual says how "
		       "to mend or restore them)",
		       store_dir(), name);
	for (int i = started ? at + 1 : at; i < STEP_COUNT; i++) {
		if (!step_runs(i))
			continue;
		const char *args[3];
		step_args(i, args);
		char command[REPORT_LINE_SIZE];
		command_text(command, sizeof command, STEPS[i].name, args);
		report("to finish this turn, run from %s: %s", package_dir, command);
	}
	return false;
}

// "N.NN" seconds of a span in milliseconds.
static void seconds_text(char *buf, size_t cap, long long ms)
{
	if (ms < 0)
		ms = 0;
	format_text(buf, cap, "%lld.%02lld", ms / 1000, ms % 1000 / 10);
}

// Step i of the package. A failure prints its line and the reason and the
// run goes on; a stop request ends the run (false) once the program has
// ended.
static bool run_program(int i)
{
	const char *name = STEPS[i].name;
	const char *args[3];
	step_args(i, args);
	char command[REPORT_LINE_SIZE];
	command_text(command, sizeof command, name, args);
	if (dry_run) {
		printf("Would start: %s\n", command);
		return true;
	}
	if (stop_request())
		return interrupted(i, false);
	report("starting %s", command);
	long long began = clock_ms();
	RunResult r;
	run_outside_program(launcher, name, args, &r);
	char took[32];
	seconds_text(took, sizeof took, clock_ms() - began);
	if (r.outcome == RUN_SKIPPED) {
		report("%s: not started: the turn was interrupted", name);
		return interrupted(i, false);
	}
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
	report("%s ended: %s, after %s s", name, reason, took);
	if (r.outcome != RUN_EXITED || r.number != 0) {
		fputs(STEPS[i].error_line, stdout);
		char path[PATH_CAP];
		program_path(path, sizeof path, name);
		say_why(path, reason);
		package_failed = true;
	}
	if (stop_request())
		return interrupted(i, r.outcome == RUN_EXITED || r.outcome == RUN_KILLED);
	return true;
}

// What a dry run would write: each player's missed turns in a row after
// this pass, and the limit past which a player is erased.
static void show_missed_turns()
{
	for (int k = 1; k <= RACE_COUNT; k++) {
		if (slot_is_free(&slot_table[k]))
			continue;
		char name[NAME_SIZE + 1];
		copy_name(name, slot_table[k].player_name);
		report("dry run: player %d (%s) would have %d missed turn(s) in a row (erased "
		       "after more than %d)",
		       k, name, get_i16(slot_table[k].lost_turns), current_game.max_lost_turns);
	}
}

static bool run_game_package()
{
	if (dry_run) {
		show_missed_turns();
		printf("computer_list: %s\n", computer_list);
	}
	for (int i = 0; i < STEP_COUNT; i++)
		if (step_runs(i) && !run_program(i))
			return false;
	if (dry_run)
		fputs("Dry run: no file was written and no program started.\n", stdout);
	return true;
}

static void print_title()
{
	printf("\n\rTURNWARDEN ver. %s", ZENTARA_VERSION);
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
	      "  --log FILE                 add the lines on what the pass ran to FILE\n"
	      "                             (default: standard error)\n"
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

// What read_options returns when the run ends at once: --help or
// --version shown, or a usage error said.
enum { OPTIONS_SHOWN = -1, OPTIONS_REFUSED = -2 };

static int usage_error(const char *message)
{
	if (message)
		fprintf(stderr, "turnwarden: %s\n", message);
	fputs("Try 'turnwarden --help'.\n", stderr);
	return OPTIONS_REFUSED;
}

// Splits the --launcher text at blanks into launcher[], in place; nullptr,
// or what is wrong with it.
static const char *set_launcher(const char *text)
{
	if (!format_text(launcher_text, sizeof launcher_text, "%s", text))
		return "--launcher: the text is too long";
	int n = 0;
	for (char *p = launcher_text; *p;) {
		while (*p == ' ' || *p == '\t')
			*p++ = '\0';
		if (!*p)
			break;
		if (n == LAUNCHER_WORDS_MAX)
			return "--launcher: too many words";
		launcher[n++] = p;
		while (*p && *p != ' ' && *p != '\t')
			p++;
	}
	launcher[n] = nullptr;
	if (n == 0)
		return "--launcher: no program given";
	return nullptr;
}

static const struct option options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"launcher", required_argument, nullptr, 'l'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"log", required_argument, nullptr, 'L'},
    {"bulletins", required_argument, nullptr, 'b'},
    {nullptr, 0, nullptr, 0},
};

// The options; returns the index of the game path in argv (argc: none),
// or OPTIONS_SHOWN or OPTIONS_REFUSED.
static int read_options(int argc, char *argv[], Publication *publication)
{
	dry_run = false;
	publication->dir = nullptr;
	launcher[0] = nullptr;
	log_name = nullptr;
	optind = 0; // a fresh scan, also when runner_main runs again
	int c;
	const char *wrong;
	while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
		switch (c) {
		case 'h':
			print_title();
			print_help();
			return OPTIONS_SHOWN;
		case 'V':
			printf("TURNWARDEN ver. %s\n", ZENTARA_VERSION);
			return OPTIONS_SHOWN;
		case 'l':
			wrong = set_launcher(optarg);
			if (wrong)
				return usage_error(wrong);
			break;
		case 'n':
			dry_run = true;
			break;
		case 'L':
			if (!optarg[0])
				return usage_error("--log: no file given");
			log_name = optarg;
			break;
		case 'b':
			if (!optarg[0])
				return usage_error("--bulletins: no directory given");
			publication->dir = optarg;
			break;
		default:
			return usage_error(nullptr); // getopt_long has said what is wrong
		}
	}
	if (optind >= argc && argc > 1)
		return usage_error("no game directory given");
	return optind;
}

// The --log file, opened to append before the pass changes anything.
static bool open_log()
{
	log_file = fopen(log_name, "a");
	if (log_file) {
		keep_from_programs(log_file);
		return true;
	}
	char why[PATH_CAP + 512], reason[PATH_CAP + 600];
	describe_failure(why, sizeof why, log_name, true, errno);
	format_text(reason, sizeof reason, "cannot be opened to append to: %s", why);
	printf("ERROR: cannot write the log %s.\n", log_name);
	fputs("Nothing was changed; the turn was not run.\n", stdout);
	say_why(log_name, reason);
	return false;
}

// Under the game lock, the records up to the start gate; false when the
// run stops before the pass.
static bool begin_pass()
{
	// The turn is being processed until the game package is done. A dry run
	// changes nothing, so it leaves the lock (and its file) alone.
	if (!dry_run && !hold_game_lock())
		return false;
	if (dry_run && store_journal_pending())
		say_why(store_path(STORE_JOURNAL),
		        "a change that a killed program left half made is pending; a real run "
		        "completes it before its pass, so this dry run reads records that are not "
		        "yet whole");
	bool new_slots = false;
	if (stopped_before_change() || !load_game_file() || !load_slot_file(&new_slots))
		return false;
	if (!check_first_turn())
		return false;
	if (new_slots && !create_slot_file())
		return false;
	return start_gate();
}

// Every slot settled and the pass saved; false when the run stops.
static bool settle_pass(Publication *publication)
{
	publish_begin(publication);
	format_text(computer_list, sizeof computer_list, "/");
	for (int k = 1; k <= RACE_COUNT; k++)
		if (!settle_slot(k, publish_events(publication)))
			return false;
	if (count_active_races() >= current_game.min_players)
		current_game.started = 1;
	if (!save_pass())
		return false;
	publish_saved(publication);
	return true;
}

int runner_main(int argc, char *argv[])
{
	static Publication publication;
	int first = read_options(argc, argv, &publication);
	if (first == OPTIONS_SHOWN)
		return EXIT_DONE;
	if (first == OPTIONS_REFUSED)
		return EXIT_USAGE;
	// A dry run writes no file: no bulletin, no history either.
	if (dry_run)
		publication.dir = nullptr;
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
	if (!open_game(dir))
		return EXIT_STOPPED;
	if (log_name && !open_log())
		return EXIT_STOPPED;
	if (!check_package())
		return EXIT_STOPPED;
	catch_stop_requests();
	// A run that stops after this keeps the game lock to the program's end:
	// a process left running by a program of the package, which shares the
	// lock, then keeps it on.
	if (!begin_pass() || !settle_pass(&publication))
		return EXIT_STOPPED;
	package_failed = false;
	if (!run_game_package())
		return EXIT_STOPPED;
	publish_package_done(&publication);
	release_game_lock();
	return package_failed ? EXIT_PROGRAM_FAILED : EXIT_DONE;
}
