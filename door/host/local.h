// Internals of the local host, shared by its files: the settings from the
// command line, the caller's line (connection and telnet), the terminal,
// output and the end of a run.
#ifndef DOOR_HOST_LOCAL_H
#define DOOR_HOST_LOCAL_H

#include "../../common/files.h"
#include "../../common/records.h"
#include "dropfile.h"
#include "host.h"

// The version the host reports (--version); the door shows its own at start.
#define HOST_VERSION "0.06a (alpha)"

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

// Set from the command line (options.cpp) before the door starts.
struct HostSettings {
	char system_dir[PATH_CAP];
	char caller[NAME_SIZE];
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

extern HostSettings host;

// ---- options.cpp ----

// Fills host from the command line; ends the program with status 2 and a
// message on a usage error. Returns the number of door parameters, which
// start at argv[*first_param].
int parse_options(int argc, char *argv[], int *first_param);

// ---- dropfile.cpp: see dropfile.h ----

// ---- terminal_posix.cpp ----

// Puts a terminal line in raw mode for the run and installs the signal
// handling; restore_terminal puts back what was there.
void setup_terminal();
void restore_terminal();
// Set by SIGHUP or SIGTERM; key waits and transfers end the run on it.
// Both stay blocked outside waits on the line (ppoll with wait_mask lets
// them in), so programs the door starts inherit them blocked.
bool line_hung_up();
// The log line for the signal that line_hung_up saw.
const char *hangup_reason();
// Around a file transfer on a terminal line: every byte passes as it is
// (no flow control, no output processing); off puts back the door's mode.
void terminal_transfer_mode(bool on);

// ---- connection_posix.cpp: the raw line ----

// Opens the line host.io names; ends the run with a message (and exit
// status 2) when it cannot: an inherited descriptor that is not a connected
// stream socket, a BBS port that cannot be reached.
void line_open();
// Ends the line at the end of the run (a connection the door made is
// closed in order; the others stay as the BBS gave them).
void line_close();
// Descriptors to poll for input and output.
int line_in_fd();
int line_out_fd();
// Results of line_read_raw besides a byte count.
constexpr long LINE_TIMEOUT = -1;
constexpr long LINE_CLOSED = -2; // end of input, a reset or another error
constexpr long LINE_SIGNAL = -3; // a hang-up signal came in while waiting
// Waits up to timeout_ms for input and reads what is there, at most cap
// bytes, exactly as they came. Once the line is lost every call returns
// LINE_CLOSED.
long line_read_raw(void *buf, size_t cap, int timeout_ms);
// Writes all n bytes exactly as given, finishing short writes and waits for
// room (at most the idle limit; none after a hang-up signal). False when
// the line is gone; on a lost line nothing more is written.
bool line_write_raw(const void *data, size_t n);

// ---- line.cpp: the caller's line with its telnet layer ----

// Why the line ended (a log line), once a read or write found it gone:
// line_lost keeps the first reason; line_lost_reason is null before.
void line_lost(const char *why);
const char *line_lost_reason();

// Sends n bytes of the door's data to the caller: with telnet on, IAC is
// doubled and, unless BINARY is on for what the door sends, a CR that is not
// followed by LF goes out as CR NUL. One write per call (per 16 KiB).
bool line_send(const void *data, size_t n);
// Reads up to cap data bytes from the caller, waiting up to timeout_ms.
// With telnet on, commands and subnegotiations are consumed (and answered)
// and never returned. Returns the LINE_ results of line_read_raw, or the
// number of data bytes, which may be 0 when only commands came.
long line_receive(void *buf, size_t cap, int timeout_ms);
// Around a file transfer with telnet on: asks the client for BINARY both
// ways and waits for its answers (at most 10 seconds); afterwards puts back
// the state from before. Data bytes that come while they wait are kept and
// returned by the next line_receive before anything is read: line_held
// counts them (a relay that polls line_in_fd calls line_receive first
// while it is not 0). Without telnet they do nothing.
void line_binary_begin();
void line_binary_end();
size_t line_held();
// The caller's line in words for the log ("socket 7, telnet on"); null for
// standard input and output without telnet, a shell or a stdio door.
const char *line_description();

// ---- output.cpp ----

// Writes text to the caller with the colour bytes mapped (no formatting).
void host_write(const char *text);
// The colour reset that ends a run in ANSI mode.
void reset_colour();

// ---- main.cpp ----

// Ends the run after the caller went away: why goes to the log, to_caller
// (when not null) to the line first.
[[noreturn]] void caller_gone(const char *why, const char *to_caller);

#endif
