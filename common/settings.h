// The door's settings files in the BBS system directory, read by the door
// and written by zentara-setup:
// - config.pro, the host's configuration: the upload directory is the text
//   at UPLOAD_DIR_OFFSET, up to its NUL within the first CONFIG_BLOCK bytes;
// - pex/planets.ini, the game's settings: GamePath, DefaultMinPlayers,
//   DefaultMaxLostTurns and, where the sysop set bulletins up, BulletinDir
//   (read with read_ini_value, see ini.h).
#ifndef COMMON_SETTINGS_H
#define COMMON_SETTINGS_H

#include <cstddef>

#define CONFIG_FILE "config.pro"
constexpr size_t CONFIG_BLOCK = 2000;
constexpr size_t UPLOAD_DIR_OFFSET = 300;

#define SETTINGS_DIR "pex"
#define SETTINGS_FILE "planets.ini"
#define GAME_PATH_KEY "GamePath"
#define MIN_PLAYERS_KEY "DefaultMinPlayers"
#define MAX_LOST_TURNS_KEY "DefaultMaxLostTurns"
// Where zentara-setup --bulletins writes the bulletins (the door does not
// read it).
#define BULLETIN_DIR_KEY "BulletinDir"
// The longest GamePath the door takes.
constexpr size_t GAME_PATH_MAX = 79;

// The paths of the files (and of the folder of planets.ini) in system_dir.
// False when the path does not fit cap bytes (see join_path).
bool config_path(char *buf, size_t cap, const char *system_dir);
bool settings_dir_path(char *buf, size_t cap, const char *system_dir);
bool settings_path(char *buf, size_t cap, const char *system_dir);

// The upload directory from the config.pro at path, with the results of
// read_text_at: its length, READ_MISSING, READ_FAILED, or READ_TOO_LONG
// (no NUL within the block, or longer than cap allows).
long read_upload_dir(const char *path, char *out, size_t cap);

#endif
