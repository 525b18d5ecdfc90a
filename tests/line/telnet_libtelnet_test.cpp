// The door's telnet parser next to libtelnet (in its proxy mode, where it
// only parses): the same client bytes, cut into reads every way, must give
// the same events from both, and the filter fed either one's events the
// same data, replies and state. The door's encoding is held against
// libtelnet's telnet_send. libtelnet is here only as the yardstick.
#include "door/host/telnet.h"
#include "telnet_cases.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <libtelnet.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using namespace telnet_cases;

namespace
{

const unsigned char COMPRESS2 = 86;

// Events as text, one a line, with the data between two other events
// joined into one line however the reads were cut.
struct EventLog {
	std::string text, data;
	bool ended = false; // a compressed stream began: nothing after it is read

	void flush()
	{
		if (!data.empty())
			text += "data " + show(data) + "\n";
		data.clear();
	}

	void add(const TelnetEvent &ev)
	{
		static const char *const names[] = {"data", "IAC",  "WILL", "WONT",
		                                    "DO",   "DONT", "SB",   "SB too long"};
		if (ended)
			return;
		if (ev.kind == TELNET_SAW_DATA) {
			data.append((const char *)ev.bytes, ev.n);
			return;
		}
		flush();
		char line[64];
		if (ev.kind == TELNET_SAW_SUB)
			snprintf(line, sizeof line, "SB %02X, %zu bytes\n", ev.code, ev.n);
		else if (ev.kind == TELNET_SAW_SUB_TOO_LONG)
			snprintf(line, sizeof line, "%s\n", names[ev.kind]);
		else
			snprintf(line, sizeof line, "%s %02X\n", names[ev.kind], ev.code);
		text += line;
		if (ev.kind == TELNET_SAW_SUB && ev.code == COMPRESS2)
			ended = true;
	}
};

// libtelnet's events as the door's parser names them; false for the ones
// that the door's parser has no event for (libtelnet's readings of a
// subnegotiation's body, and its other warnings).
bool as_ours(const telnet_event_t *ev, TelnetEvent *to)
{
	*to = TelnetEvent{};
	switch (ev->type) {
	case TELNET_EV_DATA:
		to->kind = TELNET_SAW_DATA;
		to->bytes = (const unsigned char *)ev->data.buffer;
		to->n = ev->data.size;
		return true;
	case TELNET_EV_IAC:
		to->kind = TELNET_SAW_COMMAND;
		to->code = ev->iac.cmd;
		return true;
	case TELNET_EV_WILL:
	case TELNET_EV_WONT:
	case TELNET_EV_DO:
	case TELNET_EV_DONT: {
		static const TelnetEventKind kinds[] = {TELNET_SAW_WILL, TELNET_SAW_WONT,
		                                        TELNET_SAW_DO, TELNET_SAW_DONT};
		to->kind = kinds[ev->type - TELNET_EV_WILL];
		to->code = ev->neg.telopt;
		return true;
	}
	case TELNET_EV_SUBNEGOTIATION:
		to->kind = TELNET_SAW_SUB;
		to->code = ev->sub.telopt;
		to->n = ev->sub.size;
		return true;
	case TELNET_EV_WARNING:
		// libtelnet 0.21 leaves the error code of this warning unset: it is
		// told by the function that keeps a subnegotiation's bytes.
		if (ev->error.func && std::string(ev->error.func) == "_buffer_byte") {
			to->kind = TELNET_SAW_SUB_TOO_LONG;
			return true;
		}
		return false;
	default:
		return false;
	}
}

// libtelnet with the door's filter behind it: each of its events, named as
// the door's parser names them, goes to the filter, as the door's own
// parser's do in telnet_filter_decode.
struct Yardstick {
	telnet_t *t = nullptr;
	EventLog log;
	TelnetFilter filter;
	bool stopped = false; // compression began, or libtelnet gave up
	std::string data, wire;

