// The Windows part of the test harness: temporary directories and running
// the real programs with CreateProcess, their standard streams on pipes.
#include "harness.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <windows.h>

namespace th
{

// The process id keeps concurrent test programs apart and the counter keeps directories within one
// program apart.
TempDir::TempDir()
{
	char base[MAX_PATH + 1];
	DWORD n = GetTempPathA(sizeof base, base);
	// A result above MAX_PATH is the size that would have been needed, not the length of a path
	// written.
	if (n == 0 || n > MAX_PATH)
		throw std::runtime_error("no temporary directory");
	static unsigned counter;
	for (int i = 0; i < 1000; i++) {
		char name[MAX_PATH + 64];
		snprintf(name, sizeof name, "%szentara-test-%lu-%u", base, GetCurrentProcessId(),
		         ++counter);
		if (CreateDirectoryA(name, nullptr)) {
			path = name;
			// Forward slashes match the "/" that the harness itself puts between a directory and a
			// name.
			for (char &c : path)
				if (c == '\\')
					c = '/';
			return;
		}
		// Only a taken name, perhaps left by an earlier process with the same id, is worth another
		// number; other errors would repeat.
		if (GetLastError() != ERROR_ALREADY_EXISTS)
			break;
	}
	throw std::runtime_error("cannot make a temporary directory");
}

// Empties the directory depth first, because RemoveDirectoryA takes only an empty one. Failures
// are ignored, so what cannot be deleted stays.
static void remove_tree(const std::string &dir)
{
	WIN32_FIND_DATAA e;
	HANDLE h = FindFirstFileA((dir + "/*").c_str(), &e);
	if (h != INVALID_HANDLE_VALUE) {
		do {
			std::string name = e.cFileName;
			if (name == "." || name == "..")
				continue;
			std::string p = dir + "/" + name;
			// DeleteFileA refuses a read-only file, so the attribute is cleared first.
			SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
			if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
				remove_tree(p);
			else
				DeleteFileA(p.c_str());
		} while (FindNextFileA(h, &e));
		// An open search handle keeps the directory in use, so it is closed before the removal.
		FindClose(h);
	}
	RemoveDirectoryA(dir.c_str());
}

TempDir::~TempDir()
{
	remove_tree(path);
}

bool exists(const std::string &path)
{
	return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void make_dir(const std::string &path)
{
	if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
		throw std::runtime_error("cannot make " + path);
}

// Windows has no symbolic links for everyone: the stand-in is copied under
// each name (make-turn with the .exe that Windows needs).
void place_standin(const std::string &path)
{
	// FALSE lets the copy replace an existing file, as the POSIX part does by unlinking first.
	if (!CopyFileA(standin_exe().c_str(), path.c_str(), FALSE))
		throw std::runtime_error("cannot copy the stand-in to " + path);
}

void install_standin(const std::string &dir)
{
	for (const char *name : {"CPLAYER.EXE", "REF.EXE", "HOST.EXE", "make-turn.exe"})
		place_standin(dir + "/" + name);
}

bool is_dir(const std::string &path)
{
	DWORD a = GetFileAttributesA(path.c_str());
	// INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
	// pass as a directory.
	return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool remove_file(const std::string &path)
{
	return DeleteFileA(path.c_str()) != 0;
}

// The full name with backslashes, as GetCurrentDirectory gives it.
std::string real_path(const std::string &p)
{
	char buf[MAX_PATH * 4];
	DWORD n = GetFullPathNameA(p.c_str(), sizeof buf, buf, nullptr);
	// A result as large as the buffer or larger means the name did not fit. The call does not
	// check that the file exists.
	if (n == 0 || n >= sizeof buf)
		return p;
	return buf;
}

char separator()
{
	return '\\';
}

bool posix()
{
	return false;
}

// Keys have the same form as on POSIX, but entries carry no mode. A file that cannot be read makes
// read_file throw.
static void add_to_tree(Tree *t, const std::string &top, const std::string &rel)
{
	WIN32_FIND_DATAA e;
	HANDLE h = FindFirstFileA((top + rel + "/*").c_str(), &e);
	if (h == INVALID_HANDLE_VALUE)
		return;
	do {
		std::string name = e.cFileName;
		if (name == "." || name == "..")
			continue;
		std::string r = rel + "/" + name;
		if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
			(*t)[r] = "directory";
			add_to_tree(t, top, r);
		} else {
			(*t)[r] = "file " + show(read_file(top + r));
		}
	} while (FindNextFileA(h, &e));
	FindClose(h);
}

Tree tree(const std::string &top)
{
	Tree t;
	add_to_tree(&t, top, "");
	return t;
}

// The test's own arguments are quoted by the C runtime's rules; tests that
// check those rules hand their arguments to the runner instead.
static std::string quote(const std::string &a)
{
	// An empty argument needs its quotes, or it would vanish from the command line.
	if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos)
		return a;
	std::string q = "\"";
	size_t slashes = 0;
	for (char c : a) {
		if (c == '\\') {
			slashes++;
			continue;
		}
		// Backslashes are special only before a quote: there each is doubled and one more escapes
		// the quote, so one backslash and a quote become three backslashes and a quote. Before
		// other characters they are written as counted.
		q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
		slashes = 0;
		q += c;
	}
	// Trailing backslashes stand before the closing quote and are doubled, or the last would
	// escape it.
	q.append(slashes * 2, '\\');
	return q + "\"";
}

// Runs on a thread of its own. ReadFile fails once every write end of the pipe is closed, which
// ends the loop.
static void drain(HANDLE from, std::string *into)
{
	char buf[65536];
	DWORD n;
	while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0)
		into->append(buf, n);
}

