// zentara-setup: the sysop's tool around the door. It makes the system
// directory that the door reads, for a BBS that is not the door's original
// host (config.pro with the upload directory at byte 300, pex/planets.ini
// with the game's settings), reading every value back the way the door
// reads it; with --new-game it archives a game's record files so that
// the door starts a fresh game; with --bulletins it writes the standings
// bulletins from the current records.
#include "../common/bulletins.h"
#include "../common/files.h"
#include "../common/ini.h"
#include "../common/records.h"
#include "../common/settings.h"
#include "../common/store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>

// What the door can read back: GamePath holds GAME_PATH_MAX characters, the
// upload directory runs to byte 1999.
constexpr size_t UPLOAD_DIR_MAX = CONFIG_BLOCK - UPLOAD_DIR_OFFSET - 1;
// Capacity for one value of planets.ini with its terminator, so the longest value that can be read
// back has 1023 characters; main() refuses a longer bulletin directory before anything is written.
constexpr size_t INI_CAP = 1024;
// 1 << 20 is 1048576 bytes. The buffer in write_config() has one byte more, so a file over the
// limit shows itself by filling that extra byte.
constexpr size_t CONFIG_FILE_MAX = 1 << 20;
// How long --new-game waits for a door that holds the game lock for a
// moment; a turn in progress holds it much longer.
constexpr int NEW_GAME_LOCK_WAIT_MS = 2000;
// Names tried for one time stamp: the plain one, then the suffixes -2 to -100.
constexpr int ARCHIVE_TRIES = 100;

// Unlike the runner, a refused value (a relative path, a number out of range) ends with 1; 2 is
// kept for options that are unknown, missing or do not go together.
enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

static const char USAGE[] =
    "Usage: zentara-setup --system-dir DIR --game-path DIR --upload-dir DIR\n"
    "                     [--min-players N] [--max-lost-turns N] [--bulletin-dir DIR]\n"
    "       zentara-setup --new-game (--game-path DIR | --system-dir DIR)\n"
    "       zentara-setup --bulletins (--system-dir DIR | --game-path DIR --bulletin-dir DIR)\n"
    "\n"
    "Creates DIR/config.pro (the upload directory at byte 300; an existing file\n"
    "keeps its other bytes) and DIR/pex/planets.ini (GamePath, DefaultMinPlayers,\n"
    "DefaultMaxLostTurns). The game and upload directories are created when\n"
    "missing. Every directory is an absolute path.\n"
    "\n"
    "  --system-dir DIR       the BBS system directory the door is started with\n"
    "  --game-path DIR        the game directory (at most 79 characters)\n"
    "  --upload-dir DIR       where the BBS leaves the files callers send\n"
    "  --min-players N        races taken before the game starts, 1 to 11 (default 2)\n"
    "  --max-lost-turns N     missed turns in a row before a player is erased,\n"
    "                         0 to 99 (default 3)\n"
    "  --bulletin-dir DIR     where turnwarden --bulletins DIR and --bulletins write the\n"
    "                         standings bulletins (BulletinDir in planets.ini); the\n"
    "                         game's history (history.txt in the game directory) is\n"
    "                         kept from then on\n"
    "  --new-game             move game.dat, player.dat and quit.dat of the game\n"
    "                         directory (--game-path, or the GamePath of the system\n"
    "                         directory's planets.ini) into a dated archive folder\n"
    "                         there; the door then starts a new game. Refused while\n"
    "                         a turn is being processed.\n"
    "  --bulletins            write standings.ans, .asc, .html and .json into the\n"
    "                         bulletin directory now, from the current records\n"
    "  --help                 show this text\n"
    "  --version              show the version\n";

// The two texts are printed with nothing between them, so what has to bring its own colon and
// blank. It does not return, which lets callers go on without an else.
[[noreturn]] static void fail(const char *what, const char *detail)
{
	fprintf(stderr, "zentara-setup: %s%s\n", what, detail);
	exit(EXIT_FAILED);
}

// An operating-system failure on path: what was tried, the path, errno.
[[noreturn]] static void fail_os(const char *what, const char *path)
{
	// Saved first, because fprintf may itself change errno before strerror is evaluated.
	int e = errno;
	fprintf(stderr, "zentara-setup: %s %s: %s\n", what, path, strerror(e));
	exit(EXIT_FAILED);
}

