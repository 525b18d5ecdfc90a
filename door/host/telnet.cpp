// The telnet filter: a parser that turns line bytes into events (the
// commands of RFC 854, the option requests of RFC 855, subnegotiations
// followed to a bound), and the answers to option requests, decided here,
// so that the door knows when the client has answered one of its own
// requests, refusal included.
#include "telnet.h"

#include <cstring>

// Command bytes and the options the filter knows by name.
enum : unsigned char {
	IAC = 255,
	DONT = 254,
	DO = 253,
	WONT = 252,
	WILL = 251,
	SB = 250,
	IP = 244,
	SE = 240,
};
// Ctrl-C, the data byte that Interrupt Process stands for.
constexpr unsigned char CTRL_C = 0x03;

enum : unsigned char {
	OPTION_ECHO = 1,
	OPTION_SGA = 3,
	OPTION_COMPRESS2 = 86,
};

// Where the parser is: in data, after an IAC, after a request waiting for
// its option, after IAC SB waiting for the option, in a subnegotiation's
// body, after an IAC in that body.
enum ParseState : unsigned char {
	AT_DATA,
	AT_IAC,
	AT_WILL,
	AT_WONT,
	AT_DO,
	AT_DONT,
	AT_SB,
	AT_SB_BODY,
	AT_SB_IAC,
};

void telnet_parser_start(TelnetParser *p)
{
	p->state = AT_DATA;
	p->sub_option = 0;
	p->sub_len = 0;
}

static bool event(TelnetEvent *ev, TelnetEventKind kind, unsigned char code,
                  const unsigned char *bytes, size_t n)
{
	ev->kind = kind;
	ev->code = code;
	ev->bytes = bytes;
	ev->n = n;
	return true;
}

// One more byte of a subnegotiation's body, counted up to the bound. The
// byte past the bound is dropped and ends the subnegotiation as too long:
// what follows is read as data and commands again. True with that event.
static bool body_byte(TelnetParser *p, TelnetEvent *ev)
{
	if (p->sub_len < TELNET_SUB_MAX) {
		p->sub_len++;
		p->state = AT_SB_BODY;
		return false;
	}
	p->state = AT_DATA;
	return event(ev, TELNET_SAW_SUB_TOO_LONG, p->sub_option, nullptr, 0);
}

static bool after_iac(TelnetParser *p, const unsigned char *c, TelnetEvent *ev)
{
	p->state = AT_DATA;
	switch (*c) {
	case IAC:
		return event(ev, TELNET_SAW_DATA, 0, c, 1);
	case SB:
		p->state = AT_SB;
		return false;
	case WILL:
		p->state = AT_WILL;
		return false;
	case WONT:
		p->state = AT_WONT;
		return false;
	case DO:
		p->state = AT_DO;
		return false;
	case DONT:
		p->state = AT_DONT;
		return false;
	default:
		return event(ev, TELNET_SAW_COMMAND, *c, nullptr, 0);
	}
}

bool telnet_parse(TelnetParser *p, const unsigned char *in, size_t n, size_t *at, TelnetEvent *ev)
{
	static const TelnetEventKind request[] = {TELNET_SAW_WILL, TELNET_SAW_WONT, TELNET_SAW_DO,
	                                          TELNET_SAW_DONT};
	while (*at < n) {
		size_t i = *at;
		unsigned char c = in[i];
		*at = i + 1;
		switch (p->state) {
		case AT_DATA: {
			if (c == IAC) {
				p->state = AT_IAC;
				break;
			}
			const void *end = memchr(in + i, IAC, n - i);
			*at = end ? (size_t)((const unsigned char *)end - in) : n;
			return event(ev, TELNET_SAW_DATA, 0, in + i, *at - i);
		}
		case AT_IAC:
			if (after_iac(p, in + i, ev))
				return true;
			break;
		case AT_WILL:
		case AT_WONT:
		case AT_DO:
		case AT_DONT: {
			TelnetEventKind kind = request[p->state - AT_WILL];
			p->state = AT_DATA;
			return event(ev, kind, c, nullptr, 0);
		}
		case AT_SB:
			p->sub_option = c;
			p->sub_len = 0;
			p->state = AT_SB_BODY;
			break;
		case AT_SB_BODY:
			if (c == IAC)
				p->state = AT_SB_IAC;
			else if (body_byte(p, ev))
				return true;
			break;
		default: // AT_SB_IAC
			if (c == IAC) {
				if (body_byte(p, ev))
					return true;
				break;
			}
			// IAC SE ends the subnegotiation. Any other command ends it as
			// well and is then read as a command of its own.
			if (c == SE) {
				p->state = AT_DATA;
			} else {
				p->state = AT_IAC;
				*at = i;
			}
			return event(ev, TELNET_SAW_SUB, p->sub_option, nullptr, p->sub_len);
		}
	}
	return false;
}

