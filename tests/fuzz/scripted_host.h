// A host for the door that plays one caller from a script: keys, name and
// the caller's turn file come from the fuzz input, output and the log are
// formatted and dropped, and the end of the run jumps back to the target.
#ifndef TESTS_FUZZ_SCRIPTED_HOST_H
#define TESTS_FUZZ_SCRIPTED_HOST_H

#include "door/host/host.h"

#include <csetjmp>
#include <string>

struct Script {
	std::string keys;    // consumed one byte at a time by host_wait_key
	size_t next_key = 0; // index of the next key
	std::string caller;  // at most 35 bytes, no NUL
	std::string system_dir;
	bool have_turn_file = false; // what the caller sends on a receive
	std::string turn_file;
	jmp_buf *exit_to = nullptr; // door_exit jumps here
	// What the door asked of the host, for the checks after the run.
	int sends = 0, receives = 0;
	std::string last_send;
	int key_waits = 0;
};

extern Script script;

// The first value of key in the ini text, cut to capacity - 1 bytes: the
// same reading host_read_ini does, for harnesses that need to know what
// the door will see. Returns false when the key is not there.
bool ini_value(const std::string &text, const char *key, size_t capacity, std::string *value,
               bool *cut);

#endif