[[noreturn]] static void usage_error(const char *what, const char *detail)
{
	fprintf(stderr, "zentara-setup: %s%s\nTry 'zentara-setup --help'.\n", what, detail);
	exit(EXIT_USAGE);
}

// Whether s can stand as a value in planets.ini and come back unchanged. An empty text is refused,
// and so is one with a blank at either end.
static bool plain_text(const char *s)
{
	size_t n = strlen(s);
	if (n == 0 || s[0] == ' ' || s[0] == '\t' || s[n - 1] == ' ' || s[n - 1] == '\t')
		return false;
	// A semicolon is refused only after a blank: "/bbs/a;b" passes, "/bbs/a ;b" does not. The cast
	// keeps bytes from 0x80 up from counting as negative and so as control characters; accented
	// path names pass.
	for (const char *p = s; *p; p++)
		if ((unsigned char)*p < 0x20 ||
		    (*p == ';' && p > s && (p[-1] == ' ' || p[-1] == '\t')))
			return false;
	// These characters are refused only in first place; further on, '#' and '[' are accepted.
	return s[0] != ';' && s[0] != '#' && s[0] != '[';
}

// Ends the run unless path is absolute. option is only named in the message, so a path that came
// from planets.ini is reported under the option it stands in for.
static void check_absolute(const char *option, const char *path)
{
	if (absolute_path(path))
		return;
	fprintf(stderr,
	        "zentara-setup: %s takes an absolute path (%s); the door and the runner start "
	        "in other directories\n",
	        option, ABSOLUTE_FORM);
	exit(EXIT_FAILED);
}

// A number of one or two decimal digits from low to high, as the door reads
// it back from planets.ini.
static void check_number(const char *option, const char *v, int low, int high)
{
	char allowed[96];
	if (!format_text(allowed, sizeof allowed, " takes a whole number from %d to %d, not ", low,
	                 high))
		fail(option, " is out of range");
	// The limit of two digits also keeps atoi far from overflow. An empty text, "-1", "+5" and
	// "007" are refused; "07" passes and is later written to planets.ini as typed.
	size_t n = strlen(v);
	bool digits = n >= 1 && n <= 2;
	for (size_t i = 0; i < n && digits; i++)
		digits = v[i] >= '0' && v[i] <= '9';
	if (!digits || atoi(v) < low || atoi(v) > high) {
		fprintf(stderr, "zentara-setup: %s%s'%s'\n", option, allowed, v);
		exit(EXIT_FAILED);
	}
}

// mkdir -p: each missing component is made with the mode the umask leaves.
static void make_dirs(const char *path)
{
	// A copy, because the loop cuts the path short in place at each separator.
	char buf[PATH_CAP];
	if (!format_text(buf, sizeof buf, "%s", path))
		fail("path too long: ", path);
	// Starts at the second character, so the root of "/a//b/c" is not made. The loop then makes
	// "/a", skips the second separator, makes "/a//b", and leaves "/a//b/c" to the call after it.
	for (char *p = buf + 1; *p; p++) {
		// A drive ("C:") or a run of separators names no directory to make.
		if (!is_separator(*p) || p[-1] == ':' || is_separator(p[-1]))
			continue;
		// Kept so that the path gets back the very separator it had, on a platform that accepts
		// more than one.
		char sep = *p;
		*p = '\0';
		// EEXIST is the normal case for the upper parts of the path. If such a part is really a
		// file, making the next component below it fails and ends the run there.
		if (!make_directory(buf) && errno != EEXIST)
			fail_os("cannot create", buf);
		*p = sep;
	}
	if (!make_directory(buf) && errno != EEXIST)
		fail_os("cannot create", buf);
	// EEXIST above says only that something has this name, so the last component is checked to be
	// a directory.
	PathKind kind = path_kind(buf, true);
	if (kind == PATH_IS_MISSING || kind == PATH_IS_UNKNOWN)
		fail_os("cannot create", buf);
	if (kind != PATH_IS_DIR) {
		// The lookup succeeded, so errno holds nothing useful; it is set by hand for the message
		// of fail_os().
		errno = ENOTDIR;
		fail_os("cannot use", buf);
	}
}

