// The door's telnet filter on arbitrary client bytes. Input: a flags byte
// (bit 0: the door asks for BINARY on its side first, bit 1: on the
// client's side, bit 2: the client offers BINARY both ways first), a byte
// giving the size of the reads the second filter gets (0 reads one byte at
// a time), then the bytes from the line. Checks after each input:
// - the filter fed it whole and the one fed it in reads give the same
//   data, replies and state, and neither passes the room it is given;
// - the same bytes as the door's data, encoded and decoded again by two
//   filters in the same mode, come back unchanged and with no replies.
#include "door/host/telnet.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Fed {
	TelnetFilter f;
	std::string data, wire;
};

void read(Fed *x, const unsigned char *in, size_t n)
{
	std::vector<unsigned char> d(n + 1), w(telnet_reply_room(n));
	size_t dn = 0, wn = 0;
	telnet_filter_decode(&x->f, in, n, d.data(), &dn, w.data(), &wn);
	fz::check(dn <= n && wn <= w.size(), "a decode passed its room");
	fz::check(x->f.lost == 0, "a decode lost bytes");
	x->data.append((const char *)d.data(), dn);
	x->wire.append((const char *)w.data(), wn);
}

void start(Fed *x, unsigned flags)
{
	telnet_filter_start(&x->f);
	unsigned char w[3];
	if (flags & 1)
		x->wire.append((const char *)w,
		               telnet_filter_ask(&x->f, true, TELNET_BINARY, true, w));
	if (flags & 2)
		x->wire.append((const char *)w,
		               telnet_filter_ask(&x->f, false, TELNET_BINARY, true, w));
	if (flags & 4) {
		static const unsigned char offer[] = {255, 253, 0, 255, 251, 0};
		read(x, offer, sizeof offer);
	}
}

// One filter that sends, one that receives, both in BINARY or both not.
void round_trip(const unsigned char *bytes, size_t n, bool binary)
{
	Fed out, in;
	telnet_filter_start(&out.f);
	telnet_filter_start(&in.f);
	if (binary) {
		static const unsigned char asked_do[] = {255, 253, 0}, offered[] = {255, 251, 0};
		read(&out, asked_do, sizeof asked_do);
		read(&in, offered, sizeof offered);
		fz::check(telnet_filter_binary_out(&out.f) && telnet_filter_binary_in(&in.f),
		          "BINARY not on after an agreed request");
		in.wire.clear();
	}
	std::vector<unsigned char> wire(2 * n + 1);
	size_t w = telnet_filter_encode(&out.f, bytes, n, wire.data());
	fz::check(w <= 2 * n && out.f.lost == 0, "an encode passed its room");
	read(&in, wire.data(), w);
	fz::check(in.data == std::string((const char *)bytes, n), "encoded data did not come back");
	fz::check(in.wire.empty() && !in.f.broken, "encoded data read as commands");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	unsigned flags = data[0];
	size_t step = data[1] ? data[1] : 1;
	const unsigned char *in = data + 2;
	size_t n = size - 2;

	Fed whole, cut;
	start(&whole, flags);
	start(&cut, flags);
	read(&whole, in, n);
	for (size_t at = 0; at < n; at += step)
		read(&cut, in + at, n - at < step ? n - at : step);
	fz::check(whole.data == cut.data, "data differ with the reads cut");
	fz::check(whole.wire == cut.wire, "replies differ with the reads cut");
	fz::check(whole.f.broken == cut.f.broken && whole.f.skip_sb == cut.f.skip_sb &&
	              memcmp(whole.f.us, cut.f.us, sizeof whole.f.us) == 0 &&
	              memcmp(whole.f.him, cut.f.him, sizeof whole.f.him) == 0,
	          "state differs with the reads cut");

	round_trip(in, n, false);
	round_trip(in, n, true);
	return 0;
}
