// A stand-in protocol program for the door's transfers on Windows: it moves
// one file's bytes over the caller's socket, whose handle it is given (as
// Windows protocol programs take it), or over its standard input and
// output (for the relay). Its protocol, line by line:
//   send:    "FILE size\n" and the bytes; then waits for "OK\n" (exit 0)
//            or "CANCEL\n" (exit 1)
//   receive: "READY\n"; then "FILE size\n" and the bytes, written to the
//            file, and "OK\n" (exit 0), or "CANCEL\n" (exit 1, no file)
//   stall:   "READY\n", then it reads nothing and waits for ever
//   handle_proto MODE HANDLE|- FILE
// Winsock 2 before windows.h, which would bring the first Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

SOCKET sock = INVALID_SOCKET;

bool put(const void *data, size_t n)
{
	const char *p = (const char *)data;
	while (n > 0) {
		int w;
		if (sock != INVALID_SOCKET) {
			w = send(sock, p, (int)n, 0);
		} else {
			DWORD done = 0;
			w = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), p, (DWORD)n, &done, nullptr)
			        ? (int)done
			        : -1;
		}
		if (w <= 0)
			return false;
		p += w;
		n -= (size_t)w;
	}
	return true;
}

bool get(char *c)
{
	if (sock != INVALID_SOCKET)
		return recv(sock, c, 1, 0) == 1;
	DWORD got = 0;
	return ReadFile(GetStdHandle(STD_INPUT_HANDLE), c, 1, &got, nullptr) && got == 1;
}

bool get_line(std::string *line)
{
	line->clear();
	char c;
	while (get(&c)) {
		if (c == '\n')
			return true;
		*line += c;
	}
	return false;
}

int fail(const char *why)
{
	fprintf(stderr, "handle_proto: %s\n", why);
	fflush(stderr);
	return 1;
}

} // namespace

int main(int argc, char *argv[])
{
	if (argc != 4)
		return fail("usage: handle_proto send|receive|stall HANDLE|- FILE");
	std::string mode = argv[1];
	if (strcmp(argv[2], "-") != 0) {
		WSADATA data;
		WSAStartup(MAKEWORD(2, 2), &data);
		SOCKET given = (SOCKET)_strtoui64(argv[2], nullptr, 10);
		// Under wine an inherited socket sends only from a copy made here.
		WSAPROTOCOL_INFOW info;
		sock = given;
		if (WSADuplicateSocketW(given, GetCurrentProcessId(), &info) == 0) {
			SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
			                         FROM_PROTOCOL_INFO, &info, 0, WSA_FLAG_OVERLAPPED);
			if (copy != INVALID_SOCKET)
				sock = copy;
		}
		int type = 0, len = sizeof type;
		if (getsockopt(sock, SOL_SOCKET, SO_TYPE, (char *)&type, &len) != 0) {
			DWORD flags = 0;
			fprintf(stderr,
			        "handle_proto: handle %s is no socket: error %d, flags %d/%lu\n",
			        argv[2], WSAGetLastError(),
			        GetHandleInformation((HANDLE)given, &flags), (unsigned long)flags);
			return 1;
		}
	}
	std::string line;
	if (mode == "send") {
		FILE *f = fopen(argv[3], "rb");
		if (!f)
			return fail("cannot open the file");
		std::string bytes;
		char buf[65536];
		size_t n;
		while ((n = fread(buf, 1, sizeof buf, f)) > 0)
			bytes.append(buf, n);
		fclose(f);
		std::string head = "FILE " + std::to_string(bytes.size()) + "\n";
		if (!put(head.data(), head.size()) || !put(bytes.data(), bytes.size()))
			return fail("the line went away");
		if (!get_line(&line))
			return fail("no answer");
		return line == "OK" ? 0 : fail("cancelled by the caller");
	}
	if (!put("READY\n", 6))
		return fail("the line went away");
	if (mode == "stall") {
		Sleep(INFINITE);
		return 1;
	}
	if (mode != "receive")
		return fail("no such mode");
	if (!get_line(&line))
		return fail("no header");
	if (line.compare(0, 5, "FILE ") != 0)
		return fail("cancelled by the caller");
	size_t size = strtoul(line.c_str() + 5, nullptr, 10);
	std::string bytes;
	char c;
	while (bytes.size() < size && get(&c))
		bytes += c;
	if (bytes.size() < size)
		return fail("the file was cut short");
	FILE *f = fopen(argv[3], "wb");
	if (!f || fwrite(bytes.data(), 1, size, f) != size || fclose(f) != 0)
		return fail("cannot write the file");
	return put("OK\n", 3) ? 0 : fail("the line went away");
}