// Puts upload_dir into its fixed field of config.pro. upload_dir must be at most UPLOAD_DIR_MAX
// characters, which main() checks beforehand; the copy below has no check of its own.
static void write_config(const char *system_dir, const char *upload_dir)
{
	char path[PATH_CAP];
	// An existing config.pro keeps every byte outside the field.
	static char config[CONFIG_FILE_MAX + 1];
	if (!config_path(path, sizeof path, system_dir))
		fail("path too long: ", system_dir);
	// Asks for one byte more than the limit so that too large a file can be told from one of
	// exactly the limit. A missing file is no error and goes on to be created.
	long got = read_block(path, config, sizeof config);
	if (got == READ_FAILED)
		fail_os("cannot read", path);
	if (got > (long)CONFIG_FILE_MAX)
		fail("config.pro is larger than this tool rewrites: ", path);
	// A missing or short file is written out to CONFIG_BLOCK bytes, the added ones zero from the
	// static buffer; a longer file keeps its length.
	size_t size = got > (long)CONFIG_BLOCK ? (size_t)got : CONFIG_BLOCK;
	// The whole field is cleared, not just the new length: a shorter path would otherwise be
	// followed by the tail of the old one. The zeros also supply the terminator that the memcpy
	// leaves out.
	memset(config + UPLOAD_DIR_OFFSET, 0, CONFIG_BLOCK - UPLOAD_DIR_OFFSET);
	memcpy(config + UPLOAD_DIR_OFFSET, upload_dir, strlen(upload_dir));
	if (!replace_file(path, config, size))
		fail_os("cannot write", path);
	char back[PATH_CAP];
	if (read_upload_dir(path, back, sizeof back) < 0 || strcmp(back, upload_dir) != 0)
		fail("the upload directory does not read back from ", path);
}

// Fills both path and pex, or ends the run. cap is the size of each of the two buffers, so pex
// must be as large as path.
static void settings_paths(char *path, size_t cap, char *pex, const char *system_dir)
{
	if (!settings_dir_path(pex, cap, system_dir) || !settings_path(path, cap, system_dir))
		fail("path too long: ", system_dir);
}

// Writes the count keys with their values; planets.ini is replaced whole.
static void write_settings(const char *system_dir, const char *const keys[],
                           const char *const values[], int count)
{
	char pex[PATH_CAP], path[PATH_CAP], text[PATH_CAP + INI_CAP * 4];
	settings_paths(path, sizeof path, pex, system_dir);
	if (!format_text(text, sizeof text, "; settings of the ZENTARA door\n"))
		fail("settings too long for ", path);
	// Each line is formatted over the terminator of the text so far, with the room that is left as
	// its limit.
	for (int i = 0; i < count; i++) {
		size_t n = strlen(text);
		if (!format_text(text + n, sizeof text - n, "%s=%s\n", keys[i], values[i]))
			fail("settings too long for ", path);
	}
	if (!replace_file(path, text, strlen(text)))
		fail_os("cannot write", path);
	// Checked only after the file is in place: a failure here reports the key but leaves the new
	// planets.ini there. A value cut short on reading counts as a failure too, since only
	// INI_FOUND is accepted.
	for (int i = 0; i < count; i++) {
		char back[INI_CAP];
		if (read_ini_value(path, keys[i], back, sizeof back) != INI_FOUND ||
		    strcmp(back, values[i]) != 0)
			fail("a value does not read back from planets.ini: ", keys[i]);
	}
}

// A directory that the door of system_dir uses: key of its planets.ini.
static void read_setting(const char *system_dir, const char *key, char *out, size_t cap)
{
	char pex[PATH_CAP], path[PATH_CAP];
	settings_paths(path, sizeof path, pex, system_dir);
	// The unreadable case is handled first, while errno still belongs to the read. A key with an
	// empty value is treated like a missing key.
	IniResult r = read_ini_value(path, key, out, cap);
	if (r == INI_UNREADABLE)
		fail_os("cannot read", path);
	if (r == INI_MISSING || out[0] == '\0') {
		fprintf(stderr, "zentara-setup: no %s in %s\n", key, path);
		exit(EXIT_FAILED);
	}
	if (r == INI_CUT) {
		fprintf(stderr, "zentara-setup: the %s is too long in %s\n", key, path);
		exit(EXIT_FAILED);
	}
}

