"""The caller's side of a telnet line, for the transfer tests: connects to
PORT on the loopback with Python's own telnet client (which doubles IAC out
and undoubles it in), answers a request for BINARY and refuses every other
option, starts the caller's protocol program in DIR once the door asks for
it (or hangs up when the door did not ask for BINARY before that), and
relays between the two. After the program ends it presses Enter
at the door's Enter prompt and reads to the end.

Usage: telnet_caller.py PORT DIR TRANSCRIPT KEYS PROGRAM [ARG ...]
Prints "binary <yes|no> program <status>" at the end."""

import os
import selectors
import subprocess
import sys
import time
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import telnetlib

START = b"in your terminal now"
PROMPT = b"Press\x03 ENTER\x07 to continue"
LIMIT_S = 120

port, workdir, transcript_path, keys = sys.argv[1:5]
program = sys.argv[5:]

tn = telnetlib.Telnet()
binary_asked = False
state = {}  # (telnet command, option) last sent, to answer each change once


def negotiate(sock, cmd, opt):
    global binary_asked
    if cmd not in (telnetlib.DO, telnetlib.DONT, telnetlib.WILL, telnetlib.WONT):
        return
    if opt == telnetlib.BINARY and cmd in (telnetlib.DO, telnetlib.WILL):
        binary_asked = True
    ours = opt == telnetlib.BINARY
    reply = {
        telnetlib.DO: telnetlib.WILL if ours else telnetlib.WONT,
        telnetlib.DONT: telnetlib.WONT,
        telnetlib.WILL: telnetlib.DO if ours else telnetlib.DONT,
        telnetlib.WONT: telnetlib.DONT,
    }[cmd]
    side = cmd in (telnetlib.DO, telnetlib.DONT)
    if state.get((side, opt)) != reply:
        state[(side, opt)] = reply
        sock.sendall(telnetlib.IAC + reply + opt)


tn.set_option_negotiation_callback(negotiate)
tn.open("127.0.0.1", int(port), timeout=LIMIT_S)
if keys:
    tn.write(keys.encode("latin-1"))

transcript = bytearray()
proc = None
to_program = bytearray()
to_door = bytearray()
program_status = None
pressed = False
sel = selectors.DefaultSelector()
sel.register(tn.sock, selectors.EVENT_READ, "door")
door_open = True
deadline = time.monotonic() + LIMIT_S

while door_open:
    if time.monotonic() > deadline:
        print("timed out")
        sys.exit(3)
    if proc is None and START in transcript and not binary_asked:
        # ZMODEM cannot pass a telnet line that is not binary.
        break
    if proc is None and START in transcript:
        start = transcript.index(START) + len(START)
        to_program += transcript[start:]
        proc = subprocess.Popen(program, cwd=workdir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(proc.stdin.fileno(), False)
        os.set_blocking(proc.stdout.fileno(), False)
        sel.register(proc.stdout, selectors.EVENT_READ, "program out")
    if proc is not None and program_status is None and proc.poll() is not None:
        program_status = proc.returncode
        mark = len(transcript)
    if program_status is not None and not pressed and PROMPT in transcript[mark:]:
        tn.write(b"\r")
        pressed = True
    if proc is not None and program_status is None and to_program:
        try:
            n = os.write(proc.stdin.fileno(), to_program)
            del to_program[:n]
        except BlockingIOError:
            pass
        except BrokenPipeError:
            to_program.clear()
    if to_door:
        tn.write(bytes(to_door))
        to_door.clear()
    for key, _ in sel.select(timeout=0.05):
        if key.data == "door":
            try:
                data = tn.read_very_eager()
            except EOFError:
                door_open = False
                break
            transcript += data
            if proc is not None and program_status is None:
                to_program += data
        else:
            try:
                data = os.read(proc.stdout.fileno(), 65536)
            except BlockingIOError:
                continue
            if data:
                to_door += data
            else:
                sel.unregister(proc.stdout)

if proc is not None and program_status is None:
    program_status = proc.wait(timeout=LIMIT_S)
with open(transcript_path, "wb") as f:
    f.write(transcript)
print("binary", "yes" if binary_asked else "no", "program", program_status)
