"""A BBS that hands its doors a loopback passthru socket, as Synchronet does:
the BBS keeps the caller's telnet connection, decodes the caller's telnet
itself and encodes what the door sends, and the door gets a plain loopback
TCP socket by its descriptor in DOOR32.SYS.

usage: passthru.py OUTDIR DROPFILE -- DOOR ARGV...

The rig listens on the loopback and writes its port to OUTDIR/port, takes
one caller, offers and asks for BINARY, ECHO and SUPPRESS-GO-AHEAD as a BBS
does at logon, then opens the passthru connection, puts its door-side
descriptor for "{fd}" in DROPFILE and starts the door with it. From then on:
the caller's bytes reach the door telnet-decoded (IAC IAC is one 0xFF,
commands and subnegotiations are consumed, option requests answered), and
every 0xFF the door sends reaches the caller as IAC IAC. When the door ends,
the caller's connection is closed. Writes OUTDIR/from_door (the bytes the
door sent, as they came), OUTDIR/status (the door's exit status) and, on a
failure, OUTDIR/error (exit status 3).
"""
import os
import selectors
import socket
import subprocess
import sys
import time

LIMIT = 120  # seconds for the whole run

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3
# What the BBS does itself (WILL) and asks the caller to do (DO).
OURS = {BINARY, ECHO, SGA}
THEIRS = {BINARY, SGA}


def fail(out, why):
    with open(os.path.join(out, "error"), "w") as f:
        f.write(why + "\n")
    sys.exit(3)


class Decoder:
    """The caller's telnet, decoded: data bytes out, requests answered."""

    def __init__(self):
        self.state = "data"
        self.command = 0
        self.replies = bytearray()
        self.answered = set()

    def answer(self, command, option):
        if command == DO:
            reply = WILL if option in OURS else WONT
        elif command == DONT:
            reply = WONT
        elif command == WILL:
            reply = DO if option in THEIRS else DONT
        else:
            reply = DONT
        # Each option's state is told once; a confirmation of what the BBS
        # asked for needs no answer.
        if (reply, option) not in self.answered:
            self.answered.add((reply, option))
            self.replies += bytes([IAC, reply, option])

    def feed(self, data):
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self.state = "data"
                elif b in (DO, DONT, WILL, WONT):
                    self.command = b
                    self.state = "option"
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.answer(self.command, b)
                self.state = "data"
            elif self.state == "sb":
                if b == IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if b == SE else "sb"
        return bytes(out)


def main():
    out, dropfile = sys.argv[1], sys.argv[2]
    if sys.argv[3] != "--":
        sys.exit("usage: passthru.py OUTDIR DROPFILE -- DOOR ARGV...")
    argv = sys.argv[4:]
    deadline = time.monotonic() + LIMIT

    lsn = socket.socket()
    lsn.bind(("127.0.0.1", 0))
    lsn.listen(1)
    with open(os.path.join(out, "port.tmp"), "w") as f:
        f.write("%d\n" % lsn.getsockname()[1])
    os.rename(os.path.join(out, "port.tmp"), os.path.join(out, "port"))
    lsn.settimeout(LIMIT)
    caller, _ = lsn.accept()
    caller.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    decoder = Decoder()
    logon = bytearray()
    for option in sorted(OURS):
        logon += bytes([IAC, WILL, option])
        decoder.answered.add((WILL, option))
    for option in sorted(THEIRS):
        logon += bytes([IAC, DO, option])
        decoder.answered.add((DO, option))
    caller.sendall(logon)

    # The passthru: a loopback connection, the door at one end.
    plsn = socket.socket()
    plsn.bind(("127.0.0.1", 0))
    plsn.listen(1)
    door_side = socket.create_connection(plsn.getsockname())
    bbs_side, _ = plsn.accept()
    plsn.close()
    for s in (door_side, bbs_side):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    fd = door_side.fileno()
    with open(dropfile, "rb") as f:
        text = f.read()
    with open(dropfile, "wb") as f:
        f.write(text.replace(b"{fd}", str(fd).encode()))
    door = subprocess.Popen(argv, pass_fds=[fd], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(out, "stderr"), "wb"))
    door_side.close()

    from_door = bytearray()
    to_door = bytearray()
    to_caller = bytearray()
    sel = selectors.DefaultSelector()
    caller.setblocking(False)
    bbs_side.setblocking(False)
    sel.register(caller, selectors.EVENT_READ, "caller")
    sel.register(bbs_side, selectors.EVENT_READ, "door")
    door_open = caller_open = True
    while door_open:
        if time.monotonic() > deadline:
            door.kill()
            fail(out, "the run did not end")
        if decoder.replies:
            to_caller += decoder.replies
            decoder.replies.clear()
        if caller_open:
            sel.modify(caller, selectors.EVENT_READ |
                       (selectors.EVENT_WRITE if to_caller else 0), "caller")
        sel.modify(bbs_side, selectors.EVENT_READ |
                   (selectors.EVENT_WRITE if to_door else 0), "door")
        for key, events in sel.select(timeout=0.1):
            if key.data == "caller":
                if events & selectors.EVENT_READ:
                    try:
                        data = caller.recv(65536)
                    except ConnectionResetError:
                        data = b""
                    if not data:
                        # The caller hung up: so does the passthru.
                        sel.unregister(caller)
                        caller_open = False
                        bbs_side.shutdown(socket.SHUT_WR)
                        to_door.clear()
                        continue
                    to_door += decoder.feed(data)
                if events & selectors.EVENT_WRITE and to_caller:
                    try:
                        del to_caller[:caller.send(to_caller)]
                    except BlockingIOError:
                        pass
            else:
                if events & selectors.EVENT_READ:
                    try:
                        data = bbs_side.recv(65536)
                    except ConnectionResetError:
                        data = b""
                    if not data:
                        door_open = False
                        break
                    from_door += data
                    to_caller += data.replace(b"\xff", b"\xff\xff")
                if events & selectors.EVENT_WRITE and to_door:
                    try:
                        del to_door[:bbs_side.send(to_door)]
                    except BlockingIOError:
                        pass
    status = door.wait(timeout=LIMIT)
    if caller_open:
        caller.setblocking(True)
        caller.sendall(to_caller)
        caller.shutdown(socket.SHUT_WR)
        caller.settimeout(10)
        try:
            while caller.recv(65536):
                pass
        except OSError:
            pass
    caller.close()
    with open(os.path.join(out, "from_door"), "wb") as f:
        f.write(from_door)
    with open(os.path.join(out, "status"), "w") as f:
        f.write("%d\n" % status)


main()