// Starts the game's history where bulletins are set up: the door adds its
// records only to a history that exists. One that exists is left alone.
static void start_history(const char *game)
{
	char path[PATH_CAP];
	// The capacity is given as smaller than the buffer so that a name with the temporary suffix
	// added would still fit PATH_CAP.
	if (!join_path(path, sizeof path - TEMP_SUFFIX_SIZE, game, HISTORY_FILE))
		fail("path too long: ", game);
	// sizeof HISTORY_MAGIC counts its terminator, which makes it exactly the length of the magic
	// plus the newline; the terminator itself is not written. Any result but CREATE_FAILED is
	// accepted, an existing file among them.
	CreateResult made = create_file(path, HISTORY_MAGIC "\n", sizeof HISTORY_MAGIC);
	if (made == CREATE_FAILED)
		fail_os("cannot create", path);
}

// Writes the bulletins of game into dir from the records as they are; a
// save in progress elsewhere is seen whole or not at all.
static int write_bulletins_now(const char *game, const char *dir)
{
	static GameRecord record;
	// One entry more than there are races, because slots are indexed by race number from 1, as in
	// the runner's loops.
	static RaceSlot slots[RACE_COUNT + 1];
	if (!store_open(game))
		fail("path too long: ", game);
	// Nothing stands in for an unreadable game record, whereas a missing slot file further down is
	// replaced by reset slots.
	if (store_read_game(&record) < 0)
		fail_os("cannot read", store_path(STORE_GAME));
	long got = store_read_slots(slots);
	if (got == READ_FAILED)
		fail_os("cannot read", store_path(STORE_SLOTS));
	if (got == READ_MISSING)
		reset_slots(slots);
	char path[PATH_CAP];
	if (!join_path(path, sizeof path, game, HISTORY_FILE))
		fail("path too long: ", game);
	static HistoryScan scan;
	history_scan(path, &scan);
	report_history("zentara-setup", path, &scan);
	// Gathered after the game record, the slots and the history scan have all been read, since it
	// draws on the three together.
	BulletinFacts facts;
	bulletin_facts(&facts, game, &record, slots, &scan);
	if (write_bulletins("zentara-setup", dir, &facts) != 0)
		return EXIT_FAILED;
	printf("The bulletins of %s are written in %s.\n", game, dir);
	return EXIT_OK;
}

// Makes a new folder GAME/archive-YYYYMMDD-HHMMSS (with -2, -3, ... when
// that exists) and leaves its path in out.
static void make_archive_dir(const char *game, char *out, size_t cap)
{
	char stamp[32], name[64];
	struct tm local;
	if (!local_now(&local) ||
	    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0)
		fail("cannot read the clock for the archive's name", "");
	// For a stamp of 20300102-030405 the names are archive-20300102-030405, then the same with -2,
	// and so on up to -100.
	for (int i = 1; i <= ARCHIVE_TRIES; i++) {
		bool fits = i == 1 ? format_text(name, sizeof name, "archive-%s", stamp)
		                   : format_text(name, sizeof name, "archive-%s-%d", stamp, i);
		if (!fits || !join_path(out, cap, game, name))
			fail("path too long: ", game);
		// Making the folder is itself the test for a free name, so two runs in the same second
		// cannot both take the same folder. Only EEXIST leads to another try; any other failure
		// would meet the next name as well.
		if (make_directory(out))
			return;
		if (errno != EEXIST)
			fail_os("cannot create", out);
	}
	// All names were taken; out still holds the last one tried, which the message shows.
	errno = EEXIST;
	fail_os("cannot create", out);
}

