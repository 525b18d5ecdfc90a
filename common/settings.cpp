// Where the door's settings lie in the system directory, and the upload
// directory's field in config.pro.
#include "settings.h"

#include "files.h"

bool config_path(char *buf, size_t cap, const char *system_dir)
{
	return join_path(buf, cap, system_dir, CONFIG_FILE);
}

bool settings_dir_path(char *buf, size_t cap, const char *system_dir)
{
	return join_path(buf, cap, system_dir, SETTINGS_DIR);
}

bool settings_path(char *buf, size_t cap, const char *system_dir)
{
	char dir[PATH_CAP];
	return settings_dir_path(dir, sizeof dir, system_dir) &&
	       join_path(buf, cap, dir, SETTINGS_FILE);
}

long read_upload_dir(const char *path, char *out, size_t cap)
{
	return read_text_at(path, UPLOAD_DIR_OFFSET, CONFIG_BLOCK, out, cap);
}