	Yardstick()
	{
		static const telnet_telopt_t none[] = {{-1, 0, 0}};
		telnet_filter_start(&filter);
		t = telnet_init(none, on_event, TELNET_FLAG_PROXY, this);
		EXPECT_NE(t, nullptr);
	}
	~Yardstick()
	{
		telnet_free(t);
	}
	Yardstick(const Yardstick &) = delete;
	Yardstick &operator=(const Yardstick &) = delete;

	static void on_event(telnet_t *, telnet_event_t *ev, void *user)
	{
		Yardstick *y = (Yardstick *)user;
		if (ev->type == TELNET_EV_COMPRESS || ev->type == TELNET_EV_ERROR)
			y->stopped = true;
		TelnetEvent ours;
		if (y->stopped || !as_ours(ev, &ours))
			return;
		y->log.add(ours);
		if (!y->filter.broken)
			telnet_filter_take(&y->filter, &ours);
	}

	void read(const std::string &in)
	{
		std::vector<unsigned char> d(in.size() + 1), w(telnet_reply_room(in.size()) + 1);
		filter.data = d.data();
		filter.data_cap = in.size();
		filter.wire = w.data();
		filter.wire_cap = telnet_reply_room(in.size());
		filter.data_len = filter.wire_len = 0;
		telnet_recv(t, in.data(), in.size());
		data.append((const char *)d.data(), filter.data_len);
		wire.append((const char *)w.data(), filter.wire_len);
		filter.data = filter.wire = nullptr;
	}
};

// The door's parser alone, and the door's filter.
struct Ours {
	TelnetParser parser;
	EventLog log;
	TelnetFilter filter;
	std::string data, wire;

	Ours()
	{
		telnet_parser_start(&parser);
		telnet_filter_start(&filter);
	}

