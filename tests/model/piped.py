"""A run of the program on the harness's pipes, its input fed in pieces, under a time limit.

Each piece is written once the program has read all of the one before (the pipe is empty
again), so a read of the program never takes bytes of two pieces: what it reads, and in how many
reads, is the same from run to run.
"""
import fcntl
import os
import select
import struct
import termios
import threading
import time

import objects2d_harness as harness


class Outcome:
    def __init__(self):
        self.status = None  # None when the time limit ended the run
        self.out = bytearray()
        self.err = bytearray()
        self.held = None  # (still running, output so far) once the held input was waited on


def _collect(fd, into, ended):
    """Reads until the end of the stream, or until it has been empty a while after `ended`: a
    process that the program started (Wine's services) may hold the pipe open for seconds."""
    while True:
        # Seen before the wait, the end means that all the program wrote is in the pipe by now.
        last = ended.is_set()
        if not select.select([fd], [], [], 0.05)[0]:
            if last:
                return
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            return
        into += chunk


def _unread(fd):
    count = fcntl.ioctl(fd, termios.FIONREAD, struct.pack("i", 0))
    return struct.unpack("i", count)[0]


def run(program, env, pieces, end_input=True, hold=None, written=0, limit=10.0):
    """Runs `program` with `env` added to the environment, writing `pieces` to its standard
    input one after another.

    Then its input ends (`end_input`), or stays open: until the program has written `written`
    bytes on standard output and `hold` seconds more, after which the outcome's `held` tells
    whether the program still runs and what it has written by then, and the input ends; or,
    without `hold`, until the program ends.
    """
    outcome = Outcome()
    deadline = time.monotonic() + limit
    ended = threading.Event()
    with harness.start(program, env=env) as child:
        readers = [threading.Thread(target=_collect, args=(child.stdout, outcome.out, ended)),
                   threading.Thread(target=_collect, args=(child.stderr, outcome.err, ended))]
        for reader in readers:
            reader.start()
        try:
            for piece in pieces:
                child.write(piece)
                while _unread(child.stdin) and child.running() and time.monotonic() < deadline:
                    time.sleep(0.0005)
            if not end_input and hold is not None:
                while len(outcome.out) < written and child.running() and \
                        time.monotonic() < deadline:
                    time.sleep(0.001)
                time.sleep(hold)
                outcome.held = (child.running(), bytes(outcome.out))
        except BrokenPipeError:  # the program has ended without reading everything
            if not end_input and hold is not None:
                outcome.held = (False, bytes(outcome.out))
        if end_input or hold is not None:
            child.close_stdin()
        try:
            outcome.status = child.wait(max(deadline - time.monotonic(), 0.01))
        except AssertionError:
            pass  # killed at the limit
        ended.set()
        for reader in readers:
            reader.join()
    outcome.out, outcome.err = bytes(outcome.out), bytes(outcome.err)
    return outcome
