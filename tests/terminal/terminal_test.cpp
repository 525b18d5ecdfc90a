// The door in a real terminal. A private tmux server (its own socket in the
// test's temporary directory, a fixed 100x40 window, no user configuration)
// runs the door in a pane; the test types keys with send-keys and reads the
// screen with capture-pane. This is the only place where the host's terminal
// handling (raw mode, no echo, restoring the settings, hang-ups) meets a real
// pseudo-terminal.
#include "support/bbs.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace
{

const char CALLER[] = "Ann Caller";

// Single quotes for sh.
std::string sh_quoted(const std::string &s)
{
	std::string q = "'";
	for (char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line))
		lines.push_back(line);
	while (!lines.empty() && lines.back().empty())
		lines.pop_back();
	return lines;
}

std::string joined(const std::vector<std::string> &lines)
{
	std::string s;
	for (const auto &l : lines)
		s += l + "\n";
	return s;
}

// The foreground colour in effect where `text` first appears on a screen
// captured with its attributes: "default", or the SGR code that set it.
std::string foreground_at(const std::string &coloured, const std::string &text)
{
	std::string fg = "default";
	for (size_t i = 0; i < coloured.size();) {
		if (coloured.compare(i, text.size(), text) == 0)
			return fg;
		if (coloured[i] != '\x1b' || i + 1 >= coloured.size() || coloured[i + 1] != '[') {
			i++;
			continue;
		}
		size_t end = coloured.find_first_not_of("0123456789;", i + 2);
		if (end == std::string::npos)
			break;
		if (coloured[end] == 'm') {
			std::vector<int> codes;
			std::istringstream params(coloured.substr(i + 2, end - i - 2));
			std::string p;
			while (std::getline(params, p, ';'))
				codes.push_back(p.empty() ? 0 : atoi(p.c_str()));
			if (codes.empty())
				codes.push_back(0);
			for (size_t k = 0; k < codes.size(); k++) {
				int c = codes[k];
				if (c == 0 || c == 39)
					fg = "default";
				else if ((c >= 30 && c <= 37) || (c >= 90 && c <= 97))
					fg = std::to_string(c);
				else if (c == 38 || c == 48) {
					if (c == 38)
						fg = "38";
					k += k + 1 < codes.size() && codes[k + 1] == 5 ? 2 : 4;
				}
			}
		}
		i = end + 1;
	}
	return "<not on the screen>";
}

void pause_briefly()
{
	struct timespec ts = {0, 50 * 1000 * 1000};
	nanosleep(&ts, nullptr);
}

// A process that has ended: gone, or a zombie nobody has reaped yet.
bool process_ended(pid_t pid)
{
	if (kill(pid, 0) != 0)
		return errno == ESRCH;
	std::string stat;
	try {
		stat = th::read_file("/proc/" + std::to_string(pid) + "/stat");
	} catch (...) {
		return true;
	}
	size_t paren = stat.rfind(')');
	return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// The child of parent (the door under the pane's shell), or 0.
pid_t child_of(pid_t parent)
{
	pid_t found = 0;
	DIR *d = opendir("/proc");
	if (!d)
		return 0;
	while (struct dirent *e = readdir(d)) {
		char *end;
		long pid = strtol(e->d_name, &end, 10);
		if (*end != '\0' || pid <= 0)
			continue;
		std::string stat;
		try {
			stat = th::read_file(std::string("/proc/") + e->d_name + "/stat");
		} catch (...) {
			continue;
		}
		size_t paren = stat.rfind(')');
		if (paren == std::string::npos)
			continue;
		char state;
		long ppid;
		if (sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &ppid) == 2 &&
		    ppid == parent && state != 'Z')
			found = (pid_t)pid;
	}
	closedir(d);
	return found;
}

class TerminalTest : public ::testing::Test
{
      protected:
	bbs::System site;
	const th::TempDir &dir = site.root;
	const std::string &sys = site.sys, &game = site.game;
	std::string sock = dir / "tmux.sock";
	bool server = false;
	pid_t pane_pid = 0;
	std::string pane_tty;