	void read(const std::string &in)
	{
		const unsigned char *p = (const unsigned char *)in.data();
		size_t at = 0;
		TelnetEvent ev;
		while (telnet_parse(&parser, p, in.size(), &at, &ev))
			log.add(ev);
		std::vector<unsigned char> d(in.size() + 1), w(telnet_reply_room(in.size()));
		size_t dn = 0, wn = 0;
		telnet_filter_decode(&filter, in.data(), in.size(), d.data(), &dn, w.data(), &wn);
		ASSERT_LE(dn, in.size());
		ASSERT_LE(wn, w.size());
		data.append((const char *)d.data(), dn);
		wire.append((const char *)w.data(), wn);
	}
};

// One step of a session: bytes from the client, or the door asking for an
// option (ours or the client's side, on or off).
struct Step {
	std::string bytes;
	bool ask = false, ours = false, on = false;
	unsigned char option = 0;
};

std::string ask(TelnetFilter *f, const Step &s)
{
	unsigned char w[3];
	size_t n = telnet_filter_ask(f, s.ours, s.option, s.on, w);
	EXPECT_LE(n, sizeof w);
	return std::string((const char *)w, n);
}

// Runs the steps through both and compares everything after each step.
void compare(const std::vector<Step> &steps)
{
	Yardstick y;
	Ours o;
	std::string trail;
	for (size_t i = 0; i < steps.size(); i++) {
		const Step &s = steps[i];
		SCOPED_TRACE("step " + std::to_string(i) + (s.ask ? " (ask)" : " (read)"));
		if (s.ask) {
			EXPECT_EQ(show(ask(&o.filter, s)), show(ask(&y.filter, s)));
		} else {
			o.read(s.bytes);
			y.read(s.bytes);
		}
		// A long run of one-byte reads is compared now and then and at its
		// end: the comparison itself grows with what came so far.
		if (steps.size() > 64 && i % 1024 != 0 && i + 1 != steps.size())
			continue;
		o.log.flush();
		y.log.flush();
		ASSERT_EQ(o.log.text, y.log.text);
		ASSERT_EQ(show(o.data), show(y.data));
		ASSERT_EQ(show(o.wire), show(y.wire));
		ASSERT_EQ(o.filter.broken, y.filter.broken);
		ASSERT_EQ(o.filter.skip_sb, y.filter.skip_sb);
		ASSERT_EQ(telnet_filter_binary_in(&o.filter), telnet_filter_binary_in(&y.filter));
		ASSERT_EQ(telnet_filter_binary_out(&o.filter), telnet_filter_binary_out(&y.filter));
	}
}

std::vector<Step> reads(const std::string &setup, const std::vector<std::string> &cut)
{
	std::vector<Step> steps;
	if (!setup.empty())
		steps.push_back({setup});
	for (const auto &r : cut)
		steps.push_back({r});
	return steps;
}

// Client bytes drawn mostly from what matters to a parser: IAC, the command
// bytes, options the filter knows, CR, LF and NUL; now and then a run of
// plain bytes near the longest subnegotiation followed.
const std::vector<unsigned char> POOL = {0xff, 0xff, 0xff, 0xff, 0xfa, 0xf0, 0xfb, 0xfc, 0xfd,
                                         0xfe, 0xf1, 0xf9, 0xf6, 0x00, 0x01, 0x03, 0x18, 0x1f,
                                         0x56, 0x55, '\r', '\n', '\0', 'a',  'Z',  0x80};

std::string random_bytes(std::mt19937 *rng, size_t max_len,
                         const std::vector<unsigned char> &pool = POOL)
{
	std::uniform_int_distribution<size_t> len(0, max_len), pick(0, pool.size() - 1),
	    any(0, 255), run(0, 60);
	std::string s;
	size_t n = len(*rng);
	while (s.size() < n) {
		size_t r = run(*rng);
		if (r == 0)
			s += std::string(TELNET_SUB_MAX - 4 + any(*rng) % 8, 'T');
		else if (r < 10)
			s += (char)any(*rng);
		else
			s += (char)pool[pick(*rng)];
	}
	return s;
}

// in cut at random places into up to pieces reads.
std::vector<std::string> random_cut(std::mt19937 *rng, const std::string &in, size_t pieces)
{
	std::vector<std::string> out;
	std::uniform_int_distribution<size_t> at(0, in.size());
	std::vector<size_t> marks{0, in.size()};
	for (size_t i = 1; i < pieces; i++)
		marks.push_back(at(*rng));
	std::sort(marks.begin(), marks.end());
	for (size_t i = 0; i + 1 < marks.size(); i++)
		out.push_back(in.substr(marks[i], marks[i + 1] - marks[i]));
	return out;
}

// What libtelnet makes of the door's data the way the door used it before:
// telnet_send doubles IAC; outside BINARY a CR not followed by LF is sent
// as CR and then NUL.
std::string libtelnet_encode(const std::string &in, bool binary)
{
	struct Out {
		static void on_event(telnet_t *, telnet_event_t *ev, void *user)
		{
			if (ev->type == TELNET_EV_SEND)
				((std::string *)user)->append(ev->data.buffer, ev->data.size);
		}
	};
	static const telnet_telopt_t none[] = {{-1, 0, 0}};
	std::string wire;
	telnet_t *t = telnet_init(none, Out::on_event, TELNET_FLAG_PROXY, &wire);
	size_t from = 0;
	for (size_t i = 0; i < in.size() && !binary; i++) {
		if (in[i] != '\r' || (i + 1 < in.size() && in[i + 1] == '\n'))
			continue;
		telnet_send(t, in.data() + from, i + 1 - from);
		wire += '\0'; // after the CR: NUL itself is never escaped
		from = i + 1;
	}
	telnet_send(t, in.data() + from, in.size() - from);
	telnet_free(t);
	return wire;
}

} // namespace

TEST(TelnetAgainstLibtelnet, TheCaseTableCutEveryWay)
{
	for (const auto &c : decode_cases()) {
		SCOPED_TRACE(c.what);
		for (const auto &cut : cuts(c.in)) {
			SCOPED_TRACE(cut.first);
			compare(reads(c.setup, cut.second));
		}
	}
	for (const auto &cut : cuts("ab\xff\xfa\x56\xff\xf0xyz"s)) {
		SCOPED_TRACE("compressed stream, " + cut.first);
		compare(reads("", cut.second));
	}
}