// Whether the door agrees to an option on its own side and on the client's.
static bool agreed_us(unsigned char option)
{
	return option == OPTION_ECHO || option == OPTION_SGA || option == TELNET_BINARY;
}

static bool agreed_him(unsigned char option)
{
	return option == OPTION_SGA || option == TELNET_BINARY;
}

static void put(unsigned char *to, size_t *len, size_t cap, size_t *lost, unsigned char c)
{
	if (*len < cap)
		to[(*len)++] = c;
	else
		++*lost;
}

static void put_wire(TelnetFilter *f, unsigned char c)
{
	put(f->wire, &f->wire_len, f->wire_cap, &f->lost, c);
}

static void put_data(TelnetFilter *f, const unsigned char *bytes, size_t n)
{
	bool nvt = !telnet_filter_binary_in(f);
	for (size_t i = 0; i < n; i++) {
		unsigned char c = bytes[i];
		bool drop = nvt && f->cr_in && c == '\0';
		f->cr_in = c == '\r';
		if (!drop)
			put(f->data, &f->data_len, f->data_cap, &f->lost, c);
	}
}

// Interrupt Process as the key a caller presses for it. The CR before it,
// if any, still pairs with a NUL after it: the command is not data between.
static void put_interrupt(TelnetFilter *f)
{
	put(f->data, &f->data_len, f->data_cap, &f->lost, CTRL_C);
}

static void negotiate(TelnetFilter *f, unsigned char command, unsigned char option)
{
	put_wire(f, IAC);
	put_wire(f, command);
	put_wire(f, option);
}

// A request from the client (WILL, WONT, DO or DONT) for one side: state
// is the side's TelnetSide, on what the client wants, agreed whether the
// door allows it. Returns the command to answer with, or 0 for none.
static unsigned char answer(unsigned char *state, bool on, bool agreed, unsigned char yes,
                            unsigned char no)
{
	switch (*state) {
	case TELNET_ON:
		if (on)
			return 0;
		*state = TELNET_OFF;
		return no;
	case TELNET_ASKED_ON:
		// The answer to the door's own request: agreed or refused.
		*state = on ? TELNET_ON : TELNET_OFF;
		return 0;
	case TELNET_ASKED_OFF:
		// Agreed, or (WILL for DONT, DO for WONT) a fault that leaves it off.
		*state = TELNET_OFF;
		return 0;
	case TELNET_REFUSED:
		return 0; // refused once already
	default:
		if (!on)
			return 0;
		if (agreed) {
			*state = TELNET_ON;
			return yes;
		}
		*state = TELNET_REFUSED;
		return no;
	}
}

