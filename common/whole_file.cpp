// Whole-file replacement and creation, the same on every platform: a
// temporary file is written, made durable, and only then takes the name.
#include "temp_file.h"

// The temporary file with size bytes, closed; on failure nothing is left.
static bool write_temp(const char *path, const void *data, size_t size, TempFile *t)
{
	if (!temp_open(path, t))
		return false;
	if (!temp_write(t, data, size)) {
		temp_drop(t);
		return false;
	}
	return temp_close(t);
}

bool replace_file(const char *path, const void *data, size_t size)
{
	TempFile t;
	return write_temp(path, data, size, &t) && temp_place(&t, path, true) == PLACE_DONE;
}

CreateResult create_file(const char *path, const void *data, size_t size)
{
	TempFile t;
	if (!write_temp(path, data, size, &t))
		return CREATE_FAILED;
	switch (temp_place(&t, path, false)) {
	case PLACE_DONE:
		return CREATE_DONE;
	case PLACE_TAKEN:
		return CREATE_EXISTS;
	case PLACE_FAILED:
		break;
	}
	return CREATE_FAILED;
}
