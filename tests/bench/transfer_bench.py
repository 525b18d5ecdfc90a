"""What the door's relay costs a file transfer: a 1 MiB download and upload
through zentara against sz piped straight to rz over the same kind of link
(a socket pair on standard input and output, a loopback TCP socket, and a
loopback TCP socket with telnet on). On the telnet line the caller's
program is behind a telnet layer of this script's own (it doubles IAC out,
undoubles it in and agrees to BINARY); the bare pair has that same layer
at both ends of its TCP socket, so that both figures pay for IAC handling
on both ends and two relays in between.
Each figure is the best of ROUNDS runs, from the start of the door (or of
the bare pair) to the end of the caller's program; the door's own start-up
is in its figure. Not a test: it prints figures.

Usage: transfer_bench.py ZENTARA [ROUNDS] [MIB]"""

import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import time

zentara = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
STAMP = b"12-01-202613:45:07"
SIZE = (int(sys.argv[3]) if len(sys.argv) > 3 else 1) << 20

root = tempfile.mkdtemp(prefix="zentara-bench-")
sysdir, game, up, caller, sink = (os.path.join(root, d)
                                  for d in ("sys", "game", "up", "caller", "sink"))
for d in (sysdir, os.path.join(sysdir, "pex"), game, up, caller, sink):
    os.makedirs(d, exist_ok=True)
with open(os.path.join(sysdir, "pex", "planets.ini"), "w") as f:
    f.write("GamePath=%s\nDefaultMinPlayers=2\nDefaultMaxLostTurns=3\n" % game)
config = bytearray(b"\xa5" * 2000)
config[300:300 + len(up) + 1] = up.encode() + b"\0"
with open(os.path.join(sysdir, "config.pro"), "wb") as f:
    f.write(config)
payload = os.urandom(SIZE)
with open(os.path.join(game, "player1.rst"), "wb") as f:
    f.write(payload)
with open(os.path.join(game, "lastturn.hst"), "wb") as f:
    f.write(STAMP)
turn = b"ORDERS" + STAMP + payload[: SIZE - 24]

door_base = [zentara, "--colour", "raw", "--system-dir", sysdir, "--user", "Bob",
             "--transfer", "protocol"]
# Bob joins (race A) and takes his first download once, so later runs ask nothing.
subprocess.run(door_base + ["--transfer", "local", "--transfer-dir", caller, "j"],
               input=b"A\r", stdout=subprocess.DEVNULL, check=True)
subprocess.run(door_base + ["--transfer", "local", "--transfer-dir", caller, "d"],
               input=b"y", stdout=subprocess.DEVNULL, check=True)

with open(os.path.join(game, "player.dat"), "rb") as f:
    roster = f.read()  # Bob in race A, no turn file yet

RZ = ["rz", "--binary", "--quiet", "--overwrite"]
SZ = ["sz", "--binary", "--quiet", "--overwrite"]


def link(kind):
    """Two connected ends and what the door's side needs on its command line."""
    if kind == "stdio":
        a, b = socket.socketpair()
        return a, b
    lsn = socket.socket()
    lsn.bind(("127.0.0.1", 0))
    lsn.listen(1)
    b = socket.create_connection(lsn.getsockname())
    a, _ = lsn.accept()
    lsn.close()
    # As a BBS's telnet server does for its callers' connections: no Nagle
    # delay, or each small ZMODEM header may wait for a delayed ACK.
    for s in (a, b):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return a, b


IAC, DONT, DO, WONT, WILL, SB, SE, BINARY = 255, 254, 253, 252, 251, 250, 240, 0


class Telnet:
    """A plain telnet layer: data in and out, IAC doubled and undoubled,
    BINARY agreed to each way, every other option refused."""

    def __init__(self, sock):
        self.sock = sock
        self.state = 0  # 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB
        self.cmd = 0
        self.answered = {}

    def encode(self, data):
        return data.replace(b"\xff", b"\xff\xff")

    def decode(self, raw):
        out = bytearray()
        i, n = 0, len(raw)
        while i < n:
            if self.state == 0:
                j = raw.find(b"\xff", i)
                if j < 0:
                    out += raw[i:]
                    break
                out += raw[i:j]
                i, self.state = j + 1, 1
                continue
            c = raw[i]
            i += 1
            if self.state == 1:
                if c == IAC:
                    out.append(IAC)
                    self.state = 0
                elif c in (DO, DONT, WILL, WONT):
                    self.cmd, self.state = c, 2
                else:
                    self.state = 3 if c == SB else 0
            elif self.state == 2:
                self.state = 0
                ours = c == BINARY
                reply = {DO: WILL if ours else WONT, DONT: WONT,
                         WILL: DO if ours else DONT, WONT: DONT}[self.cmd]
                side = self.cmd in (DO, DONT)
                if self.answered.get((side, c)) != reply:
                    self.answered[(side, c)] = reply
                    self.sock.sendall(bytes([IAC, reply, c]))
            elif self.state == 3:
                self.state = 4 if c == IAC else 3
            else:
                self.state = 0 if c == SE else 3
        return bytes(out)


