// The caller's line as the door sees it: data bytes in and out, through the
// telnet layer when the door speaks telnet on the line.
#include "local.h"

bool line_send(const void *data, size_t n)
{
	return line_write_raw(data, n);
}

long line_receive(void *buf, size_t cap, int timeout_ms)
{
	return line_read_raw(buf, cap, timeout_ms);
}

void line_binary_begin() {}

void line_binary_end() {}
