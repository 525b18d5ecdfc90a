"""The caller's side of a telnet line, for the transfer tests: connects to
PORT on the loopback with Python's own telnet client (which doubles IAC out
and undoubles it in), answers a request for BINARY and refuses every other
option, starts the caller's protocol program in DIR once the door asks for
it (or hangs up when the door did not ask for BINARY before that), and
relays between the two. After the program ends it presses Enter
at the door's Enter prompt and reads to the end.

With --fault KIND DIRECTION BYTES the caller fails once BYTES bytes of the
file's DIRECTION (download: from the door to the program; upload: from the
program to the door) went by: KIND "cancel" kills the program and sends
ZMODEM's abort sequence (ten CAN, ten backspaces; "webcancel" five of each, as
a web terminal's ZMODEM library sends it), "hangup" kills the program
and closes the connection, "silent" kills the program and sends nothing
more (the door's stall limit is to end the transfer) while it still reads
and presses Enter at the prompt; "mute" kills the program and neither reads
nor writes until a file "door.gone" appears beside TRANSCRIPT.

Usage: telnet_caller.py [--fault KIND DIRECTION BYTES] PORT DIR TRANSCRIPT KEYS
                        PROGRAM [ARG ...]
Prints "binary <yes|no> program <status>" at the end."""

import os
import selectors
import socket
import subprocess
import sys
import time
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import telnetlib

START = b"in your terminal now"
# The door's Enter prompt with its colour bytes raw, and as ANSI colours.
PROMPTS = (b"Press\x03 ENTER\x07 to continue", b"Press\x1b[0;1;33m ENTER\x1b[0;37m to continue")
LIMIT_S = 120


class BinaryTelnet(telnetlib.Telnet):
    """telnetlib's client with its own parser of the raw input, less the
    NVT habit of dropping NUL and XON bytes: on a BINARY line they are data
    (a ZMODEM header ends in XON). Outside BINARY it reads CR NUL as CR."""

    door_binary = False  # the door sends in BINARY
    after_cr = False

    def process_rawq(self):
        """Transfer from raw queue to cooked queue.

        Set self.eof when connection is closed.  Don't block unless in
        the midst of an IAC sequence.

        """
        buf = [b'', b'']
        try:
            while self.rawq:
                c = self.rawq_getchar()
                if not self.iacseq:
                    if c != telnetlib.IAC:
                        # NVT: CR NUL is a bare CR, while the door does not
                        # send BINARY.
                        if (not self.sb and c == telnetlib.theNULL and self.after_cr
                                and not self.door_binary):
                            self.after_cr = False
                            continue
                        if not self.sb:
                            self.after_cr = c == b"\r"
                        buf[self.sb] = buf[self.sb] + c
                        continue
                    else:
                        self.iacseq += c
                elif len(self.iacseq) == 1:
                    # 'telnetlib.IAC: telnetlib.IAC CMD [OPTION only for telnetlib.WILL/telnetlib.WONT/telnetlib.DO/telnetlib.DONT]'
                    if c in (telnetlib.DO, telnetlib.DONT, telnetlib.WILL, telnetlib.WONT):
                        self.iacseq += c
                        continue

                    self.iacseq = b''
                    if c == telnetlib.IAC:
                        buf[self.sb] = buf[self.sb] + c
                    else:
                        if c == telnetlib.SB: # telnetlib.SB ... telnetlib.SE start.
                            self.sb = 1
                            self.sbdataq = b''
                        elif c == telnetlib.SE:
                            self.sb = 0
                            self.sbdataq = self.sbdataq + buf[1]
                            buf[1] = b''
                        if self.option_callback:
                            # Callback is supposed to look into
                            # the sbdataq
                            self.option_callback(self.sock, c, telnetlib.NOOPT)
                        else:
                            # We can't offer automatic processing of
                            # suboptions. Alas, we should not get any
                            # unless we did a telnetlib.WILL/telnetlib.DO before.
                            self.msg('IAC %d not recognized' % ord(c))
                elif len(self.iacseq) == 2:
                    cmd = self.iacseq[1:2]
                    self.iacseq = b''
                    opt = c
                    if cmd in (telnetlib.DO, telnetlib.DONT):
                        self.msg('IAC %s %d',
                            cmd == telnetlib.DO and 'telnetlib.DO' or 'telnetlib.DONT', ord(opt))
                        if self.option_callback:
                            self.option_callback(self.sock, cmd, opt)
                        else:
                            self.sock.sendall(telnetlib.IAC + telnetlib.WONT + opt)
                    elif cmd in (telnetlib.WILL, telnetlib.WONT):
                        self.msg('IAC %s %d',
                            cmd == telnetlib.WILL and 'telnetlib.WILL' or 'telnetlib.WONT', ord(opt))
                        if self.option_callback:
                            self.option_callback(self.sock, cmd, opt)
                        else:
                            self.sock.sendall(telnetlib.IAC + telnetlib.DONT + opt)
        except EOFError: # raised by self.rawq_getchar()
            self.iacseq = b'' # Reset on EOF
            self.sb = 0
        self.cookedq = self.cookedq + buf[0]
        self.sbdataq = self.sbdataq + buf[1]