def telnet_relay(sock, program, cwd):
    """Runs program with its standard input and output relayed through a
    telnet layer to sock, until the program ends; its status."""
    t = Telnet(sock)
    prog = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            cwd=cwd, stderr=subprocess.DEVNULL)
    pin, pout = prog.stdin.fileno(), prog.stdout.fileno()
    sel = selectors.DefaultSelector()
    sel.register(sock, selectors.EVENT_READ, "line")
    sel.register(pout, selectors.EVENT_READ, "program")
    out_open = True
    while out_open:
        for key, _ in sel.select():
            if key.data == "line":
                raw = sock.recv(65536)
                if not raw:
                    sel.unregister(sock)
                    prog.stdin.close()
                    continue
                data = t.decode(raw)
                try:
                    os.write(pin, data) if data else None
                except BrokenPipeError:
                    pass
            else:
                data = os.read(pout, 65536)
                if not data:
                    out_open = False
                    break
                sock.sendall(t.encode(data))
    return prog.wait()


def door_run(kind, param, program):
    a, b = link(kind)
    extra, fds = [], ()
    if kind in ("socket", "telnet"):
        extra, fds = ["--io", "socket:%d" % a.fileno(), "--telnet",
                      "on" if kind == "telnet" else "off"], (a.fileno(),)
    stdio = a.fileno() if kind == "stdio" else subprocess.DEVNULL
    start = time.perf_counter()
    door = subprocess.Popen(door_base + extra + [param], stdin=stdio, stdout=stdio,
                            pass_fds=fds)
    a.close()
    if kind == "telnet":
        status = telnet_relay(b, program, caller)
    else:
        prog = subprocess.Popen(program, stdin=b.fileno(), stdout=b.fileno(), cwd=caller,
                                stderr=subprocess.DEVNULL)
        status = prog.wait()
    took = time.perf_counter() - start
    try:
        b.sendall(b"\r")  # the upload's Enter prompt
    except OSError:
        pass
    b.close()
    door.wait()
    assert status == 0, "the caller's program failed"
    return took


def bare_telnet_run(sender_dir, sender, receiver):
    a, b = link("telnet")
    import threading
    start = time.perf_counter()
    result = {}
    other = threading.Thread(target=lambda: result.update(s=telnet_relay(a, sender,
                                                                         sender_dir)))
    other.start()
    r = telnet_relay(b, receiver, sink)
    other.join()
    a.close()
    b.close()
    assert result["s"] == 0 and r == 0, "the bare pair failed"
    return time.perf_counter() - start


def bare_run(kind, sender_dir, sender, receiver):
    if kind == "telnet":
        return bare_telnet_run(sender_dir, sender, receiver)
    a, b = link(kind)
    start = time.perf_counter()
    s = subprocess.Popen(sender, stdin=a.fileno(), stdout=a.fileno(), cwd=sender_dir,
                         stderr=subprocess.DEVNULL)
    r = subprocess.Popen(receiver, stdin=b.fileno(), stdout=b.fileno(), cwd=sink,
                         stderr=subprocess.DEVNULL)
    a.close()
    b.close()
    assert s.wait() == 0 and r.wait() == 0, "the bare pair failed"
    return time.perf_counter() - start


def best(run):
    return min(run() for _ in range(rounds))


def fresh_upload():
    with open(os.path.join(game, "player.dat"), "wb") as f:
        f.write(roster)
    for name in os.listdir(game):
        if name.endswith(".trn"):
            os.remove(os.path.join(game, name))
    with open(os.path.join(caller, "player1.trn"), "wb") as f:
        f.write(turn)


print("%d MiB, best of %d runs, seconds (MB/s)" % (SIZE >> 20, rounds))
print("%-8s %-9s %14s %14s %8s" % ("line", "direction", "bare sz|rz", "through door", "cost"))
for kind in ("stdio", "socket", "telnet"):
    rows = [
        ("download",
         lambda: bare_run(kind, game, SZ + ["player1.rst"], RZ),
         lambda: door_run(kind, "d", RZ)),
        ("upload",
         lambda: (fresh_upload(), bare_run(kind, caller, SZ + ["player1.trn"], RZ))[1],
         lambda: (fresh_upload(), door_run(kind, "u", SZ + ["player1.trn"]))[1]),
    ]
    for what, bare, door in rows:
        b, d = best(bare), best(door)
        print("%-8s %-9s %7.3f (%5.1f) %7.3f (%5.1f) %+7.0f%%" %
              (kind, what, b, SIZE / b / 1e6, d, SIZE / d / 1e6, (d / b - 1) * 100))
shutil.rmtree(root)
