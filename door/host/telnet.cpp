// The telnet filter over libtelnet. libtelnet runs in its proxy mode: it
// parses commands and subnegotiations and builds what goes out, and the
// answers to option requests are decided here, so that the door knows when
// the client has answered one of its own requests, refusal included.
#include "telnet.h"

#include <cstring>
#include <libtelnet.h>

// Whether the door agrees to an option on its own side and on the client's.
static bool agreed_us(unsigned char option)
{
	return option == TELNET_TELOPT_ECHO || option == TELNET_TELOPT_SGA ||
	       option == TELNET_TELOPT_BINARY;
}

static bool agreed_him(unsigned char option)
{
	return option == TELNET_TELOPT_SGA || option == TELNET_TELOPT_BINARY;
}

static void put(unsigned char *to, size_t *len, size_t cap, size_t *lost, const char *bytes,
                size_t n)
{
	size_t room = cap - *len;
	size_t take = n < room ? n : room;
	memcpy(to + *len, bytes, take);
	*len += take;
	*lost += n - take;
}

static void put_data(TelnetFilter *f, const char *bytes, size_t n)
{
	bool nvt = !telnet_filter_binary_in(f);
	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)bytes[i];
		bool drop = nvt && f->cr_in && c == '\0';
		f->cr_in = c == '\r';
		if (!drop)
			put(f->data, &f->data_len, f->data_cap, &f->lost, bytes + i, 1);
	}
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

static void on_event(telnet_t *session, telnet_event_t *ev, void *user)
{
	TelnetFilter *f = (TelnetFilter *)user;
	unsigned char reply = 0, option = 0;
	switch (ev->type) {
	case TELNET_EV_DATA:
		if (!f->skip_sb)
			put_data(f, ev->data.buffer, ev->data.size);
		return;
	case TELNET_EV_SEND:
		put(f->wire, &f->wire_len, f->wire_cap, &f->lost, ev->data.buffer, ev->data.size);
		return;
	case TELNET_EV_WILL:
	case TELNET_EV_WONT:
		option = ev->neg.telopt;
		reply = answer(&f->him[option], ev->type == TELNET_EV_WILL, agreed_him(option),
		               TELNET_DO, TELNET_DONT);
		break;
	case TELNET_EV_DO:
	case TELNET_EV_DONT:
		option = ev->neg.telopt;
		reply = answer(&f->us[option], ev->type == TELNET_EV_DO, agreed_us(option),
		               TELNET_WILL, TELNET_WONT);
		break;
	case TELNET_EV_COMPRESS:
		// The client began a compressed stream, which the door never offers.
		if (ev->compress.state)
			f->broken = true;
		return;
	case TELNET_EV_ERROR:
		f->broken = true;
		return;
	case TELNET_EV_WARNING:
		// libtelnet keeps a subnegotiation up to a size (or what memory
		// allows) and reads what comes after that as data; the rest, up to
		// its IAC SE, is still the subnegotiation, never keys. The warning
		// is told by the function that keeps the bytes: libtelnet 0.21
		// leaves the error code unset.
		if (ev->error.func && strcmp(ev->error.func, "_buffer_byte") == 0)
			f->skip_sb = true;
		return;
	case TELNET_EV_IAC:
		if (ev->iac.cmd == TELNET_SE)
			f->skip_sb = false;
		return;
	case TELNET_EV_SUBNEGOTIATION:
		f->skip_sb = false; // a new one began and ended
		return;
	default:
		// Other commands, subnegotiations (window size, terminal type, ...)
		// and warnings about malformed ones are consumed.
		return;
	}
	if (reply)
		telnet_negotiate(session, reply, option);
}

bool telnet_filter_start(TelnetFilter *f)
{
	memset(f, 0, sizeof *f);
	static const telnet_telopt_t none[] = {{-1, 0, 0}};
	f->session = telnet_init(none, on_event, TELNET_FLAG_PROXY, f);
	return f->session != nullptr;
}

void telnet_filter_stop(TelnetFilter *f)
{
	if (f->session)
		telnet_free(f->session);
	f->session = nullptr;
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
	if (!f->broken)
		telnet_recv(f->session, (const char *)in, n);
	*data_len = f->data_len;
	*wire_len = f->wire_len;
}

size_t telnet_filter_encode(TelnetFilter *f, const void *in, size_t n, void *wire)
{
	aim(f, nullptr, 0, wire, 2 * n);
	const char *p = (const char *)in;
	if (telnet_filter_binary_out(f)) {
		telnet_send(f->session, p, n);
		return f->wire_len;
	}
	static const char cr_nul[] = {'\r', '\0'};
	size_t from = 0;
	for (size_t i = 0; i < n; i++) {
		if (p[i] != '\r' || (i + 1 < n && p[i + 1] == '\n'))
			continue;
		telnet_send(f->session, p + from, i - from);
		telnet_send(f->session, cr_nul, sizeof cr_nul);
		from = i + 1;
	}
	telnet_send(f->session, p + from, n - from);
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
	unsigned char command =
	    ours ? (on ? TELNET_WILL : TELNET_WONT) : (on ? TELNET_DO : TELNET_DONT);
	telnet_negotiate(f->session, command, option);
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
