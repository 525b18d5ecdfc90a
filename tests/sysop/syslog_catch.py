#!/usr/bin/python3
# syslog_catch.py OUT CMD...: runs CMD (its standard input and output are
# this script's) with a /dev of its own that holds only a system-log socket,
# and writes each message that reached the socket to OUT, one a line. Run it
# as root under "unshare --mount", so that the host's /dev is never touched.
import os
import socket
import subprocess
import sys

out, cmd = sys.argv[1], sys.argv[2:]
subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/dev"], check=True)
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
os.chmod("/dev/log", 0o666)
status = subprocess.run(cmd).returncode
log.setblocking(False)
messages = []
while True:
    try:
        messages.append(log.recv(65536).decode("latin-1").rstrip("\n"))
    except BlockingIOError:
        break
with open(out, "w", encoding="latin-1") as f:
    for m in messages:
        f.write(m + "\n")
sys.exit(status)