	void SetUp() override
	{
		if (access(TMUX_EXE, X_OK) != 0)
			GTEST_SKIP() << TMUX_EXE << " is not installed";
		site.defaults(2, 3);
	}

	void TearDown() override
	{
		if (server)
			tmux({"kill-server"});
	}

	th::Run tmux(const std::vector<std::string> &args)
	{
		std::vector<std::string> argv = {TMUX_EXE, "-S", sock, "-f", "/dev/null"};
		argv.insert(argv.end(), args.begin(), args.end());
		return th::run(argv, dir.path, "", {"TERM=xterm"}, 20);
	}

	// The join, with colours as ANSI sequences (the default).
	std::string door_command()
	{
		return sh_quoted(th::zentara_exe()) + " --system-dir " + sh_quoted(sys) +
		       " --user " + sh_quoted(CALLER) + " j";
	}

	// Starts the server with a session that keeps it alive whatever happens to
	// the door's pane, then the session "door" whose pane runs command (by
	// sh -c).
	void start(const std::string &command)
	{
		th::Run keep = tmux(
		    {"new-session", "-d", "-s", "keep", "-x", "100", "-y", "40", "exec sleep 600"});
		ASSERT_EQ(keep.status, 0) << keep.err;
		server = true;
		th::Run r = tmux({"new-session", "-d", "-s", "door", "-x", "100", "-y", "40", "-c",
		                  dir.path, "-P", "-F", "#{pane_pid} #{pane_tty}", command});
		ASSERT_EQ(r.status, 0) << r.err;
		char tty[256];
		long pid;
		ASSERT_EQ(sscanf(r.out.c_str(), "%ld %255s", &pid, tty), 2) << r.out;
		pane_pid = (pid_t)pid;
		pane_tty = tty;
	}

	// A shell in the pane that notes the terminal settings before and after
	// the door's run and stays after it. It survives a C-c of its own.
	void start_in_shell()
	{
		std::string script = "trap ':' INT\n"
		                     "stty -g > before.stty\n" +
		                     door_command() +
		                     "\n"
		                     "echo \"door exit $?\"\n"
		                     "stty -g > after.stty\n"
		                     "echo 'shell: done'\n"
		                     "exec sleep 600\n";
		th::write_file(dir / "pane.sh", script);
		start("exec sh " + sh_quoted(dir / "pane.sh"));
	}

	void send(const std::vector<std::string> &keys)
	{
		std::vector<std::string> args = {"send-keys", "-t", "door:"};
		args.insert(args.end(), keys.begin(), keys.end());
		th::Run r = tmux(args);
		ASSERT_EQ(r.status, 0) << r.err;
	}

	std::string capture(bool escapes = false)
	{
		std::vector<std::string> args = {"capture-pane", "-p", "-t", "door:"};
		if (escapes)
			args.push_back("-e");
		return tmux(args).out;
	}

	std::vector<std::string> screen()
	{
		return lines_of(capture());
	}

	// Polls the screen until its last line is `last` (at most ~10 s).
	std::vector<std::string> wait_last_line(const std::string &last)
	{
		std::vector<std::string> s;
		for (int i = 0; i < 200; i++) {
			s = screen();
			if (!s.empty() && s.back() == last)
				return s;
			pause_briefly();
		}
		ADD_FAILURE() << "the screen did not end with \"" << last << "\"; it shows:\n"
		              << joined(s);
		return s;
	}

	// Polls until the door's process has ended (at most ~10 s).
	bool wait_ended(pid_t pid)
	{
		for (int i = 0; i < 200; i++) {
			if (process_ended(pid))
				return true;
			pause_briefly();
		}
		return false;
	}

	// The door's process below the pane's shell, once it runs.
	pid_t door_pid()
	{
		for (int i = 0; i < 200; i++) {
			if (pid_t p = child_of(pane_pid))
				return p;
			pause_briefly();
		}
		return 0;
	}

	std::string log()
	{
		return th::exists(site.log_path()) ? th::read_file(site.log_path()) : "";
	}