void telnet_filter_take(TelnetFilter *f, const TelnetEvent *ev)
{
	unsigned char option = ev->code, reply = 0;
	switch (ev->kind) {
	case TELNET_SAW_DATA:
		if (!f->skip_sb)
			put_data(f, ev->bytes, ev->n);
		return;
	case TELNET_SAW_COMMAND:
		// The IAC SE of a subnegotiation that was too long to follow; IP is
		// the caller's Ctrl-C outside BINARY (in BINARY the data goes to a
		// transfer, where it cannot be a key) and outside such a
		// subnegotiation; other commands (NOP, GA, AO, BRK, AYT, ...) are
		// consumed.
		if (ev->code == SE)
			f->skip_sb = false;
		else if (ev->code == IP && !f->skip_sb && !telnet_filter_binary_in(f))
			put_interrupt(f);
		return;
	case TELNET_SAW_WILL:
	case TELNET_SAW_WONT:
		reply = answer(&f->him[option], ev->kind == TELNET_SAW_WILL, agreed_him(option), DO,
		               DONT);
		break;
	case TELNET_SAW_DO:
	case TELNET_SAW_DONT:
		reply = answer(&f->us[option], ev->kind == TELNET_SAW_DO, agreed_us(option), WILL,
		               WONT);
		break;
	case TELNET_SAW_SUB:
		// Window size, terminal type and the like are read as nothing. A
		// client that begins a compressed stream (which the door never
		// offers) cannot be read on.
		f->skip_sb = false;
		if (ev->code == OPTION_COMPRESS2)
			f->broken = true;
		return;
	case TELNET_SAW_SUB_TOO_LONG:
		// The rest, up to its IAC SE, is still the subnegotiation, never keys.
		f->skip_sb = true;
		return;
	}
	if (reply)
		negotiate(f, reply, option);
}

bool telnet_filter_start(TelnetFilter *f)
{
	memset(f, 0, sizeof *f);
	telnet_parser_start(&f->parser);
	return true;
}

void telnet_filter_stop(TelnetFilter *f)
{
	telnet_parser_start(&f->parser);
}

static void aim(TelnetFilter *f, void *data, size_t data_cap, void *wire, size_t wire_cap)
{
	f->data = (unsigned char *)data;
	f->data_cap = data_cap;
	f->wire = (unsigned char *)wire;
	f->wire_cap = wire_cap;
	f->data_len = f->wire_len = 0;
}

void telnet_filter_decode(TelnetFilter *f, const void *in, size_t n, void *data, size_t *data_len,
                          void *wire, size_t *wire_len)
{
	aim(f, data, n, wire, telnet_reply_room(n));
	size_t at = 0;
	TelnetEvent ev;
	while (!f->broken && telnet_parse(&f->parser, (const unsigned char *)in, n, &at, &ev))
		telnet_filter_take(f, &ev);
	*data_len = f->data_len;
	*wire_len = f->wire_len;
}

size_t telnet_filter_encode(TelnetFilter *f, const void *in, size_t n, void *wire)
{
	aim(f, nullptr, 0, wire, 2 * n);
	const unsigned char *p = (const unsigned char *)in;
	bool nvt = !telnet_filter_binary_out(f);
	for (size_t i = 0; i < n; i++) {
		put_wire(f, p[i]);
		if (p[i] == IAC)
			put_wire(f, IAC);
		else if (nvt && p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n'))
			put_wire(f, '\0');
	}
	return f->wire_len;
}

size_t telnet_filter_ask(TelnetFilter *f, bool ours, unsigned char option, bool on, void *wire)
{
	aim(f, nullptr, 0, wire, 3);
	unsigned char *state = ours ? &f->us[option] : &f->him[option];
	bool now_on = *state == TELNET_ON || *state == TELNET_ASKED_ON;
	if (now_on == on)
		return 0;
	*state = on ? TELNET_ASKED_ON : TELNET_ASKED_OFF;
	negotiate(f, ours ? (on ? WILL : WONT) : (on ? DO : DONT), option);
	return f->wire_len;
}

bool telnet_filter_binary_out(const TelnetFilter *f)
{
	return f->us[TELNET_BINARY] == TELNET_ON;
}

bool telnet_filter_binary_in(const TelnetFilter *f)
{
	return f->him[TELNET_BINARY] == TELNET_ON || f->him[TELNET_BINARY] == TELNET_ASKED_OFF;
}
