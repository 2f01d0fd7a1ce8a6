"""A program run on three pipes, its input fed in pieces, under a time limit.

Each piece is written once the program has read all of the one before (the pipe is empty
again), so a read of the program never takes bytes of two pieces: what it reads, and in how many
reads, is the same from run to run.
"""
import fcntl
import os
import select
import struct
import subprocess
import termios
import threading
import time


class Outcome:
    def __init__(self):
        self.status = None  # None when the time limit ended the run
        self.out = bytearray()
        self.err = bytearray()
        self.held = None  # (still running, output so far) once the held input was waited on


def _collect(stream, into, ended):
    """Reads until the end of the stream, or until it has been empty a while after `ended`: a
    process that the program started (Wine's services) may hold the pipe open for seconds."""
    while True:
        # Seen before the wait, the end means that all the program wrote is in the pipe by now.
        last = ended.is_set()
        if not select.select([stream], [], [], 0.05)[0]:
            if last:
                return
            continue
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            return
        into += chunk


def _unread(pipe):
    count = fcntl.ioctl(pipe.fileno(), termios.FIONREAD, struct.pack("i", 0))
    return struct.unpack("i", count)[0]


def run(command, env, pieces, end_input=True, hold=None, written=0, limit=10.0):
    """Runs `command` with `env`, writing `pieces` to its standard input one after another.

    Then its input ends (`end_input`), or stays open: until the program has written `written`
    bytes on standard output and `hold` seconds more, after which the outcome's `held` tells
    whether the program still runs and what it has written by then, and the input ends; or,
    without `hold`, until the program ends.
    """
    outcome = Outcome()
    deadline = time.monotonic() + limit
    child = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    ended = threading.Event()
    readers = [threading.Thread(target=_collect, args=(child.stdout, outcome.out, ended)),
               threading.Thread(target=_collect, args=(child.stderr, outcome.err, ended))]
    for reader in readers:
        reader.start()
    try:
        for piece in pieces:
            os.write(child.stdin.fileno(), piece)
            while _unread(child.stdin) and child.poll() is None and time.monotonic() < deadline:
                time.sleep(0.0005)
        if not end_input and hold is not None:
            while len(outcome.out) < written and child.poll() is None and \
                    time.monotonic() < deadline:
                time.sleep(0.001)
            time.sleep(hold)
            outcome.held = (child.poll() is None, bytes(outcome.out))
    except BrokenPipeError:  # the program has ended without reading everything
        if not end_input and hold is not None:
            outcome.held = (False, bytes(outcome.out))
    if end_input or hold is not None:
        child.stdin.close()
    try:
        outcome.status = child.wait(max(deadline - time.monotonic(), 0.01))
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    if not child.stdin.closed:
        child.stdin.close()
    ended.set()
    for reader in readers:
        reader.join()
    child.stdout.close()
    child.stderr.close()
    outcome.out, outcome.err = bytes(outcome.out), bytes(outcome.err)
    return outcome
