// A Windows BBS's part in the tests of the door under wine: it takes a
// caller's connection (it connects to the Linux test rig's port), hands the
// socket to a door as a BBS does (inheritable, its handle number on the
// door's command line) and hangs up when the door ends.
//   win_bbs PORT PROGRAM ARG...   each "{handle}" in an ARG is the socket's handle
// Exit status: the door's, or 100 when the rig or the door cannot be had.
// Winsock 2 before windows.h, which would bring the first Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "../../common/command_line_win.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char *argv[])
{
	if (argc < 3) {
		fputs("usage: win_bbs PORT PROGRAM ARG...\n", stderr);
		return 100;
	}
	WSADATA data;
	if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
		return 100;
	// An ordinary socket of a server, as accept gives it: overlapped.
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	struct sockaddr_in to;
	memset(&to, 0, sizeof to);
	to.sin_family = AF_INET;
	to.sin_port = htons((u_short)atoi(argv[1]));
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (s == INVALID_SOCKET || connect(s, (struct sockaddr *)&to, sizeof to) != 0) {
		fprintf(stderr, "win_bbs: cannot reach the rig: %d\n", WSAGetLastError());
		return 100;
	}
	SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
	std::string handle = std::to_string((unsigned long long)s);
	static WinCommandLine command;
	for (int i = 2; i < argc; i++) {
		std::string arg = argv[i];
		for (size_t at; (at = arg.find("{handle}")) != std::string::npos;)
			arg.replace(at, 8, handle);
		if (!append_argument(&command, arg.c_str()))
			return 100;
	}
	STARTUPINFOW si;
	memset(&si, 0, sizeof si);
	si.cb = sizeof si;
	PROCESS_INFORMATION pi;
	if (!CreateProcessW(nullptr, command.text, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
	                    &pi)) {
		fprintf(stderr, "win_bbs: cannot start %s: %lu\n", argv[2], GetLastError());
		return 100;
	}
	WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD code = 100;
	GetExitCodeProcess(pi.hProcess, &code);
	// The BBS hangs up once the door is done.
	shutdown(s, SD_BOTH);
	closesocket(s);
	return (int)code;
}
