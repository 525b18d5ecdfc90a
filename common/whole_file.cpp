// Whole-file replacement, creation and copy, the same on every platform: a
// temporary file is written, made durable, and only then takes the name.
#include "temp_file.h"

#include <cerrno>

// Copies are read in blocks of this size.
constexpr size_t COPY_BLOCK = 65536;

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

bool copy_held_to(const HeldFile *in, const char *dst)
{
	TempFile t;
	if (!temp_open(dst, &t))
		return false;
	static char block[COPY_BLOCK];
	size_t at = 0;
	for (;;) {
		long n = read_held_at(in, at, block, sizeof block);
		if (n < 0 || (n > 0 && !temp_write(&t, block, (size_t)n))) {
			temp_drop(&t);
			return false;
		}
		if ((size_t)n < sizeof block)
			break;
		at += (size_t)n;
	}
	return temp_close(&t) && temp_place(&t, dst, true) == PLACE_DONE;
}

long read_held_whole(const HeldFile *file, void *buf, size_t size)
{
	long got = read_held(file, buf, size);
	if (got != (long)size)
		return got;
	char extra;
	long more = read_held(file, &extra, 1);
	return more < 0 ? READ_FAILED : more > 0 ? READ_TOO_LONG : got;
}

bool copy_file(const char *src, const char *dst)
{
	HeldFile in;
	if (open_file(src, &in) != OPEN_DONE)
		return false;
	bool copied = copy_held_to(&in, dst);
	close_held(&in);
	return copied;
}
