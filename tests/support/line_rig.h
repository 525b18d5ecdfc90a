// The door on a line that tests/line/rig.py plays the BBS and the caller
// on: the steps the caller follows, written for the rig, and what the rig
// left of the run. A test program that includes this names the rig and the
// Python that runs it with RIG_PY and PYTHON_EXE (POSIX only).
#ifndef TESTS_SUPPORT_LINE_RIG_H
#define TESTS_SUPPORT_LINE_RIG_H

#include "support/bbs.h"
#include "support/harness.h"

#include <cstdio>
#include <string>
#include <vector>

#if !defined(RIG_PY) || !defined(PYTHON_EXE)
#error "a test that runs the line rig defines RIG_PY and PYTHON_EXE"
#endif

namespace rig
{

using bbs::esc;

// The caller's steps: wait for text, send bytes through the telnet layer
// (IAC doubled), or put bytes on the wire as they are.
inline std::string expect(const std::string &text)
{
	return "expect " + esc(text);
}
inline std::string raw(const std::string &bytes)
{
	return "raw " + esc(bytes);
}
inline std::string send(const std::string &bytes)
{
	return "send " + esc(bytes);
}

struct Line {
	int rig_status = -1;
	std::string error, data, wire, err;
	int status = -1;
};

// Runs the door's argv on a line of the given mode, the caller following
// steps; fill names a file in which "{fd}" becomes the socket's number.
inline Line on_line(const bbs::System &s, const std::string &mode,
                    const std::vector<std::string> &steps, const std::vector<std::string> &door,
                    const std::string &fill = "")
{
	std::string out = s.root / ("line-" + mode);
	th::make_dir(out);
	std::string text;
	for (const auto &st : steps)
		text += st + "\n";
	th::write_file(out + "/steps", text);
	std::vector<std::string> argv = {PYTHON_EXE, "-W", "ignore",       RIG_PY,
	                                 out,        mode, out + "/steps", "--"};
	argv.insert(argv.end(), door.begin(), door.end());
	std::vector<std::string> env;
	if (!fill.empty())
		env.push_back("ZENTARA_FILL=" + fill);
	th::Run r = th::run(argv, s.root.path, "", env, 120);
	Line l;
	l.rig_status = r.status;
	auto part = [&](const char *name) {
		std::string p = out + "/" + name;
		return th::exists(p) ? th::read_file(p) : std::string();
	};
	l.error = part("error") + r.err;
	l.data = part("data");
	l.wire = part("wire");
	l.err = part("stderr");
	std::string st = part("status");
	if (!st.empty())
		l.status = std::stoi(st);
	return l;
}

} // namespace rig

#endif
