// The local host's settings from the command line (options.cpp).
#ifndef DOOR_HOST_OPTIONS_H
#define DOOR_HOST_OPTIONS_H

#include "../../common/files.h"
#include "../../common/records.h"

#include <cstddef>

enum ColourMode { COLOUR_ANSI, COLOUR_PLAIN, COLOUR_RAW };

// How the caller's line reaches the door: standard input and output (a
// terminal or pipe that the BBS set up), an inherited connected socket, or a
// connection the door makes to the BBS's loopback port.
enum IoMode { IO_STDIO, IO_SOCKET, IO_CONNECT };

// How host functions 32 and 33 move files: a protocol program on the line,
// or a copy to and from a local directory (for shell use and tests).
enum TransferMode { TRANSFER_LOCAL, TRANSFER_PROTOCOL };

constexpr size_t HOST_NAME_CAP = 256;
constexpr size_t PORT_CAP = 16;
constexpr size_t COMMAND_CAP = 1024;

// How DOOR32.SYS line 9 counts the time left: minutes, as the format has
// it, or seconds, as some BBS packages write it.
enum TimeUnit { TIME_MINUTES, TIME_SECONDS };

// What parse_options took from the drop file, told in the log once the line
// is open (log_drop_choices).
struct DropChoices {
	const char *path; // null: no drop file
	int time_line;    // the line the time left came from (0: none)
	bool door32;      // the file is a DOOR32.SYS
	TimeUnit unit;
	bool plain_from_drop;
	const char *passthru; // the BBS that speaks telnet for the door, or null
};

// The run's settings, which main owns and hands down. The small fields come
// first and the texts that the command line gives as they are point into
// argv, which lasts the whole run; each was checked to fit PATH_CAP (or
// COMMAND_CAP) where it was taken, so a path built from it can be refused
// where it is built (join_path). The buffers at the end are written only
// when a run needs them.
struct HostSettings {
	int node;          // the BBS node the caller is on; -1 when not known
	long seconds_left; // the caller's time on the BBS at the start; -1: no limit
	ColourMode colour;
	int idle_seconds;
	IoMode io;
	int socket_fd; // IO_SOCKET
	bool telnet;   // the door speaks telnet on the line itself
	TransferMode transfer;
	int transfer_idle_seconds;
	char caller[NAME_SIZE];

	const char *system_dir;
	const char *transfer_dir;
	const char *log_file;     // --log, or log_path
	const char *send_command; // words split by blanks, %f the file
	const char *receive_command;
	DropChoices drop;

	char connect_port[PORT_CAP];      // IO_CONNECT
	char connect_host[HOST_NAME_CAP]; // IO_CONNECT
	char log_path[PATH_CAP];          // the log in the system directory
	char io_source[PATH_CAP + 64];    // where the mode came from, for messages
};

// Fills settings from the command line; the texts it points at are argv's.
// Returns the number of door parameters, which start at argv[*first_param];
// OPTIONS_DONE when --help or --version was all there was to do (printed),
// OPTIONS_REFUSED on a usage error (told on standard error: the run ends
// with status 2).
constexpr int OPTIONS_DONE = -1;
constexpr int OPTIONS_REFUSED = -2;
int parse_options(HostSettings *settings, int argc, char *argv[], int *first_param);
// Logs what parse_options took from the drop file for the run: the time
// limit (or that there is none), plain output, the telnet layer.
void log_drop_choices(const HostSettings *settings);

#endif
