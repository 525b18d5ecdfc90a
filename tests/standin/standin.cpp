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
//                         a launcher (as wine is one): runs ./NAME with its
//                         arguments; a file that starts with "MZ" is only
//                         logged, as if an emulator had run it
//
// Every start appends one line to ./standin.log: the name it was started
// under (the launcher: its argv[0] in full) and each argument, separated by
// tabs. STANDIN_EXIT_CPLAYER, STANDIN_EXIT_REF and STANDIN_EXIT_HOST set an
// exit status; the value "signal" makes the program kill itself with
// SIGTERM instead.
// STANDIN_TIMESTAMP gives HOST.EXE the timestamp to write.
// STANDIN_AWAIT=NAME makes program NAME wait for SIGINT, SIGTERM or SIGHUP:
// it starts a child (in its process group), prints "NAME waits\n" on
// standard output once both catch the signals, and when one comes each
// writes its number to ./NAME.signal (the child to ./NAME.child.signal);
// NAME then exits with status 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

static std::string slurp(const std::string &path, bool *ok)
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

static bool spill(const std::string &path, const std::string &bytes)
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
		raise(SIGTERM);
	return atoi(v);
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

static volatile sig_atomic_t got_signal;

static void note_signal(int sig)
{
	got_signal = sig;
}

static void record_signal(const std::string &file)
{
	spill(file, std::to_string((int)got_signal) + "\n");
}

// Waits for a stop signal in this program and in a child of the same
// process group, and records what each got.
static int await_signal(const std::string &me)
{
	sigset_t stops, old;
	sigemptyset(&stops);
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		sigaddset(&stops, sig);
		signal(sig, note_signal);
	}
	sigprocmask(SIG_BLOCK, &stops, &old);
	pid_t child = fork();
	if (child < 0)
		return 4;
	if (child == 0) {
		while (!got_signal)
			sigsuspend(&old);
		record_signal(me + ".child.signal");
		_exit(0);
	}
	printf("%s waits\n", me.c_str());
	fflush(stdout);
	while (!got_signal)
		sigsuspend(&old);
	int status;
	waitpid(child, &status, 0);
	record_signal(me + ".signal");
	return 0;
}

// The launcher: logs like every start, then runs the program it names.
static int launch(int argc, char *argv[])
{
	int at = 1;
	while (at < argc && strncmp(argv[at], "./", 2) != 0)
		at++;
	if (at == argc) {
		fprintf(stderr, "launch: no ./NAME given\n");
		return 2;
	}
	bool ok;
	if (slurp(argv[at], &ok).compare(0, 2, "MZ") == 0)
		return 0;
	execv(argv[at], argv + at);
	perror("launch");
	return 126;
}

int main(int argc, char *argv[])
{
	std::string me = base_name(argv[0]);
	if (FILE *log = fopen("standin.log", "a")) {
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
