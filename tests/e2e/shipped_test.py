#!/usr/bin/env python3
"""The executables as they ship, taken from the packages that cpack made in PACKAGES (stripped):
the tarball's static objects2d and the .deb's, or the zip's objects2d.exe under Wine. Each
writes the transcript, and, made to fail, reports with its own file name at the failing
statement's address: the instruction just after the call that ends it, in the function that
made it (tests/seam/seam_fault_test.py owns that rule), read from the build's unstripped
executable of the same code.

On Linux every output statement and every pause is made to fail in turn on the unmodified
executable: strace's fault injection refuses one write or read of the run with EIO, standard
output a terminal so that each statement is a write of its own. Under Wine, whose console
cannot be made to refuse a write, each block is refused by a pipe whose reader has left, and
each pause by a connection reset under it.

The unstripped builds are the static one and the .deb's on Linux (the static one alone for
another machine, whose tarball runs under its emulator, strace tracing the emulator's calls,
which are the program's), objects2d.exe for Windows; nm and objdump are the binutils of their
machine.
"""
import concurrent.futures
import glob
import os
import re
import socket
import struct
import tempfile
import unittest

from objects2d_harness import (BLOCK, MADE_BY, RUN, SCRIPT, STATEMENTS, TRANSCRIPT, Case, Image,
                               Terminal, check_case, is_windows, lines_before_pause,
                               read_all, run, start, statement_at, unpack)
from objects2d_harness.build import BUILD

PACKAGES, NM, OBJDUMP = BUILD.shipped, BUILD.nm, BUILD.objdump
# The unstripped builds of the packages' programs.
BUILT = BUILD.shipped_built
WINDOWS = is_windows(BUILT[0])
# Four lines of 100 bytes: each pause needs a read of its own.
INPUT = (b"x" * 99 + b"\n") * 4


class ShippedTest(unittest.TestCase):
    PACKAGE, PATH, BUILT = None, None, None

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        [package] = glob.glob(os.path.join(PACKAGES, cls.PACKAGE))
        unpack(package, cls.directory.name)
        [cls.program] = glob.glob(os.path.join(cls.directory.name, cls.PATH))
        os.chmod(cls.program, 0o755)
        cls.image = Image(cls.program, NM, symbols=cls.BUILT, objdump=OBJDUMP)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def check_cases(self, cases, outcomes):
        for case, outcome in zip(cases, outcomes):
            with self.subTest(case.name, faults=case.faults):
                check_case(self, case, outcome, os.path.basename(self.program), self.image)

    def test_writes_the_transcript(self):
        self.assertEqual(run(self.program, INPUT), (0, TRANSCRIPT, b""))


