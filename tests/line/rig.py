"""A BBS and a caller on a loopback TCP line around one door run.

usage: rig.py OUTDIR MODE STEPS -- DOOR ARGV...

MODE socket: the rig listens, a telnetlib client connects, and the door gets
the accepted socket ("{fd}" in the argv, and in the file named by
ZENTARA_FILL, stands for its number). MODE connect: the door connects to the
rig's port ("{port}" in the argv) and the caller side is a plain socket.
MODE listen: the rig writes its port to OUTDIR/port and waits for any client
(a real telnet program), negotiates ECHO and SUPPRESS-GO-AHEAD as a BBS does,
then starts the door on the connection; STEPS is ignored.

STEPS holds one step a line, bytes written with \\xNN escapes:
  expect TEXT   wait until the caller has seen TEXT
  send BYTES    send data (telnetlib doubles IAC)
  raw BYTES     send bytes exactly as written
  eof | reset   the caller hangs up: a close, or a close with a reset
  term          the BBS sends SIGTERM to the door
Afterwards the rig reads to the end, waits for the door and writes
OUTDIR/data (what the caller saw, after telnet decoding), OUTDIR/wire (the
bytes on the line) and OUTDIR/status (the door's exit status). A failure
writes OUTDIR/error and exits with status 3.
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import telnetlib
import time

LIMIT = 60  # seconds for any one wait


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


class Tap:
    """A socket that keeps what it receives."""

    def __init__(self, sock):
        self.sock = sock
        self.got = bytearray()

    def recv(self, n):
        b = self.sock.recv(n)
        self.got += b
        return b

    def __getattr__(self, name):
        return getattr(self.sock, name)


def write_whole(out, name, text):
    with open(os.path.join(out, name + ".tmp"), "w") as f:
        f.write(text)
    os.rename(os.path.join(out, name + ".tmp"), os.path.join(out, name))


def fail(out, door, why):
    write_whole(out, "error", why + "\n")
    if door and door.poll() is None:
        door.kill()
    sys.exit(3)


def start_door(out, argv, fd=None, port=None):
    def fill(a):
        if fd is not None:
            a = a.replace("{fd}", str(fd))
        if port is not None:
            a = a.replace("{port}", str(port))
        return a

    fill_path = os.environ.get("ZENTARA_FILL")
    if fill_path:
        with open(fill_path, "rb") as f:
            text = f.read().decode("latin-1")
        with open(fill_path, "wb") as f:
            f.write(fill(text).encode("latin-1"))
    return subprocess.Popen(
        [fill(a) for a in argv],
        pass_fds=[fd] if fd is not None else [],
        stdin=subprocess.DEVNULL,
        stdout=open(os.path.join(out, "stdout"), "wb"),
        stderr=open(os.path.join(out, "stderr"), "wb"),
    )


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    s.settimeout(LIMIT)
    return s, s.getsockname()[1]


def finish(out, door, data, wire):
    try:
        code = door.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        fail(out, door, "the door did not end")
    with open(os.path.join(out, "data"), "wb") as f:
        f.write(bytes(data))
    with open(os.path.join(out, "wire"), "wb") as f:
        f.write(bytes(wire))
    # Whole or not at all: a test that sees the file reads it at once.
    write_whole(out, "status", "%d\n" % code)


def bbs_for_telnet_program(out, argv):
    server, port = listen()
    with open(os.path.join(out, "port.tmp"), "w") as f:
        f.write("%d\n" % port)
    os.rename(os.path.join(out, "port.tmp"), os.path.join(out, "port"))
    conn, _ = server.accept()
    conn.settimeout(LIMIT)
    IAC, DO, WILL, ECHO, SGA = 255, 253, 251, 1, 3
    conn.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA]))
    seen = bytearray()
    want = [bytes([IAC, DO, ECHO]), bytes([IAC, DO, SGA])]
    while not all(w in seen for w in want):
        b = conn.recv(1)
        if not b:
            fail(out, None, "the telnet program left during negotiation")
        seen += b
    door = start_door(out, argv, fd=conn.fileno())
    conn.close()
    finish(out, door, b"", b"")


def main():
    out, mode, steps_path = sys.argv[1:4]
    assert sys.argv[4] == "--"
    argv = sys.argv[5:]
    if mode == "listen":
        return bbs_for_telnet_program(out, argv)

    server, port = listen()
    door = None
    if mode == "socket":
        caller = telnetlib.Telnet()
        caller.sock = Tap(socket.create_connection(("127.0.0.1", port), LIMIT))
        # Like a BBS, the rig keeps its copy of the connection while the door
        # runs, and ends the connection itself afterwards.
        bbs_side, _ = server.accept()
        door = start_door(out, argv, fd=bbs_side.fileno())
        line = caller.sock
    else:
        door = start_door(out, argv, port=port)
        try:
            conn, _ = server.accept()
        except socket.timeout:
            fail(out, door, "the door did not connect")
        conn.settimeout(LIMIT)
        caller = None
        bbs_side = None
        line = Tap(conn)
    server.close()

    data = bytearray()

    def read_until(text):
        end = time.monotonic() + LIMIT
        while text not in data:
            if time.monotonic() > end:
                fail(out, door, "never saw %r; saw %r" % (text, bytes(data)))
            try:
                if caller:
                    data.extend(caller.read_very_eager() or caller.read_some())
                else:
                    b = line.recv(4096)
                    if not b:
                        raise EOFError
                    data.extend(b)
            except (EOFError, OSError):
                fail(out, door, "the line ended before %r; saw %r" % (text, bytes(data)))

    open_line = True
    with open(steps_path, encoding="latin-1") as f:
        steps = [l.rstrip("\n") for l in f if l.strip()]
    for step in steps:
        word, _, arg = step.partition(" ")
        if word == "expect":
            read_until(unescape(arg))
        elif word == "send":
            caller.write(unescape(arg)) if caller else line.sendall(unescape(arg))
        elif word == "raw":
            line.sendall(unescape(arg))
        elif word in ("eof", "reset"):
            if word == "reset":
                line.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            line.close()
            open_line = False
        elif word == "term":
            door.send_signal(signal.SIGTERM)
        else:
            fail(out, door, "unknown step " + step)
    if bbs_side:
        try:
            door.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            fail(out, door, "the door did not end")
        bbs_side.setblocking(False)
        try:
            while bbs_side.recv(4096):
                pass
        except OSError:
            pass
        if open_line:
            bbs_side.shutdown(socket.SHUT_WR)
    if open_line:
        line.settimeout(LIMIT)
        try:
            if caller:
                data.extend(caller.read_all())
            else:
                while True:
                    b = line.recv(4096)
                    if not b:
                        break
                    data.extend(b)
        except OSError as e:
            fail(out, door, "reading to the end: %s" % e)
    finish(out, door, data, line.got)


main()