	std::vector<std::string> log_texts()
	{
		return bbs::log_texts(site.log_path());
	}

	// game.dat and player.dat of a game in which slot 3 is taken by someone
	// else; a run that takes no slot leaves them so.
	static std::string taken_slots()
	{
		th::Slot other;
		other.name = "Zed Other";
		other.rst_count = 2;
		return th::slots_bytes({th::Slot{}, th::Slot{}, other});
	}

	void write_records()
	{
		th::write_file(game + "/game.dat", th::game_bytes(2, 0, 3));
		th::write_file(game + "/player.dat", taken_slots());
	}

	void expect_records_unchanged()
	{
		EXPECT_EQ(th::read_file(game + "/game.dat"), th::game_bytes(2, 0, 3));
		std::string got = th::read_file(game + "/player.dat");
		EXPECT_TRUE(got == taken_slots()) << "player.dat changed: " << th::show(got);
	}
};

// The race list of a fresh game as the screen shows it, with the prompt.
std::vector<std::string> fresh_join_screen()
{
	std::vector<std::string> s = {"",
	                              "ZENTARA DOOR ver. " ZENTARA_VERSION,
	                              "A race roster for callers of the game, on this BBS.",
	                              "",
	                              "Creating config file.",
	                              "Creating new game...",
	                              "Races available:",
	                              ""};
	for (int k = 1; k <= 11; k++) {
		char row[128];
		snprintf(row, sizeof row, "[%c] %-27s - No player yet", 'A' + k - 1,
		         th::RACE_NAMES[k]);
		s.push_back(row);
	}
	s.push_back("");
	s.push_back("Choose a race (ABCDEFGHIJK) :"); // capture-pane drops trailing spaces
	return s;
}

// A join typed into a real terminal: single keys without Enter, no echo,
// keys outside the free letters (lower case included) ignored, colours on
// the screen, and the slot taken once the run ends with Enter.
TEST_F(TerminalTest, JoinTakesOneKeyWithoutEchoInColour)
{
	start_in_shell();
	if (HasFatalFailure())
		return;
	std::vector<std::string> prompt = fresh_join_screen();
	EXPECT_EQ(joined(wait_last_line(prompt.back())), joined(prompt));

	// While the door waits, the pane's terminal is in raw mode.
	int fd = open(pane_tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
	ASSERT_GE(fd, 0) << pane_tty << ": " << strerror(errno);
	struct termios during;
	ASSERT_EQ(tcgetattr(fd, &during), 0) << strerror(errno);
	close(fd);
	EXPECT_EQ(during.c_lflag & ECHO, 0u) << "echo is on while the door waits for a key";
	EXPECT_EQ(during.c_lflag & ICANON, 0u) << "line buffering is on while the door waits";

	// Not free letters: another letter, a digit, a space; then the free
	// letter in lower case, which is taken as its capital.
	send({"x", "1", "Space", "b"});
	std::vector<std::string> want = prompt;
	for (const char *l :
	     {"You are now playing as 'The Lizards'.", "", "This game has not started yet.",
	      "Please be sure to upload your TRN before the first run of the HOST "
	      "program,",
	      "otherwise your race will become available to another user.", "", "",
	      "Press ENTER to continue"})
		want.push_back(l);
	std::vector<std::string> shown = wait_last_line(want.back());
	EXPECT_EQ(joined(shown), joined(want));

	// Colours: the screen with its attributes differs from the plain one
	// only by SGR sequences, and the race rows carry coloured letters and
	// names.
	std::string coloured = capture(true);
	EXPECT_NE(coloured.find("\x1b["), std::string::npos) << coloured;
	std::string stripped = std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), "");
	EXPECT_EQ(joined(lines_of(stripped)), joined(shown));
	std::string b_row;
	for (const auto &l : lines_of(coloured))
		if (l.find("The Lizards ") != std::string::npos)
			b_row = l;
	const std::string sgr = "(\x1b\\[[0-9;]*m)";
	EXPECT_TRUE(std::regex_search(b_row, std::regex("\\[" + sgr + "+B" + sgr + "+\\]")))
	    << "the letter B is not set off in colour: " << th::show(b_row);
	EXPECT_TRUE(
	    std::regex_search(b_row, std::regex("\x1b\\[[0-9;]*3[0-7]m" + sgr + "*The Lizards")))
	    << "the race name has no colour of its own: " << th::show(b_row);

	// The prompt's Enter ends the run.
	send({"Enter"});
	want.push_back("door exit 0");
	want.push_back("shell: done");
	EXPECT_EQ(joined(wait_last_line("shell: done")), joined(want));
	EXPECT_EQ(foreground_at(capture(true), "door exit 0"), "default");

	th::Slot caller;
	caller.name = CALLER;
	// take_slot leaves the tail of "No player yet" behind the shorter name.
	caller.name_tail = "et";
	std::string got = th::read_file(game + "/player.dat");
	EXPECT_TRUE(got == th::slots_bytes({th::Slot{}, caller})) << th::show(got.substr(545, 80));
	EXPECT_EQ(th::read_file(game + "/game.dat"), th::game_bytes(2, 0, 3));
	EXPECT_EQ(joined(log_texts()),
	          joined({"========== ZENTARA ver " ZENTARA_VERSION " ==========", "Join Game",
	                  "User is now playing as 'The Lizards'"}));
}