// Subnegotiations ended by a command other than IAC SE, opened with IAC as
// the option, ended right at the bound and one byte past it, with IAC IAC
// as the byte that crosses it.
TEST(TelnetAgainstLibtelnet, SubnegotiationEdges)
{
	const std::string at_max(TELNET_SUB_MAX, 'T');
	const std::string cases[] = {
	    "\xff\xfa\x18\x00"
	    "A\xff\xf1"
	    "B"s,
	    "\xff\xfa\x18\x00"
	    "A\xff\xfb\x01"
	    "B"s,
	    "\xff\xfa\x18\xff\xfa\x1f\x00\xff\xf0"
	    "C"s,
	    "\xff\xfa\xff\xf0"
	    "D\xff\xff\xff\xf0"
	    "E"s,
	    "\xff\xfa\x56\xff\xfd\x01"
	    "F"s,
	    "\xff\xfa\x18"s + at_max + "\xff\xf0G"s,
	    "\xff\xfa\x18"s + at_max + "H\xff\xf0I"s,
	    "\xff\xfa\x18"s + at_max + "\xff\xff\xff\xfd\x03J\xff\xf0K"s,
	    "\xff\xfa\x18"s + at_max + "\xff\xffL\xff\xfa\x1f\xff\xf0M"s,
	    "\xff\xfa\x18"s + at_max + "N\xff\xfa\x56\xff\xf0O"s,
	};
	for (const auto &in : cases) {
		SCOPED_TRACE(show(in.substr(0, 40)));
		for (const auto &cut : cuts(in)) {
			SCOPED_TRACE(cut.first);
			compare(reads("", cut.second));
		}
	}
}

// in cut at random into reads, with one of the door's own requests before
// about one read in four: BINARY, or also SUPPRESS-GO-AHEAD when
// any_option.
static std::vector<Step> random_steps(std::mt19937 *rng, const std::string &in, bool any_option)
{
	std::vector<Step> steps;
	std::uniform_int_distribution<int> coin(0, 3);
	for (const auto &r : random_cut(rng, in, 12)) {
		if (coin(*rng) == 0) {
			Step s;
			s.ask = true;
			s.ours = coin(*rng) % 2;
			s.on = coin(*rng) < 2;
			s.option = any_option && coin(*rng) == 0 ? 3 : TELNET_BINARY;
			steps.push_back(s);
		}
		steps.push_back({r});
	}
	return steps;
}

// Seeded random sessions: client bytes cut at random, whole and one byte a
// read, with the door's own BINARY requests (and others) between reads.
TEST(TelnetAgainstLibtelnet, RandomSessions)
{
	for (unsigned seed = 1; seed <= 400; seed++) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937 rng(seed);
		std::string in = random_bytes(&rng, 300);
		compare(reads("", {in}));
		std::vector<std::string> bytes;
		for (char c : in)
			bytes.push_back(std::string(1, c));
		compare(reads("", bytes));

		compare(random_steps(&rng, in, true));
		if (HasFatalFailure())
			return;
	}
}

// The same with Interrupt Process (0xF4) among the bytes, where BINARY
// comes and goes: IP is a key only while the client's BINARY is off.
TEST(TelnetAgainstLibtelnet, RandomSessionsWithInterrupts)
{
	std::vector<unsigned char> pool = POOL;
	pool.insert(pool.end(), {0xf4, 0xf4, 0xf4});
	for (unsigned seed = 1; seed <= 200; seed++) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937 rng(seed);
		std::string in = random_bytes(&rng, 300, pool);
		compare(random_steps(&rng, in, false));
		if (HasFatalFailure())
			return;
	}
}