args = sys.argv[1:]
fault = None
if args[:1] == ["--fault"]:
    fault, fault_direction, fault_after = args[1], args[2], int(args[3])
    if fault not in ("cancel", "webcancel", "hangup", "silent", "mute") or fault_direction not in ("download",
                                                                             "upload"):
        sys.exit("telnet_caller.py: no such fault: %s %s" % (fault, fault_direction))
    args = args[4:]
port, workdir, transcript_path, keys = args[:4]
program = args[4:]
counted = 0  # bytes of the file's direction so far
faulted = False
silent = False

tn = BinaryTelnet()
# Answers to the door's option requests, queued in order with the data for
# the main loop, which never blocks on the socket.
replies = bytearray()
binary_asked = False
state = {}  # (telnet command, option) last sent, to answer each change once


def negotiate(sock, cmd, opt):
    global binary_asked
    if cmd not in (telnetlib.DO, telnetlib.DONT, telnetlib.WILL, telnetlib.WONT):
        return
    if opt == telnetlib.BINARY and cmd in (telnetlib.DO, telnetlib.WILL):
        binary_asked = True
    if opt == telnetlib.BINARY and cmd in (telnetlib.WILL, telnetlib.WONT):
        tn.door_binary = cmd == telnetlib.WILL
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
        replies.extend(telnetlib.IAC + reply + opt)


def fault_direction_is(direction):
    return fault is not None and fault_direction == direction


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
# Bytes for the door, IAC doubled already: sent only as far as the socket
# takes them, so the caller never blocks on a door that is writing itself.
wire_out = bytearray()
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
        start = mark = transcript.index(START) + len(START)
        to_program += transcript[start:]
        proc = subprocess.Popen(program, cwd=workdir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(proc.stdin.fileno(), False)
        os.set_blocking(proc.stdout.fileno(), False)
        sel.register(proc.stdout, selectors.EVENT_READ, "program out")
    if (fault and not faulted and proc is not None and program_status is None
            and counted >= fault_after):
        faulted = True
        if fault in ("cancel", "webcancel"):
            # As a terminal cancels: the protocol stops and ZMODEM's abort
            # sequence goes out (lrzsz's own cancel on TERM can hang in its
            # signal handler).
            proc.kill()
            program_status = proc.wait(timeout=LIMIT_S)
            to_program.clear()
            silent = True
            run = 10 if fault == "cancel" else 5
            to_door[:] = b"\x18" * run + b"\x08" * run
        elif fault == "mute":
            proc.kill()
            program_status = proc.wait(timeout=LIMIT_S)
            to_door.clear()
            to_program.clear()
            wire_out.clear()
            silent = True
            gone = os.path.join(os.path.dirname(transcript_path), "door.gone")
            while not os.path.exists(gone):
                if time.monotonic() > deadline:
                    print("timed out")
                    sys.exit(3)
                time.sleep(0.05)
        else:
            proc.kill()
            program_status = proc.wait(timeout=LIMIT_S)
            to_door.clear()
            to_program.clear()
            silent = True
            if fault == "hangup":
                tn.close()
                break
    if proc is not None and program_status is None and proc.poll() is not None:
        program_status = proc.returncode
    if (program_status is not None and not pressed
            and any(p in transcript[mark:] for p in PROMPTS)):
        wire_out += b"\r"
        pressed = True
    if proc is not None and program_status is None and to_program:
        try:
            n = os.write(proc.stdin.fileno(), to_program)
            del to_program[:n]
        except BlockingIOError:
            pass
        except BrokenPipeError:
            to_program.clear()
    if replies:
        wire_out += replies
        replies.clear()
    if to_door:
        wire_out += bytes(to_door).replace(telnetlib.IAC, telnetlib.IAC + telnetlib.IAC)
        to_door.clear()
    sel.modify(tn.sock, selectors.EVENT_READ | (selectors.EVENT_WRITE if wire_out else 0),
               "door")
    for key, events in sel.select(timeout=0.05):
        if key.data != "door":
            try:
                data = os.read(proc.stdout.fileno(), 65536)
            except BlockingIOError:
                continue
            if data:
                if not silent:
                    to_door += data
                if fault_direction_is("upload"):
                    counted += len(data)
            else:
                sel.unregister(proc.stdout)
            continue
        if events & selectors.EVENT_WRITE:
            try:
                del wire_out[:tn.sock.send(wire_out, socket.MSG_DONTWAIT)]
            except BlockingIOError:
                pass
            except OSError:
                wire_out.clear()  # the door is gone; its end is read below
        if events & selectors.EVENT_READ:
            try:
                data = tn.read_very_eager()
            except EOFError:
                door_open = False
                break
            transcript += data
            if proc is not None and program_status is None:
                to_program += data
                if fault_direction_is("download"):
                    counted += len(data)

if proc is not None and program_status is None:
    program_status = proc.wait(timeout=LIMIT_S)
with open(transcript_path, "wb") as f:
    f.write(transcript)
print("binary", "yes" if binary_asked else "no", "program", program_status)