// The terminal as the door found it, however the run ends: `stty -g` in
// the pane before and after the run are equal, and the door's colours do
// not spill into what the shell writes next.
struct Ending {
	const char *name;
	const char *keys; // typed at the race prompt; empty: a signal instead
	int signal;       // sent to the door's process when keys is empty
	int exit_status;  // as the pane's shell reports it
	const char *log;  // the log line that tells the end, or ""
};

void PrintTo(const Ending &e, std::ostream *os)
{
	*os << e.name;
}

class TerminalRestored : public TerminalTest, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(TerminalRestored, LeftAsFound)
{
	const Ending &e = GetParam();
	write_records();
	start_in_shell();
	if (HasFatalFailure())
		return;
	wait_last_line("Choose a race (ABDEFGHIJK) :");
	pid_t door = door_pid();
	ASSERT_NE(door, 0) << "no door process below the pane's shell";

	if (std::string(e.keys) == "C-c") {
		send({"C-c"});
	} else if (*e.keys) {
		send({e.keys});
		wait_last_line("Press ENTER to continue");
		send({"Enter"});
	} else {
		ASSERT_EQ(kill(door, e.signal), 0) << strerror(errno);
	}
	std::vector<std::string> end = wait_last_line("shell: done");
	ASSERT_GE(end.size(), 2u);
	// After a signal the shell's message follows the prompt on its line.
	std::string exit_line = "door exit " + std::to_string(e.exit_status);
	const std::string &last = end[end.size() - 2];
	EXPECT_TRUE(last.size() >= exit_line.size() &&
	            last.compare(last.size() - exit_line.size(), std::string::npos, exit_line) == 0)
	    << joined(end);
	// What the shell writes after the run is in the terminal's own colours,
	// not in the door's last one.
	EXPECT_EQ(foreground_at(capture(true), exit_line), "default")
	    << "the door left its colour set on the terminal";
	EXPECT_TRUE(wait_ended(door));

	std::string before = th::read_file(dir / "before.stty");
	std::string after = th::read_file(dir / "after.stty");
	EXPECT_EQ(after, before);
	// The settings before were a cooked terminal (so the run did change
	// them: the join test sees echo and line buffering off while it waits).
	unsigned long iflag, oflag, cflag, lflag;
	ASSERT_EQ(sscanf(before.c_str(), "%lx:%lx:%lx:%lx", &iflag, &oflag, &cflag, &lflag), 4)
	    << before;
	EXPECT_NE(lflag & ECHO, 0u) << before;
	EXPECT_NE(lflag & ICANON, 0u) << before;

