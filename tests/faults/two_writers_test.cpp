// The door and the runner against one game directory at the same time:
// callers join, download and resign while turn passes run. Every file must
// always be whole (tests/nodes checks that no change is lost).
#include "layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>
#include <sys/stat.h>

namespace
{

const std::set<std::string> CALLERS = {"P0", "P1", "P2", "P3", "P4"};
const std::string FREE = "No player yet";

// What is wrong with a player.dat, or "".
std::string slot_file_problem(const std::string &f)
{
	if (f.size() != ft::SLOTS_SIZE)
		return "player.dat is " + std::to_string(f.size()) + " bytes";
	for (int k = 0; k < 11; k++) {
		std::string s = f.substr((size_t)k * ft::SLOT_SIZE, ft::SLOT_SIZE);
		std::string where = "slot " + std::to_string(k + 1) + ": ";
		size_t nul = s.find('\0');
		if (nul >= 36)
			return where + "name without NUL";
		std::string name = s.substr(0, nul);
		if (name != FREE && !CALLERS.count(name))
			return where + "name " + th::show(name);
		// Behind the NUL: zeros, or the rest of "No player yet".
		std::string tail = s.substr(nul + 1, 36 - nul - 1);
		std::string rest = nul + 1 < FREE.size() ? FREE.substr(nul + 1) : "";
		rest.resize(tail.size(), '\0');
		if (tail != rest && tail != std::string(tail.size(), '\0'))
			return where + "bytes behind the name " + th::show(tail);
		unsigned char autoplay = s[36], rst_taken = s[37], trn = s[38];
		int rst_count = (unsigned char)s[43] | (unsigned char)s[44] << 8;
		if (autoplay != 1 || rst_taken > 1 || trn > 1 || rst_count != rst_taken)
			return where + "flags " + th::show(s.substr(36, 9));
		if (name == FREE && rst_taken)
			return where + "a free slot with a result file taken";
		if (s.substr(45) != std::string(500, '\0'))
			return where + "reserved bytes changed";
	}
	return "";
}

std::string quit_file_problem(const std::optional<std::string> &q)
{
	if (!q)
		return "";
	if (q->size() % ft::QUIT_SIZE != 0)
		return "quit.dat is " + std::to_string(q->size()) + " bytes";
	for (size_t i = 0; i < q->size(); i += ft::QUIT_SIZE) {
		std::string r = q->substr(i, ft::QUIT_SIZE);
		std::string name = r.substr(0, r.find('\0'));
		if (!CALLERS.count(name) || r[36] < 1 || r[36] > 11 ||
		    r.substr(37) != std::string(500, '\0') ||
		    r.substr(name.size(), 36 - name.size()) != std::string(36 - name.size(), '\0'))
			return "record " + std::to_string(i / ft::QUIT_SIZE) + " is " +
			       th::show(r.substr(0, 40));
	}
	return "";
}

std::string quote(const std::string &s)
{
	return "'" + s + "'";
}

TEST(TwoWriters, DoorAndRunnerNeverTearTheRecords)
{
	ft::Layout l;
	th::write_file(l.g("game.dat"), th::game_bytes(1, 1, 100));
	th::write_file(l.g("player.dat"), th::slots_bytes({}));
	th::write_file(l.g("lastturn.hst"), ft::stamp()); // the package's first turn
	// Races A to C always have a turn file, so their players stay and can
	// take result files and resign; the others are erased at the next pass.
	// Their result files are there too: only a download that was sent counts.
	for (int k = 1; k <= 3; k++) {
		th::write_file(l.g("player" + std::to_string(k) + ".trn"), ft::turn_bytes());
		th::write_file(l.g("player" + std::to_string(k) + ".rst"), ft::result_bytes(k));
	}
	// The runner works in a directory whose game package does nothing, so
	// no turn file is consumed.
	std::string cwd = l.root.path + "/empty";
	th::make_dir(cwd);
	for (const char *program : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE"}) {
		th::write_file(cwd + "/" + program, "#!/bin/sh\nexit 0\n");
		ASSERT_EQ(chmod((cwd + "/" + program).c_str(), 0755), 0);
	}
	// One round: a download, then a join, a resignation and a turn pass all
	// at once; the keys take the first free race and answer every question.
	auto door = [&](const std::string &user, const std::string &param,
	                const std::string &keys) {
		std::string cmd = "printf " + quote(keys) + " | ";
		for (const auto &a : l.door(user, param))
			cmd += quote(a) + " ";
		return cmd + ">/dev/null 2>&1 || echo \"door " + user + " " + param + " $?\" &\n";
	};
	auto start = std::chrono::steady_clock::now();
	int rounds = 0, max_rounds = 300;
	long quit_size = 0;
	while (rounds < max_rounds) {
		// Each caller joins in one round, downloads in the next and
		// resigns in the one after.
		std::string p = "P" + std::to_string(rounds % 5);
		std::string q = "P" + std::to_string((rounds + 4) % 5);
		std::string r = "P" + std::to_string((rounds + 3) % 5);
		// The download runs first, so that a holder of one of the races
		// A to C is sure to have taken a result file before resigning.
		std::string download = door(q, "d", "y");
		download.replace(download.size() - 2, 2, "\n");
		std::string script = download + door(p, "j", "ABCDEFGHIJK\\r") +
		                     door(r, "r", "y\\r") + quote(th::turnwarden_exe()) + " " +
		                     quote(l.game) + " >/dev/null 2>&1 || echo \"runner $?\" &\n" +
		                     "wait\n";
		th::Run run = th::run({"/bin/sh", "-c", script}, cwd);
		ASSERT_EQ(run.status, 0) << run.err;
		// A program that ended with a signal or a bad status names itself.
		ASSERT_EQ(run.out, "") << "round " << rounds;
		std::string bad = slot_file_problem(th::read_file(l.g("player.dat")));
		ASSERT_EQ(bad, "") << "round " << rounds;
		auto quit = ft::maybe_read(l.g("quit.dat"));
		ASSERT_EQ(quit_file_problem(quit), "") << "round " << rounds;
		ASSERT_GE((long)quit.value_or("").size(), quit_size) << "quit.dat shrank";
		quit_size = (long)quit.value_or("").size();
		ASSERT_EQ(th::read_file(l.g("game.dat")), th::game_bytes(1, 1, 100));
		ASSERT_EQ(ft::temp_files(l.game), std::vector<std::string>{}) << "round " << rounds;
		rounds++;
		if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
			break;
	}
	std::cout << "[ faults ] two writers: " << rounds << " rounds, quit.dat "
	          << quit_size / (long)ft::QUIT_SIZE << " records\n";
	RecordProperty("rounds", rounds);
	// The loop did real work: resignations after downloads left records.
	EXPECT_GT(quit_size, 0);
}

} // namespace
