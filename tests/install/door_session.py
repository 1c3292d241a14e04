#!/usr/bin/env python3
"""One session of the example door over a socket pair: DOOR BOARD.

The door runs in the sample board's node folder with the caller's end of a
socket pair as its standard input and output (DOS_COM1=stdio, as a Linux
BBS package runs a native door). The caller waits for the greeting and the
prompt, presses Enter and waits for the door to hand the line back. The
session passes when the door greets the caller on the board's name, ends
with status 0 and leaves its line in the caller log.
"""
import os
import socket
import subprocess
import sys
import time

TIMEOUT = 30


def main():
    door, board = sys.argv[1], sys.argv[2]
    node = os.path.join(board, "qvx", "main")
    caller, line = socket.socketpair()
    env = dict(os.environ, DOS_DRIVE_C=board, DOS_COM1="stdio", DOS_CONSOLE="none")
    child = subprocess.Popen([door], cwd=node, env=env, stdin=line, stdout=line, stderr=subprocess.PIPE)
    line.close()
    caller.settimeout(1)
    seen = b""
    answered = False
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            data = caller.recv(4096)
        except socket.timeout:
            if child.poll() is not None:
                break
            continue
        if not data:
            break
        seen += data
        if not answered and b"Press Enter" in seen:
            caller.sendall(b"\r")
            answered = True
    caller.close()
    try:
        status = child.wait(timeout=max(1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        child.kill()
        status = "killed after %d s" % TIMEOUT
    err = child.stderr.read().decode(errors="replace")
    text = seen.decode("cp437")
    log = open(os.path.join(node, "caller"), "rb").read().decode("cp437")
    problems = []
    if status != 0:
        problems.append("status %s" % status)
    if "This is The Sample Board." not in text:
        problems.append("no greeting on the board's name")
    if not answered:
        problems.append("no prompt")
    if "Ran the hello door" not in log:
        problems.append("no line in the caller log")
    if problems:
        print("door session: " + ", ".join(problems), file=sys.stderr)
        print("caller saw: %r" % text, file=sys.stderr)
        print("door's standard error: %s" % err, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
