// The telnet layer of the caller's line as a pure byte filter: bytes from
// the line go in and come out as the caller's data plus the replies to put
// on the line; the door's data goes in and comes out as line bytes. No I/O
// here. A parser turns line bytes into events (data, commands, option
// requests, subnegotiations), and the filter answers option requests: the
// door agrees to ECHO and SUPPRESS-GO-AHEAD (it echoes nothing itself, so
// the client must not echo either) and to BINARY either way; every other
// request is refused once and then ignored, so no peer can start a
// negotiation loop. Commands are consumed, all but Interrupt Process (IAC
// IP): a client in line mode, or one that keeps Ctrl-C as a local
// character, sends the caller's Ctrl-C as IP, so while BINARY is off for
// what the client sends, IP comes out as the data byte 0x03 (Ctrl-C) in
// its place. With BINARY on (around a file transfer, whose data goes to
// the protocol program untouched) IP is consumed like the others, so that
// no command can put a byte into a transfer.
#ifndef DOOR_HOST_TELNET_H
#define DOOR_HOST_TELNET_H

#include <cstddef>

// One side of one option: the door's own side ("us") or the client's.
enum TelnetSide : unsigned char {
	TELNET_OFF,
	TELNET_ON,
	TELNET_ASKED_ON,  // the door asked, no answer yet
	TELNET_ASKED_OFF, // the door asked to end it, no answer yet
	TELNET_REFUSED,   // off, and a request for it was refused once
};

// TELNET_BINARY, the option the door itself asks for around a transfer.
constexpr unsigned char TELNET_BINARY = 0;

// The longest subnegotiation body the parser follows; past it the body is
// reported too long and the parser reads on as if it had ended.
constexpr size_t TELNET_SUB_MAX = 16384;

// What the parser found next in the bytes from the line.
enum TelnetEventKind : unsigned char {
	TELNET_SAW_DATA,    // bytes, n: the caller's data (IAC IAC as one 0xFF)
	TELNET_SAW_COMMAND, // code: IAC and a command without an option (NOP, SE, ...)
	TELNET_SAW_WILL,    // code: the option
	TELNET_SAW_WONT,
	TELNET_SAW_DO,
	TELNET_SAW_DONT,
	TELNET_SAW_SUB,          // code: the option; n: the body's length (not kept)
	TELNET_SAW_SUB_TOO_LONG, // the body passed TELNET_SUB_MAX bytes
};

struct TelnetEvent {
	TelnetEventKind kind;
	unsigned char code;
	const unsigned char *bytes;
	size_t n;
};

// Where the parser is between two reads: a command or a subnegotiation may
// be cut anywhere.
struct TelnetParser {
	unsigned char state;
	unsigned char sub_option;
	size_t sub_len;
};

struct TelnetFilter {
	TelnetParser parser;
	unsigned char us[256], him[256]; // TelnetSide of each option
	bool cr_in;   // the last data byte in was a CR (a NUL after it is dropped)
	bool skip_sb; // in a subnegotiation too long to follow: dropped to IAC SE
	bool broken;  // the client sent what the door cannot read on
	// Where the running call puts its bytes; bytes past a cap are counted in
	// lost (the caps below make that a fault of the caller).
	unsigned char *data, *wire;
	size_t data_len, data_cap, wire_len, wire_cap, lost;
};

// Room that each call needs: decoding n bytes gives at most n data bytes
// and telnet_reply_room(n) reply bytes; encoding n bytes at most 2 n.
constexpr size_t telnet_reply_room(size_t n)
{
	return 3 * n + 3;
}

// Sets p up to read a line from its start.
void telnet_parser_start(TelnetParser *p);

// Reads in[*at..n) up to the end of the next event, which goes to ev, and
// moves *at past what it used. False when the bytes ran out first: what
// was read of an unfinished command is kept for the next call.
bool telnet_parse(TelnetParser *p, const unsigned char *in, size_t n, size_t *at, TelnetEvent *ev);

// Sets f up; always true (the filter holds no memory of its own).
bool telnet_filter_start(TelnetFilter *f);
void telnet_filter_stop(TelnetFilter *f);

// Feeds n bytes read from the line. The caller's data goes to data (room
// for n), the replies to wire (room for telnet_reply_room(n)); *data_len
// and *wire_len tell how much. With BINARY off on the client's side a NUL
// after a CR is dropped (CR NUL is a bare CR in NVT); CR LF stays as it
// came. IAC IAC is one 0xFF; IAC IP is 0x03 with BINARY off, nothing with
// it on.
void telnet_filter_decode(TelnetFilter *f, const void *in, size_t n, void *data, size_t *data_len,
                          void *wire, size_t *wire_len);

// What one event from the parser means to the door: data to put in the
// running decode's data, an answer to put on its wire, or a state to keep.
// telnet_filter_decode calls it for each event until the line breaks.
void telnet_filter_take(TelnetFilter *f, const TelnetEvent *ev);

// Encodes n data bytes for the line into wire (room for 2 n); returns the
// count. IAC is doubled; with BINARY off on the door's side a CR that is not
// followed by LF goes out as CR NUL, so an NVT client shows a bare CR.
size_t telnet_filter_encode(TelnetFilter *f, const void *in, size_t n, void *wire);

// Asks the client to turn an option on or off on the door's side (ours)
// or its own; the request goes to wire (room for 3 bytes), and the answer
// comes through decode. Returns the count, 0 when nothing needs asking.
size_t telnet_filter_ask(TelnetFilter *f, bool ours, unsigned char option, bool on, void *wire);

// In effect now: BINARY for what the door sends, and for what it receives
// (until the client agrees to end it, the client may still send binary).
bool telnet_filter_binary_out(const TelnetFilter *f);
bool telnet_filter_binary_in(const TelnetFilter *f);

#endif