class LinuxShippedTest(ShippedTest):
    def strace(self, *options, stdin=INPUT):
        """A run under strace with `options`, standard output a terminal: the outcome, with
        what the terminal showed as its out, and strace's log. (A sanitized build's leak
        check cannot run under ptrace.)"""
        with tempfile.NamedTemporaryFile() as log, Terminal() as terminal, \
                start(self.program, stdin=stdin, stdout=terminal,
                      wrapper=("strace", "-f", "-qq", "-o", log.name, *options),
                      env={"ASAN_OPTIONS": "detect_leaks=0"}) as child:
            terminal.close_slave()
            out = read_all(terminal.master)
            outcome = child.finish()._replace(out=out)
            return outcome, log.read().decode()

    def ordinals(self, call, fd):
        """For each `call` of the run on `fd`, in order, its count among all the run's calls of
        that name: what strace's when= counts (the loader's reads come first)."""
        _, log = self.strace("-e", "trace=read,write")
        calls = re.findall(r"^\d+ +(read|write)\((\d+),", log, re.MULTILINE)
        named = [int(number) for name, number in calls if name == call]
        return [count for count, number in enumerate(named, 1) if number == fd]

    def refused(self, injection):
        """A run whose call that strace's `injection` (CALL:error=...:when=N) names fails."""
        return self.strace("-e", "trace=" + injection.split(":")[0], "-e",
                           "inject=" + injection)[0]

    def test_each_statement_refused_is_reported_at_its_address(self):
        writes, reads = self.ordinals("write", 1), self.ordinals("read", 0)
        self.assertEqual((len(writes), len(reads)), (len(STATEMENTS), 4))
        cases = [Case("statement %d" % number, "write:error=EIO:when=%d" % when,
                      b"".join(STATEMENTS[:number - 1]), b"I/O error 5.", {MADE_BY[number - 1]})
                 for number, when in enumerate(writes, 1)]
        cases += [Case("pause %d" % pause, "read:error=EIO:when=%d" % when,
                       lines_before_pause(pause), b"I/O error 5.", {SCRIPT})
                  for pause, when in enumerate(reads, 1)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            self.check_cases(cases, list(pool.map(lambda case: self.refused(case.faults), cases)))


class StaticTest(LinuxShippedTest):
    PACKAGE, PATH = "objects2d-*-linux-*.tar.gz", "objects2d-*-linux-*/bin/objects2d"


class DebTest(LinuxShippedTest):
    PACKAGE, PATH = "objects2d_*.deb", "usr/bin/objects2d"


class ZipTest(ShippedTest):
    PACKAGE, PATH = "objects2d-*-win32.zip", "objects2d-*-win32/bin/objects2d.exe"

    def block_refused(self, block):
        """Standard output a pipe whose reader leaves once the blocks before `block` have come:
        the program writes block N while it shows the Nth object (the fourth at the end), and
        each pause is served by a line of its own on an open input."""
        with start(self.program) as child:
            out = b""
            for before in range(1, block):
                out += child.read(BLOCK, 60)
                if before < block - 1:
                    child.write(b"\n")
            child.close_stream("stdout")
            return child.finish(b"\n" * 4)._replace(out=out)

    def pause_refused(self, pause):
        """Standard input a TCP connection that holds the lines of the pauses before `pause`,
        all there at the first read, and that is reset once that read has taken them: the
        program writes the second block after the first pause."""
        with socket.create_server(("127.0.0.1", 0)) as listener, \
                socket.create_connection(listener.getsockname()) as peer:
            connection, _ = listener.accept()
            peer.sendall(b"\n" * (pause - 1))
            with connection, start(self.program, stdin=connection.fileno()) as child:
                connection.close()
                out = child.read(2 * BLOCK, 60) if pause > 1 else b""
                peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                peer.close()
                outcome = child.finish()
                return outcome._replace(out=out + outcome.out)

    def test_each_block_and_each_pause_refused_are_reported_at_their_addresses(self):
        # A pipe without a reader: Windows' ERROR_NO_DATA, or from Wine ERROR_PIPE_NOT_CONNECTED;
        # a connection reset: Wine's number.
        pipe_gone, reset = re.compile(rb"I/O error 23[23]\."), re.compile(rb"I/O error \d+\.")
        cases = [Case("block %d" % block, ("block", block), TRANSCRIPT[:BLOCK * (block - 1)],
                      pipe_gone,
                      {RUN} if block == 4 else {MADE_BY[statement_at(BLOCK * block - 1)]})
                 for block in range(1, 5)]
        cases += [Case("pause %d" % pause, ("pause", pause), lines_before_pause(pause), reset,
                       {SCRIPT}) for pause in range(1, 5)]
        refusals = {"block": self.block_refused, "pause": self.pause_refused}
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            self.check_cases(cases, list(pool.map(
                lambda case: refusals[case.faults[0]](case.faults[1]), cases)))


# Each platform's packages are its classes: the zip's on Windows, the tarball's and the .deb's
# on Linux (another machine's the tarball's); the classes that they derive from are none.
if WINDOWS:
    ZipTest.BUILT, = BUILT
    del StaticTest, DebTest
else:
    # Another machine's build packs the tarball alone.
    StaticTest.BUILT, *DEB = BUILT
    if DEB:
        DebTest.BUILT, = DEB
    else:
        del DebTest
    del ZipTest
del ShippedTest, LinuxShippedTest


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
