// zentara-setup: makes the system directory that the door reads, for a BBS
// that is not the door's original host: config.pro with the upload
// directory at byte 300, and pex/planets.ini with the game's settings.
// Every value is read back the way the door reads it, or refused.
#include "../common/files.h"
#include "host/host.h"
#include "host/ini_value.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// What the door can read back: GamePath holds 79 characters, the two
// numbers two characters each, the upload directory runs to byte 1999.
constexpr size_t GAME_PATH_MAX = 79;
constexpr size_t NUMBER_MAX = 2;
// One byte of the field is held back for the zero that ends the text, so even the longest
// directory accepted here is still terminated inside the block.
constexpr size_t UPLOAD_DIR_MAX = CONFIG_BLOCK - UPLOAD_DIR_OFFSET - 1;
constexpr size_t INI_CAP = 1024;
constexpr size_t CONFIG_FILE_MAX = 1 << 20;

static const char USAGE[] =
    "Usage: zentara-setup --system-dir DIR --game-path DIR --upload-dir DIR\n"
    "                     [--min-players N] [--max-lost-turns N]\n"
    "Creates DIR/config.pro (the upload directory at byte 300; an existing file\n"
    "keeps its other bytes) and DIR/pex/planets.ini (GamePath, DefaultMinPlayers,\n"
    "DefaultMaxLostTurns). The game and upload directories are created when\n"
    "missing. Defaults: --min-players 2, --max-lost-turns 3.\n";

// Ends the tool with status 1 and undoes nothing: directories and files made before the failure
// stay. Errors in how the options are given return 2 from main instead.
[[noreturn]] static void fail(const char *what, const char *detail)
{
	fprintf(stderr, "zentara-setup: %s%s\n", what, detail);
	exit(1);
}

// Whether s can stand as a value in the settings file and come back unchanged. "a;b" passes, but
// "a ;b" is refused because its semicolon follows a blank. Control characters are refused too,
// since a newline would split the value over two lines. The empty string is turned away first,
// before s[n - 1] is read.
static bool plain_text(const char *s)
{
	size_t n = strlen(s);
	if (n == 0 || s[0] == ' ' || s[0] == '\t' || s[n - 1] == ' ' || s[n - 1] == '\t')
		return false;
	for (const char *p = s; *p; p++)
		if ((unsigned char)*p < 0x20 ||
		    (*p == ';' && p > s && (p[-1] == ' ' || p[-1] == '\t')))
			return false;
	return s[0] != ';' && s[0] != '#' && s[0] != '[';
}

static void check_number(const char *option, const char *v)
{
	char *end;
	// The number itself is dropped; only where the parse stopped matters. "7x" stops at the x and
	// is refused, a lone "-" converts nothing and is refused, and "100" parses but fails on its
	// length.
	strtol(v, &end, 10);
	if (*v == '\0' || *end != '\0' || strlen(v) > NUMBER_MAX)
		fail(option, " takes a number of at most two characters (-9 to 99)");
}

static void make_dirs(const char *path)
{
	char buf[PATH_CAP];
	if (!format_text(buf, sizeof buf, "%s", path))
		fail("path too long: ", path);
	// Starts at the second character so that a leading slash is not cut down to an empty path.
	// "/a/b" makes "/a" here and "/a/b" after the loop, as no slash follows the last part.
	for (char *p = buf + 1; *p; p++) {
		if (*p != '/')
			continue;
		*p = '\0';
		if (mkdir(buf, 0755) != 0 && errno != EEXIST)
			fail("cannot create ", buf);
		*p = '/';
	}
	if (mkdir(buf, 0755) != 0 && errno != EEXIST)
		fail("cannot create ", buf);
}

