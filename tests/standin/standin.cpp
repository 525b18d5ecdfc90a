// STAND-IN for the outside game package. It is a test and demo fixture, not
// part of the door or the runner. One binary, chosen by the name it is
// started under (tests and the demo put symlinks into the working directory):
//
//   CPLAYER.EXE GAMEDIR LIST, REF.EXE GAMEDIR   succeed (or as told below)
//   HOST.EXE GAMEDIR      writes GAMEDIR/lastturn.hst with a fresh 18-byte
//                         timestamp, a result file player<N>.rst for every
//                         race carrying it at bytes 6 to 23, and consumes
//                         the turn files player<N>.trn of the turn
//   make-turn RST TRN     the "offline client": writes a turn file whose
//                         bytes 6 to 23 hold the result file's timestamp
//   launch [ARGS] ./NAME ARGUMENTS...
//                         a launcher (as wine is one): runs ./NAME (.\NAME
//                         on Windows) with its arguments and ends with its
//                         status; on POSIX a file that starts with "MZ" is
//                         only logged, as if an emulator had run it
//
// Every start appends one line to ./standin.log: the name it was started
// under (the launcher: its argv[0] in full) and each argument, separated by
// tabs. STANDIN_EXIT_CPLAYER, STANDIN_EXIT_REF and STANDIN_EXIT_HOST set an
// exit status (base 0: 0xC0000005 is hex); the value "signal" makes the
// program kill itself with SIGTERM instead (on Windows: end as Ctrl-C ends
// a console program, with STATUS_CONTROL_C_EXIT).
// STANDIN_TIMESTAMP gives HOST.EXE the timestamp to write.
// STANDIN_AWAIT=NAME makes program NAME wait for SIGINT, SIGTERM or SIGHUP:
// it starts a child (in its process group), prints "NAME waits\n" on
// standard output once both catch the signals, and when one comes each
// writes its number to ./NAME.signal (the child to ./NAME.child.signal);
// NAME then exits with status 0. On Windows NAME waits for a console
// control event instead (Ctrl-C, Ctrl-Break, close), without a child, and
// writes the event's number to ./NAME.signal.
//
// standin_posix.cpp and standin_win.cpp hold the launcher and the wait.
#include "standin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// The name without directory, and on Windows without the ".exe" that the
// copy named make-turn needs there.
static std::string base_name(const char *p)
{
	std::string s = p;
	size_t sep = s.find_last_of("/\\");
	if (sep != std::string::npos)
		s = s.substr(sep + 1);
	if (s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0)
		s.resize(s.size() - 4);
	return s;
}

// The launcher's copy on Windows may be found on PATH as "launch.EXE" (the
// extension as PATHEXT spells it).
static bool is_launcher(const std::string &me)
{
	std::string low = me;
	for (char &c : low)
		if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
	return low == "launch" || low == "launch.exe";
}

std::string slurp(const std::string &path, bool *ok)
{
	std::string s;
	FILE *f = fopen(path.c_str(), "rb");
	*ok = f != nullptr;
	if (!f)
		return s;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	fclose(f);
	return s;
}

bool spill(const std::string &path, const std::string &bytes)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		return false;
	bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	return fclose(f) == 0 && ok;
}

static int finish(const char *var)
{
	const char *v = getenv(var);
	if (!v || !*v)
		return 0;
	if (strcmp(v, "signal") == 0)
		end_as_stopped();
	// Base 0: a Windows exception code reads best in hex (0xC0000005).
	return (int)strtoul(v, nullptr, 0);
}

static std::string fresh_timestamp(const std::string &gamedir)
{
	const char *fixed = getenv("STANDIN_TIMESTAMP");
	if (fixed && *fixed) {
		std::string t = fixed;
		t.resize(18, ' ');
		return t;
	}
	bool ok;
	std::string last = slurp(gamedir + "/lastturn.hst", &ok).substr(0, 18);
	time_t now = time(nullptr);
	for (;; now++) {
		char buf[32];
		// One thread: localtime's static result is safe here, on both platforms.
		strftime(buf, sizeof buf, "%m-%d-%Y%H:%M:%S", localtime(&now));
		if (last != buf)
			return buf;
	}
}

static int host(const std::string &gamedir)
{
	std::string ts = fresh_timestamp(gamedir);
	if (!spill(gamedir + "/lastturn.hst", ts))
		return 3;
	for (int k = 1; k <= 11; k++) {
		std::string n = std::to_string(k);
		std::remove((gamedir + "/player" + n + ".trn").c_str());
		if (!spill(gamedir + "/player" + n + ".rst", "RESULT" + ts + "race " + n + "\n"))
			return 3;
	}
	return finish("STANDIN_EXIT_HOST");
}

static int make_turn(const char *rst, const char *trn)
{
	bool ok;
	std::string r = slurp(rst, &ok);
	if (!ok || r.size() < 24) {
		fprintf(stderr, "make-turn: %s is not a result file\n", rst);
		return 2;
	}
	if (!spill(trn, "ORDERS" + r.substr(6, 18) + "end of orders\n"))
		return 2;
	return 0;
}

int main(int argc, char *argv[])
{
	std::string me = base_name(argv[0]);
	if (is_launcher(me))
		me = "launch";
	if (FILE *log = fopen("standin.log", "ab")) {
		// The launcher's own name as it was started, in full.
		fputs(me == "launch" ? argv[0] : me.c_str(), log);
		for (int i = 1; i < argc; i++)
			fprintf(log, "\t%s", argv[i]);
		fputc('\n', log);
		fclose(log);
	}
	const char *await = getenv("STANDIN_AWAIT");
	if (await && me == await)
		return await_signal(me);
	if (me == "launch")
		return launch(argc, argv);
	if (me == "CPLAYER.EXE")
		return finish("STANDIN_EXIT_CPLAYER");
	if (me == "REF.EXE")
		return finish("STANDIN_EXIT_REF");
	if (me == "HOST.EXE")
		return argc > 1 ? host(argv[1]) : 2;
	if (me == "make-turn" && argc == 3)
		return make_turn(argv[1], argv[2]);
	fprintf(stderr, "stand-in game package: unknown program %s\n", me.c_str());
	return 2;
}