	if (*e.keys && std::string(e.keys) != "C-c")
		return; // a join that went through; the join test checks its files
	expect_records_unchanged();
	std::vector<std::string> want = {"========== ZENTARA ver " ZENTARA_VERSION " ==========",
	                                 "Join Game"};
	if (*e.log)
		want.push_back(e.log);
	EXPECT_EQ(joined(log_texts()), joined(want));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalRestored,
    // SIGTERM, which BBSes send when the caller drops, ends
    // the run as a hang-up does.
    ::testing::Values(Ending{"EnterAfterJoin", "E", 0, 0, ""},
                      // Ctrl-C is a key that ends the run as a hang-up does.
                      Ending{"CtrlC", "C-c", 0, 0,
                             "Caller pressed Ctrl-C: run ended, nothing more saved."},
                      Ending{"Sigterm", "", SIGTERM, 0, "Run ended: the BBS sent SIGTERM."}),
    [](const ::testing::TestParamInfo<Ending> &i) { return std::string(i.param.name); });

// Ctrl-C at the Enter prompt after a join on a terminal: the join was saved
// before it, the run ends with status 0 and the log says why, and the
// terminal is left as it was found.
TEST_F(TerminalTest, CtrlCAtTheEnterPromptEndsTheRun)
{
	start_in_shell();
	if (HasFatalFailure())
		return;
	wait_last_line(fresh_join_screen().back());
	send({"b"});
	wait_last_line("Press ENTER to continue");
	send({"C-c"});
	std::vector<std::string> end = wait_last_line("shell: done");
	ASSERT_GE(end.size(), 2u);
	EXPECT_EQ(end[end.size() - 2], "door exit 0") << joined(end);
	EXPECT_EQ(th::read_file(dir / "after.stty"), th::read_file(dir / "before.stty"));
	EXPECT_EQ(joined(log_texts()),
	          joined({"========== ZENTARA ver " ZENTARA_VERSION " ==========", "Join Game",
	                  "User is now playing as 'The Lizards'",
	                  "Caller pressed Ctrl-C: run ended, nothing more saved."}));
}

// A caller lost while the door waits for the race key: the run ends with a
// log line and takes no slot.
TEST_F(TerminalTest, PaneKilledWhileWaitingEndsTheRun)
{
	write_records();
	start("exec " + door_command());
	if (HasFatalFailure())
		return;
	wait_last_line("Choose a race (ABDEFGHIJK) :");
	th::Run r = tmux({"kill-pane", "-t", "door:"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(wait_ended(pane_pid)) << "the door still runs after its pane was killed";

	std::vector<std::string> texts = log_texts();
	ASSERT_EQ(texts.size(), 3u) << log();
	EXPECT_EQ(texts[0], "========== ZENTARA ver " ZENTARA_VERSION " ==========");
	EXPECT_EQ(texts[1], "Join Game");
	EXPECT_TRUE(texts[2] == "Caller hung up." || texts[2] == "Caller lost: end of input.")
	    << texts[2];
	expect_records_unchanged();
}

// A hang-up signal alone (the pane and its terminal stay): the door ends
// the run as a normal end does, status 0, says why in the log and leaves
// the terminal settings as it found them.
TEST_F(TerminalTest, HangupSignalWhileWaitingEndsTheRun)
{
	write_records();
	start_in_shell();
	if (HasFatalFailure())
		return;
	wait_last_line("Choose a race (ABDEFGHIJK) :");
	pid_t door = door_pid();
	ASSERT_NE(door, 0) << "no door process below the pane's shell";
	ASSERT_EQ(kill(door, SIGHUP), 0) << strerror(errno);

	std::vector<std::string> end = wait_last_line("shell: done");
	ASSERT_GE(end.size(), 2u);
	EXPECT_EQ(end[end.size() - 2], "Choose a race (ABDEFGHIJK) : door exit 0") << joined(end);
	EXPECT_TRUE(wait_ended(door));
	EXPECT_EQ(th::read_file(dir / "after.stty"), th::read_file(dir / "before.stty"));
	EXPECT_EQ(joined(log_texts()),
	          joined({"========== ZENTARA ver " ZENTARA_VERSION " ==========", "Join Game",
	                  "Caller hung up."}));
	expect_records_unchanged();
}

} // namespace