// Starts the child, serves its three pipes with a thread each, and waits for the process on the
// calling thread. The returned Run is complete only after the joins.
Run run(const std::vector<std::string> &argv, const std::string &cwd, const std::string &input,
        const std::vector<std::string> &env, int timeout_s)
{
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
	if (!CreatePipe(&in_r, &in_w, &inherit, 0) || !CreatePipe(&out_r, &out_w, &inherit, 0) ||
	    !CreatePipe(&err_r, &err_w, &inherit, 0))
		throw std::runtime_error("pipe failed");
	// The child must not inherit the test's ends: with a copy of in_w it would never see its stdin
	// end.
	for (HANDLE h : {in_w, out_r, err_r})
		SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

	std::string command;
	for (const auto &a : argv)
		command += (command.empty() ? "" : " ") + quote(a);
	std::vector<char> line(command.begin(), command.end());
	line.push_back('\0');

	// The environment block: the test's own, then the additions.
	std::vector<char> block;
	// Without additions the block stays empty and a null pointer is passed, which gives the child
	// the test's own environment.
	if (!env.empty()) {
		char *own = GetEnvironmentStringsA();
		// The block is a run of NUL-terminated strings closed by an empty one. Each is copied with
		// its NUL; the closing NUL is added after the additions.
		for (const char *p = own; *p; p += strlen(p) + 1)
			block.insert(block.end(), p, p + strlen(p) + 1);
		FreeEnvironmentStringsA(own);
		for (const auto &e : env)
			block.insert(block.end(), e.c_str(), e.c_str() + e.size() + 1);
		block.push_back('\0');
	}

	STARTUPINFOA start;
	memset(&start, 0, sizeof start);
	start.cb = sizeof start;
	start.dwFlags = STARTF_USESTDHANDLES;
	start.hStdInput = in_r;
	start.hStdOutput = out_w;
	start.hStdError = err_w;
	PROCESS_INFORMATION child;
	std::string program = argv[0];
	for (char &c : program)
		if (c == '/')
			c = '\\';
	// TRUE lets the child inherit the handles named in start. Since the program is named
	// separately, no search path is used.
	BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
	                              block.empty() ? nullptr : block.data(),
	                              cwd.empty() ? nullptr : cwd.c_str(), &start, &child);
	// The child has its own copies by now. Keeping out_w or err_w open here would leave the
	// readers waiting for ever.
	CloseHandle(in_r);
	CloseHandle(out_w);
	CloseHandle(err_w);
	Run r;
	if (!started) {
		CloseHandle(in_w);
		CloseHandle(out_r);
		CloseHandle(err_r);
		// The same status as a failed exec on POSIX.
		r.status = 127;
		return r;
	}
	CloseHandle(child.hThread);
	// These reads and writes block, so each pipe has a thread; otherwise a full pipe could stop
	// the child while the test waits on another.
	std::thread out_reader(drain, out_r, &r.out);
	std::thread err_reader(drain, err_r, &r.err);
	std::thread writer([&] {
		DWORD n;
		size_t sent = 0;
		// WriteFile fails when the child no longer reads, and the rest of the input is dropped.
		// Closing in_w afterwards marks the end of input, at once if input is empty.
		while (sent < input.size() && WriteFile(in_w, input.data() + sent,
		                                        (DWORD)(input.size() - sent), &n, nullptr))
			sent += n;
		CloseHandle(in_w);
	});
	if (WaitForSingleObject(child.hProcess, (DWORD)timeout_s * 1000) != WAIT_OBJECT_0)
		TerminateProcess(child.hProcess, 137);
	// TerminateProcess returns before the process is gone, so this wait makes the exit code final.
	WaitForSingleObject(child.hProcess, INFINITE);
	// The threads write into r and use input, so they must finish before r is returned and the
	// read handles are closed.
	writer.join();
	out_reader.join();
	err_reader.join();
	CloseHandle(out_r);
	CloseHandle(err_r);
	DWORD code = 0;
	GetExitCodeProcess(child.hProcess, &code);
	CloseHandle(child.hProcess);
	r.status = (int)code;
	return r;
}

} // namespace th