// Moves the three record files of game into a dated archive folder, under
// the game lock. A failed move puts back the files already moved, so the
// game stays whole or is archived whole.
static int new_game(const char *game)
{
	constexpr int COUNT = STORE_RECORD_FILES;
	PathKind kind = path_kind(game, true);
	if (kind == PATH_IS_MISSING || kind == PATH_IS_UNKNOWN)
		fail_os("cannot use the game directory", game);
	if (kind != PATH_IS_DIR) {
		errno = ENOTDIR;
		fail_os("cannot use the game directory", game);
	}

	// Has to come before the store_path() and store_lock() calls below, which work on the game
	// opened here.
	if (!store_open(game))
		fail("path too long: ", game);
	const char *lock_path = store_path(STORE_LOCK);
	// The runner holds this lock from before it reads the records until the game package is done,
	// so records cannot be moved away in the middle of a turn. Nothing is examined or moved before
	// the lock is held.
	LockResult held = store_lock(NEW_GAME_LOCK_WAIT_MS);
	if (held == LOCK_BUSY) {
		fprintf(
		    stderr,
		    "zentara-setup: a turn is being processed in %s (%s is locked); nothing was "
		    "changed, try again when it is over\n",
		    game, lock_path);
		return EXIT_FAILED;
	}
	// A failed lock has two sources: a problem the store describes in its own words, or, when that
	// text is empty, a system error left in errno.
	if (held == LOCK_FAILED && store_lock_notes()->problem[0]) {
		fprintf(stderr, "zentara-setup: %s; nothing was changed\n",
		        store_lock_notes()->problem);
		return EXIT_FAILED;
	}
	if (held == LOCK_FAILED)
		fail_os("cannot lock", lock_path);

	// All the pointers are in use at once, so store_path() has to give each file a name that later
	// calls leave alone. to[i] is filled only for a file that is present.
	const char *from[COUNT];
	char to[COUNT][PATH_CAP], archive[PATH_CAP];
	bool present[COUNT];
	int found = 0;
	// Every file is examined before the first one moves, so anything that is not a regular file
	// stops the run with the game untouched. The loop relies on the record files being the first
	// COUNT values of StoreFile.
	for (int i = 0; i < COUNT; i++) {
		from[i] = store_path((StoreFile)i);
		PathKind kind = path_kind(from[i], false);
		present[i] = kind != PATH_IS_MISSING;
		if (kind == PATH_IS_UNKNOWN)
			fail_os("cannot use", from[i]);
		if (present[i] && kind != PATH_IS_FILE)
			fail("not a regular file, left as it is: ", from[i]);
		found += present[i];
	}
	// Returns before make_archive_dir(), so a game without records does not collect empty archive
	// folders.
	if (found == 0) {
		store_unlock();
		printf("No record files in %s: the door starts a new game there already.\n", game);
		return EXIT_OK;
	}

	make_archive_dir(game, archive, sizeof archive);
	for (int i = 0; i < COUNT; i++) {
		if (!present[i])
			continue;
		if (!join_path(to[i], PATH_CAP, archive, store_file_name((StoreFile)i)))
			fail("path too long: ", archive);
		// The archive is a new folder inside the game directory, so a rename is enough and no
		// contents are copied.
		if (rename(from[i], to[i]) == 0)
			continue;
		// The moves back and the removal of the folder may change errno, so the cause of the
		// failed move is kept for the final message.
		int e = errno;
		// If the third file fails, i is 2 and files 0 and 1 go back, skipping one that was absent.
		// A file that cannot go back is named with both paths, and the loop carries on with the
		// rest.
		for (int j = 0; j < i; j++)
			if (present[j] && rename(to[j], from[j]) != 0)
				fprintf(stderr, "zentara-setup: cannot move %s back to %s: %s\n",
				        to[j], from[j], strerror(errno));
		remove_directory(archive);
		errno = e;
		fail_os("cannot move into the archive:", from[i]);
	}
	// Released only after the last move, so that whoever takes the lock next finds the records all
	// gone rather than half moved.
	store_unlock();
	printf("The records of %s are archived in %s; the door starts a new game at its next "
	       "start.\n",
	       game, archive);
	return EXIT_OK;
}