static void write_config(const char *system_dir, const char *upload_dir)
{
	char path[PATH_CAP];
	// An existing config.pro keeps every byte outside the field.
	static char config[CONFIG_FILE_MAX + 1];
	if (!join_path(path, sizeof path, system_dir, CONFIG_FILE))
		fail("path too long: ", system_dir);
	long got = read_block(path, config, sizeof config);
	if (got == READ_FAILED)
		fail("cannot read ", path);
	// The buffer has one byte more than the limit, so an oversized file shows up as a count above
	// it and is refused instead of being written back cut short.
	if (got > (long)CONFIG_FILE_MAX)
		fail("config.pro is larger than this tool rewrites: ", path);
	// A file shorter than the block grows to the full block; the static buffer starts zeroed, so
	// the added bytes are zeros. A longer file keeps its length and its tail.
	size_t size = got > (long)CONFIG_BLOCK ? (size_t)got : CONFIG_BLOCK;
	// Clears the whole field first, so that a shorter directory leaves no end of the old one
	// behind it.
	memset(config + UPLOAD_DIR_OFFSET, 0, CONFIG_BLOCK - UPLOAD_DIR_OFFSET);
	memcpy(config + UPLOAD_DIR_OFFSET, upload_dir, strlen(upload_dir));
	if (!replace_file(path, config, size))
		fail("cannot write ", path);
	char back[PATH_CAP];
	if (read_text_at(path, UPLOAD_DIR_OFFSET, CONFIG_BLOCK, back, sizeof back) < 0 ||
	    strcmp(back, upload_dir) != 0)
		fail("the upload directory does not read back from ", path);
}

// keys and values are paired by index.
static void write_settings(const char *system_dir, const char *const keys[3],
                           const char *const values[3])
{
	char pex[PATH_CAP], path[PATH_CAP], text[INI_CAP * 4];
	if (!join_path(pex, sizeof pex, system_dir, "pex") ||
	    !join_path(path, sizeof path, pex, "planets.ini"))
		fail("path too long: ", system_dir);
	make_dirs(pex);
	if (!format_text(text, sizeof text, "; settings of the ZENTARA door\n%s=%s\n%s=%s\n%s=%s\n",
	                 keys[0], values[0], keys[1], values[1], keys[2], values[2]))
		fail("settings too long for ", path);
	if (!replace_file(path, text, strlen(text)))
		fail("cannot write ", path);
	for (int i = 0; i < 3; i++) {
		char back[INI_CAP];
		if (read_ini_value(path, keys[i], back, sizeof back) != INI_FOUND ||
		    strcmp(back, values[i]) != 0)
			fail("a value does not read back from planets.ini: ", keys[i]);
	}
}

int main(int argc, char *argv[])
{
	const char *system_dir = nullptr, *game_path = nullptr, *upload_dir = nullptr;
	const char *min_players = "2", *max_lost = "3";
	for (int i = 1; i < argc; i++) {
		const char *opt = argv[i];
		if (strcmp(opt, "--help") == 0) {
			fputs(USAGE, stdout);
			return 0;
		}
		// Every option but --help takes a value, so one standing last is refused here before its
		// name is looked at.
		if (i + 1 >= argc) {
			fprintf(stderr, "zentara-setup: %s needs a value\n%s", opt, USAGE);
			return 2;
		}
		const char *v = argv[++i];
		if (strcmp(opt, "--system-dir") == 0)
			system_dir = v;
		else if (strcmp(opt, "--game-path") == 0)
			game_path = v;
		else if (strcmp(opt, "--upload-dir") == 0)
			upload_dir = v;
		else if (strcmp(opt, "--min-players") == 0)
			min_players = v;
		else if (strcmp(opt, "--max-lost-turns") == 0)
			max_lost = v;
		else {
			fprintf(stderr, "zentara-setup: unknown option %s\n%s", opt, USAGE);
			return 2;
		}
	}
	if (!system_dir || !game_path || !upload_dir) {
		fprintf(stderr,
		        "zentara-setup: --system-dir, --game-path and --upload-dir are "
		        "needed\n%s",
		        USAGE);
		return 2;
	}
	// The values are checked before the first directory is made, so a refused one leaves the disk
	// untouched.
	if (strlen(game_path) > GAME_PATH_MAX)
		fail("the game path is longer than 79 characters: ", game_path);
	if (!plain_text(game_path))
		fail("the game path would not read back from planets.ini: ", game_path);
	if (strlen(upload_dir) > UPLOAD_DIR_MAX || strlen(upload_dir) == 0)
		fail("the upload directory does not fit config.pro: ", upload_dir);
	check_number("--min-players", min_players);
	check_number("--max-lost-turns", max_lost);

	// The system directory must exist before write_config puts its file straight into it.
	make_dirs(system_dir);
	make_dirs(game_path);
	make_dirs(upload_dir);
	write_config(system_dir, upload_dir);
	const char *keys[3] = {"GamePath", "DefaultMinPlayers", "DefaultMaxLostTurns"};
	const char *values[3] = {game_path, min_players, max_lost};
	write_settings(system_dir, keys, values);
	printf("System directory %s is ready: game in %s, uploads in %s.\n", system_dir, game_path,
	       upload_dir);
	return 0;
}
