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

struct HostSettings {
	char system_dir[PATH_CAP];
	char caller[NAME_SIZE];
	int node;          // the BBS node the caller is on; -1 when not known
	long seconds_left; // the caller's time on the BBS at the start; -1: no limit
	char log_file[PATH_CAP];
	char transfer_dir[PATH_CAP];
	ColourMode colour;
	int idle_seconds;

	IoMode io;
	char io_source[PATH_CAP + 64];    // where the mode came from, for messages
	int socket_fd;                    // IO_SOCKET
	char connect_host[HOST_NAME_CAP]; // IO_CONNECT
	char connect_port[PORT_CAP];
	bool telnet; // the door speaks telnet on the line itself

	TransferMode transfer;
	char send_command[COMMAND_CAP]; // words split by blanks, %f the file
	char receive_command[COMMAND_CAP];
	int transfer_idle_seconds;
};

// Set from the command line before the door starts.
extern HostSettings host;

// Fills host from the command line. Returns the number of door parameters,
// which start at argv[*first_param]; OPTIONS_DONE when --help or --version
// was all there was to do (printed), OPTIONS_REFUSED on a usage error (told
// on standard error: the run ends with status 2).
constexpr int OPTIONS_DONE = -1;
constexpr int OPTIONS_REFUSED = -2;
int parse_options(int argc, char *argv[], int *first_param);
// Logs what parse_options took from the drop file for the run: the time
// limit (or that there is none), plain output, the telnet layer.
void log_drop_choices();

#endif