int main(int argc, char *argv[])
{
	binary_streams();
	// A null pointer means that the option was not given; the checks of each mode below rest on
	// that. The values stay as text until they are checked.
	const char *system_dir = nullptr, *game_path = nullptr, *upload_dir = nullptr;
	const char *min_players = nullptr, *max_lost = nullptr, *bulletin_dir = nullptr;
	bool new_game_mode = false, bulletins_mode = false;
	// Numbered from 1 because getopt_long leaves optopt at 0 for an unknown long option, and the
	// default case below chooses its message by that.
	enum {
		OPT_SYSTEM_DIR = 1,
		OPT_GAME_PATH,
		OPT_UPLOAD_DIR,
		OPT_MIN_PLAYERS,
		OPT_MAX_LOST,
		OPT_NEW_GAME,
		OPT_BULLETIN_DIR,
		OPT_BULLETINS,
		OPT_HELP,
		OPT_VERSION
	};
	static const struct option options[] = {
	    {"system-dir", required_argument, nullptr, OPT_SYSTEM_DIR},
	    {"game-path", required_argument, nullptr, OPT_GAME_PATH},
	    {"upload-dir", required_argument, nullptr, OPT_UPLOAD_DIR},
	    {"min-players", required_argument, nullptr, OPT_MIN_PLAYERS},
	    {"max-lost-turns", required_argument, nullptr, OPT_MAX_LOST},
	    {"new-game", no_argument, nullptr, OPT_NEW_GAME},
	    {"bulletin-dir", required_argument, nullptr, OPT_BULLETIN_DIR},
	    {"bulletins", no_argument, nullptr, OPT_BULLETINS},
	    {"help", no_argument, nullptr, OPT_HELP},
	    {"version", no_argument, nullptr, OPT_VERSION},
	    {nullptr, 0, nullptr, 0}};
	// Silences getopt's own messages; the default case prints them in this tool's form.
	opterr = 0;
	int c;
	while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
		switch (c) {
		case OPT_SYSTEM_DIR:
			system_dir = optarg;
			break;
		case OPT_GAME_PATH:
			game_path = optarg;
			break;
		case OPT_UPLOAD_DIR:
			upload_dir = optarg;
			break;
		case OPT_MIN_PLAYERS:
			min_players = optarg;
			break;
		case OPT_MAX_LOST:
			max_lost = optarg;
			break;
		case OPT_NEW_GAME:
			new_game_mode = true;
			break;
		case OPT_BULLETIN_DIR:
			bulletin_dir = optarg;
			break;
		case OPT_BULLETINS:
			bulletins_mode = true;
			break;
		case OPT_HELP:
			fputs(USAGE, stdout);
			return EXIT_OK;
		case OPT_VERSION:
			printf("zentara-setup %s\n", ZENTARA_VERSION);
			return EXIT_OK;
		default:
			if (optopt != 0)
				usage_error("this option needs a value: ", argv[optind - 1]);
			usage_error("unknown option ", argv[optind - 1]);
		}
	}
	if (optind < argc)
		usage_error("unexpected argument ", argv[optind]);

	// The modes are tested in this order, and this one refuses --new-game, so the block for
	// --new-game has no need to look for --bulletins.
	if (bulletins_mode) {
		if (new_game_mode || upload_dir || min_players || max_lost)
			usage_error("--bulletins takes only --system-dir, or --game-path and "
			            "--bulletin-dir",
			            "");
		if (!system_dir && (!game_path || !bulletin_dir))
			usage_error("--bulletins needs --system-dir DIR, or --game-path DIR and "
			            "--bulletin-dir DIR",
			            "");
		// game_path and bulletin_dir may be pointed into these buffers, so they have to live until
		// write_bulletins_now() returns. A directory given on the command line takes precedence
		// over the one in planets.ini.
		char game_setting[INI_CAP], dir_setting[INI_CAP];
		if (!game_path) {
			check_absolute("--system-dir", system_dir);
			read_setting(system_dir, GAME_PATH_KEY, game_setting, sizeof game_setting);
			game_path = game_setting;
		}
		if (!bulletin_dir) {
			read_setting(system_dir, BULLETIN_DIR_KEY, dir_setting, sizeof dir_setting);
			bulletin_dir = dir_setting;
		}
		// Checked after the settings are read, so that a relative path found in planets.ini is
		// refused like one typed in.
		check_absolute("--game-path", game_path);
		check_absolute("--bulletin-dir", bulletin_dir);
		return write_bulletins_now(game_path, bulletin_dir);
	}

	if (new_game_mode) {
		if (upload_dir || min_players || max_lost || bulletin_dir)
			usage_error("--new-game takes only --game-path or --system-dir", "");
		if (!game_path && !system_dir)
			usage_error("--new-game needs --game-path DIR or --system-dir DIR", "");
		// Declared outside the if below, because game_path still points into it when new_game() is
		// called.
		char from_settings[INI_CAP];
		if (!game_path) {
			check_absolute("--system-dir", system_dir);
			read_setting(system_dir, GAME_PATH_KEY, from_settings,
			             sizeof from_settings);
			game_path = from_settings;
		}
		check_absolute("--game-path", game_path);
		return new_game(game_path);
	}

	if (!system_dir || !game_path || !upload_dir)
		usage_error("--system-dir, --game-path and --upload-dir are needed", "");
	check_absolute("--system-dir", system_dir);
	check_absolute("--game-path", game_path);
	check_absolute("--upload-dir", upload_dir);
	if (bulletin_dir) {
		check_absolute("--bulletin-dir", bulletin_dir);
		if (!plain_text(bulletin_dir))
			fail("the bulletin directory would not read back from planets.ini (no "
			     "leading or trailing blank, no control character, no ' ;'): ",
			     bulletin_dir);
		// 1023 characters is the longest accepted: write_settings() reads the value back into
		// INI_CAP bytes, one of them the terminator.
		if (strlen(bulletin_dir) >= INI_CAP)
			fail("the bulletin directory's path is too long: ", bulletin_dir);
	}
	if (strlen(game_path) > GAME_PATH_MAX)
		fail("the game path is longer than 79 characters: ", game_path);
	if (!plain_text(game_path))
		fail("the game path would not read back from planets.ini (no leading or trailing "
		     "blank, no control character, no ' ;'): ",
		     game_path);
	// The limit is 2000 - 300 - 1 = 1699, the last byte being the terminator. There is no
	// plain_text() check here because this path goes into a fixed field of config.pro and not into
	// planets.ini.
	if (strlen(upload_dir) > UPLOAD_DIR_MAX)
		fail("the upload directory does not fit config.pro (at most 1699 characters): ",
		     upload_dir);
	// The defaults are text like the typed values, so they pass through the same check and are
	// written the same way.
	if (!min_players)
		min_players = "2";
	if (!max_lost)
		max_lost = "3";
	check_number("--min-players", min_players, 1, RACE_COUNT);
	check_number("--max-lost-turns", max_lost, 0, 99);

	// Every directory first, so that a directory that cannot be made leaves
	// no file written.
	char pex[PATH_CAP], settings[PATH_CAP];
	// Called before any directory is made, so a system path too long for the settings file stops
	// the run with nothing created.
	settings_paths(settings, sizeof settings, pex, system_dir);
	make_dirs(system_dir);
	make_dirs(pex);
	make_dirs(game_path);
	make_dirs(upload_dir);
	if (bulletin_dir)
		make_dirs(bulletin_dir);
	// write_config() needs system_dir to exist and write_settings() needs pex, both made above.
	write_config(system_dir, upload_dir);
	// The optional key stands last, so a count of 3 leaves it out. As planets.ini is replaced
	// whole, a later run without --bulletin-dir drops a BulletinDir set earlier.
	const char *keys[4] = {GAME_PATH_KEY, MIN_PLAYERS_KEY, MAX_LOST_TURNS_KEY,
	                       BULLETIN_DIR_KEY};
	const char *values[4] = {game_path, min_players, max_lost, bulletin_dir};
	write_settings(system_dir, keys, values, bulletin_dir ? 4 : 3);
	if (bulletin_dir) {
		start_history(game_path);
		printf("Bulletins go to %s; the game's history is kept in %s/%s.\n", bulletin_dir,
		       game_path, HISTORY_FILE);
	}
	printf("System directory %s is ready: game in %s, uploads in %s.\n", system_dir, game_path,
	       upload_dir);
	return EXIT_OK;
}