// What the caller's keys are by libtelnet's reading alone: the bytes of its
// data events, and Ctrl-C in the place of each IAC event for Interrupt
// Process unless the client is in BINARY. Only for input without CR NUL
// and without a subnegotiation longer than the door follows, where the
// data events are the keys as they came.
std::string libtelnet_keys(const std::vector<std::string> &reads, bool binary)
{
	struct Keys {
		std::string keys;
		bool binary;
		static void on_event(telnet_t *, telnet_event_t *ev, void *user)
		{
			Keys *k = (Keys *)user;
			if (ev->type == TELNET_EV_DATA)
				k->keys.append(ev->data.buffer, ev->data.size);
			else if (ev->type == TELNET_EV_IAC && ev->iac.cmd == TELNET_IP &&
			         !k->binary)
				k->keys += '\x03';
		}
	};
	static const telnet_telopt_t none[] = {{-1, 0, 0}};
	Keys k{"", binary};
	telnet_t *t = telnet_init(none, Keys::on_event, TELNET_FLAG_PROXY, &k);
	for (const auto &r : reads)
		telnet_recv(t, r.data(), r.size());
	telnet_free(t);
	return k.keys;
}

// The filter's keys where libtelnet sees Interrupt Process: each IP that
// libtelnet reports is one Ctrl-C in the same place outside BINARY, and
// nothing inside it; IAC IAC 244 and IP's byte in a subnegotiation's body
// are no IP to either.
TEST(TelnetAgainstLibtelnet, InterruptProcessWhereLibtelnetSeesIt)
{
	const std::string binary_on = cmd(WILL, BINARY);
	struct Case {
		std::string in;
		bool binary;
	} cases[] = {
	    {"\xff\xf4"s, false},
	    {"ab\xff\xf4"
	     "cd\xff\xf4"s,
	     false},
	    {"x\xff\xf4\xff\xf1\xff\xf4\xff\xf5\xff\xf3y"s, false},
	    {"a\xff\xff\xf4\xff\xff\xff\xf4"
	     "b"s,
	     false},
	    {"\xff\xfa\x18\x00\xf4\xff\xff\xf4\xff\xf0z\xff\xf4"s, false},
	    {"\xff\xfa\x18\x00"
	     "A\xff\xf4"
	     "b"s,
	     false},
	    {cmd(WILL, TTYPE) + "\xff\xf4" + NAWS_80x24 + "\xff\xf4"s, false},
	    {binary_on + "a\xff\xf4"
	                 "b\xff\xff\xf4\xff\xf4"s,
	     true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(show(c.in));
		for (const auto &cut : cuts(c.in)) {
			SCOPED_TRACE(cut.first);
			Ours o;
			for (const auto &r : cut.second)
				o.read(r);
			EXPECT_EQ(show(o.data), show(libtelnet_keys(cut.second, c.binary)));
			EXPECT_EQ(telnet_filter_binary_in(&o.filter), c.binary);
		}
	}
}

TEST(TelnetAgainstLibtelnet, EncodesAsTelnetSend)
{
	std::vector<std::string> cases = {"",     "plain",          "\xff",  "\r",        "\r\n",
	                                  "\n\r", "\r\r\n\r\xff\r", "\r\0"s, "\xff\xff\r"};
	std::mt19937 rng(7);
	for (int i = 0; i < 300; i++)
		cases.push_back(random_bytes(&rng, 200));
	for (const auto &in : cases) {
		SCOPED_TRACE(show(in.substr(0, 60)));
		for (bool binary : {false, true}) {
			TelnetFilter f;
			telnet_filter_start(&f);
			if (binary) {
				unsigned char d[3], w[telnet_reply_room(3)];
				size_t dn, wn;
				telnet_filter_decode(&f, "\xff\xfd\x00", 3, d, &dn, w, &wn);
				ASSERT_TRUE(telnet_filter_binary_out(&f));
			}
			std::vector<unsigned char> wire(2 * in.size() + 1);
			size_t n = telnet_filter_encode(&f, in.data(), in.size(), wire.data());
			ASSERT_LE(n, 2 * in.size());
			EXPECT_EQ(show(std::string((const char *)wire.data(), n)),
			          show(libtelnet_encode(in, binary)));
			EXPECT_EQ(f.lost, 0u);
		}
	}
}
