// A scripted door behind the local host: each parameter is one set of
// allowed keys ("CR" stands for Enter), and the code of the key that the host
// returns for it is shown as "<N>"; "end" follows the last one.
#include "door/host/host.h"

#include <cstring>

int door_main(int count, char *params[])
{
	for (int i = 1; i <= count; i++) {
		const char *allowed = strcmp(params[i], "CR") == 0 ? "\r" : params[i];
		char key = host_wait_key(allowed);
		host_print("<%d>", (unsigned char)key);
	}
	host_print("end");
	return 0;
}
