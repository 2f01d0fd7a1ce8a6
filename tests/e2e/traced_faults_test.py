#!/usr/bin/env python3
"""The test build of tests/faults, whose calls to the system fail as OBJECTS2D_FAULTS plans and
are logged to OBJECTS2D_TRACE: what the program does with each answer of the system. A run that
fails must end with exactly one report and status 1, and standard output must hold exactly what
was written before the failure.
"""
import os
import tempfile
import unittest

from objects2d_harness import (BLOCK, CLOSED, PIPE, STATEMENTS, TRANSCRIPT, Case, Image,
                               Terminal, calls_of, check_case, lines_before_pause,
                               read_all, read_trace, read_up_to, run, run_traced, set_non_blocking,
                               start, is_non_blocking, emulator)
from objects2d_harness.build import BUILD

FAULTS_PROGRAM, PROGRAM = BUILD.programs["objects2d_faults"], BUILD.programs["objects2d"]
MODULE = os.path.basename(FAULTS_PROGRAM)
# Four lines of 100 bytes: each pause needs a read of its own.
INPUT = (b"x" * 99 + b"\n") * 4

# On Linux only the runtime's own numbers have messages of their own: every errno is named by
# its number, those that share the table's numbers too (EIO 5, ENETDOWN 100, ENETUNREACH 101,
# EISCONN 106).
WRITE_REFUSALS = [("EIO", b"I/O error 5."), ("ENOSPC", b"I/O error 28."),
                  ("EPIPE", b"I/O error 32."), ("EBADF", b"I/O error 9."),
                  ("EFBIG", b"I/O error 27."), ("ENETUNREACH", b"I/O error 101."),
                  ("EISCONN", b"I/O error 106."), ("zero", b"Disk full.")]
READ_REFUSALS = [("EIO", b"I/O error 5."), ("EBADF", b"I/O error 9."),
                 ("EISDIR", b"I/O error 21."), ("ENETDOWN", b"I/O error 100."),
                 ("ENOENT", b"I/O error 2.")]
OPEN_REFUSALS = ["EBADF", "EIO"]


def run_faulted(console, faults):
    """The test build over INPUT from a file, with output on a pseudo-terminal (a console) or in
    a regular file; out is what the output got."""
    env = {"OBJECTS2D_FAULTS": faults}
    if console:
        with Terminal() as terminal, \
                start(FAULTS_PROGRAM, stdin=INPUT, stdout=terminal, env=env) as child:
            terminal.close_slave()
            out = read_all(terminal.master)
            return child.finish()._replace(out=out)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "out")
        outcome = run(FAULTS_PROGRAM, stdin=INPUT, stdout=path, env=env)
        with open(path, "rb") as out:
            return outcome._replace(out=out.read())


def named(console):
    return "console" if console else "file"


class FaultTest(unittest.TestCase):
    def check_outcome(self, case, outcome):
        """Checks the run of `case` and returns the report's address."""
        return check_case(self, case, outcome, MODULE)

    def check_runs(self, console, cases):
        """Runs each case with its faults, output on a console or in a file, and checks it."""
        for case in cases:
            with self.subTest(case.name, faults=case.faults, output=named(console)):
                self.check_outcome(case, run_faulted(console, case.faults))


class FaultInjectionTest(FaultTest):
    """Every call that a whole run makes to the system, made to fail in turn."""

    def test_with_a_fault_never_reached_the_test_build_runs_clean(self):
        """A run makes a few allocations (counted from the process's first, the C and C++
        runtimes' own at the start included), never a 99th: armed with a fault that it does not
        reach, the test build runs as the program does, so what the tests below see is their
        fault's doing."""
        for console in (True, False):
            with self.subTest(named(console)):
                self.assertEqual(run_faulted(console, "malloc:99:ENOMEM"), (0, TRANSCRIPT, b""))

    def test_refused_console_write_is_reported_with_the_systems_number(self):
        """Each statement goes out in a write of its own on a console: each refusal at
        statements of its own, in turn (that each statement fails alone is the seam's test)."""
        cases = []
        for call in range(1, len(STATEMENTS) + 1):
            refusal, message = WRITE_REFUSALS[(call - 1) % len(WRITE_REFUSALS)]
            cases.append(Case("statement %d" % call, "write1:%d:%s" % (call, refusal),
                              b"".join(STATEMENTS[:call - 1]), message))
        self.check_runs(True, cases)

    def test_refused_file_write_is_reported_with_the_systems_number(self):
        """To a file the transcript goes out in blocks of 128 bytes: each refusal at one of
        them, in turn (that each block fails alone is the seam's test)."""
        cases = []
        for number, (refusal, message) in enumerate(WRITE_REFUSALS):
            call = 1 + number % 4
            cases.append(Case("block %d %s" % (call, refusal), "write1:%d:%s" % (call, refusal),
                              TRANSCRIPT[:BLOCK * (call - 1)], message))
        self.check_runs(False, cases)

    def test_refused_read_is_reported_after_the_lines_before_its_pause(self):
        """A refused read fails its pause; whatever was buffered before it is still written."""
        cases = [Case("pause %d %s" % (pause, refusal), "read0:%d:%s" % (pause, refusal),
                      lines_before_pause(pause), message)
                 for pause in range(1, 5) for refusal, message in READ_REFUSALS]
        for console in (True, False):
            self.check_runs(console, cases)

    def test_stream_refused_at_its_first_use_is_reported_as_not_open(self):
        """A stream whose first use finds no open descriptor is the runtime's "not open" (105,
        104)."""
        cases = []
        for refusal in OPEN_REFUSALS:
            cases.append(Case("first output " + refusal, "fstat1:1:" + refusal, b"",
                              b"I/O error 105."))
            cases.append(Case("first input " + refusal, "fstat0:1:" + refusal,
                              lines_before_pause(1), b"I/O error 104."))
        for console in (True, False):
            self.check_runs(console, cases)

    def test_broken_pipe_or_empty_read_ends_the_input_not_the_run(self):
        for pause in range(1, 5):
            for end in ("EPIPE", "zero"):
                faults = "read0:%d:%s" % (pause, end)
                with self.subTest(faults):
                    self.assertEqual(run_faulted(False, faults), (0, TRANSCRIPT, b""))

    def test_refused_report_is_ignored_and_the_status_is_still_one(self):
        """Standard error is a blocking pipe here: an EAGAIN on it is a refusal like the others,
        tried once."""
        cases = []
        for refusal in ("EIO", "EPIPE", "zero", "EAGAIN"):
            cases.append(Case("report refused " + refusal,
                              "fstat1:1:EBADF,write2:1:" + refusal, b"", err=b"\r\n"))
            cases.append(Case("report and its end refused " + refusal,
                              "fstat1:1:EBADF,write2:1:%s,write2:2:%s" % (refusal, refusal), b"",
                              err=b""))
        self.check_runs(False, cases)

    def test_failed_flush_on_the_failure_path_still_reports_the_first_failure(self):
        """The failure path first writes what is buffered; when that fails too, the first
        failure is still the one reported."""
        cases = []
        for pause in range(1, 5):
            blocks_before = {1: 1, 2: 2}.get(pause, 3)  # of 160, 320, 484
            cases.append(Case("pause %d and the flush after it" % pause,
                              "read0:%d:EIO,write1:%d:ENOSPC" % (pause, blocks_before + 1),
                              TRANSCRIPT[:BLOCK * blocks_before], b"I/O error 5."))
        self.check_runs(False, cases)


def traced(data, stdout, faults="", non_blocking=False):
    """A traced run over `data` from a file, opened non-blocking if asked."""
    if not non_blocking:
        return run_traced(FAULTS_PROGRAM, faults, stdin=data, stdout=stdout)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "in")
        with open(path, "wb") as file:
            file.write(data)
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        try:
            return run_traced(FAULTS_PROGRAM, faults, stdin=fd, stdout=stdout)
        finally:
            os.close(fd)


class SystemCallTest(FaultTest):
    """The calls of a whole run as the test build logs them, and what follows from their
    answers."""

    def test_through_a_pipe_the_transcript_goes_out_in_four_writes(self):
        outcome, calls = traced(b"\n\n\n\n", PIPE)
        self.assertEqual(outcome.out, TRANSCRIPT)
        self.assertEqual(outcome.status, 0)
        self.assertEqual(calls, ["write1 128 128", "read0 128 4", "write1 128 128",
                                 "write1 128 128", "write1 100 100", "close1 0 0"])

    def test_each_statement_is_one_write_on_every_character_device(self):
        """Every character device is a console, a terminal or not."""
        expected, line_ends = [], 0
        for statement in STATEMENTS:
            expected.append("write1 %d %d" % (len(statement), len(statement)))
            if statement.endswith(b"\n"):
                line_ends += 1
                if line_ends == 4:
                    expected.append("read0 128 0")
        expected.append("close1 0 0")
        for device in ("terminal", "/dev/null"):
            with self.subTest(device), Terminal() as terminal:
                outcome, calls = traced(b"", terminal if device == "terminal" else device)
                self.assertEqual(calls, expected)
                self.assertEqual(outcome.status, 0)

    def test_final_write_refused_by_a_full_disk_is_reported(self):
        """A disk that fills at the last write: the report, not a silent success."""
        case = Case("last block", "write1:4:ENOSPC", TRANSCRIPT[:384], b"I/O error 28.")
        outcome, calls = traced(b"", PIPE, case.faults)
        self.check_outcome(case, outcome)
        self.assertEqual(calls_of(calls, "write1"), ["write1 128 128", "write1 128 128",
                                                     "write1 128 128", "write1 100 -28"])

    def test_interrupted_partial_and_turned_away_calls_are_continued(self):
        """Interrupted calls are made again, and so are those that a non-blocking descriptor
        turned away (here a regular file, always ready, and a pipe with room): the run goes on
        as if nothing happened."""
        cases = [("write1:2:EINTR", False), ("write1:1:partial,write1:3:partial", False),
                 ("read0:1:EINTR", False), ("write1:1:EAGAIN", True), ("read0:1:EAGAIN", True),
                 ("write1:1:EAGAIN,write1:2:EAGAIN,read0:1:EAGAIN,read0:2:EAGAIN", True)]
        for faults, non_blocking in cases:
            with self.subTest(faults):
                # The test's own pipe, which it can make non-blocking.
                read_end, write_end = os.pipe()
                try:
                    if non_blocking:
                        set_non_blocking(write_end)
                    outcome, _ = traced(b"\n\n\n\n", write_end, faults, non_blocking)
                    os.close(write_end)
                    write_end = None
                    self.assertEqual(read_all(read_end), TRANSCRIPT)
                finally:
                    os.close(read_end)
                    if write_end is not None:
                        os.close(write_end)
                self.assertEqual((outcome.status, outcome.err), (0, b""))

    def test_eagain_on_a_blocking_descriptor_is_a_refusal(self):
        """A blocking descriptor that answers EAGAIN, as some FUSE and network file systems do,
        refuses the call: the run reports it at once, with no poll and no second try."""
        cases = [Case("block 1", "write1:1:EAGAIN", b"", b"I/O error 11."),
                 Case("block 3", "write1:3:EAGAIN", TRANSCRIPT[:256], b"I/O error 11."),
                 Case("pause 1", "read0:1:EAGAIN", lines_before_pause(1), b"I/O error 11."),
                 Case("pause 1 and the flush after it", "read0:1:EAGAIN,write1:2:EAGAIN",
                      TRANSCRIPT[:128], b"I/O error 11.")]
        for case in cases:
            # The first call planned to fail is the one reported, tried once.
            call = case.faults.split(":")[0]
            with self.subTest(case.name, faults=case.faults):
                outcome, calls = traced(b"\n\n\n\n", PIPE, case.faults)
                self.check_outcome(case, outcome)
                self.assertEqual(calls_of(calls, call).count(call + " 128 -11"), 1)
                self.assertEqual(calls_of(calls, "poll0"), [])
                self.assertEqual(calls_of(calls, "poll1"), [])

    def test_write_that_stops_short_without_an_error_is_disk_full(self):
        """A write of no bytes alone is a row of the file's table above; here one that follows a
        partial write."""
        case = Case("partial then none", "write1:1:partial,write1:2:zero", TRANSCRIPT[:64],
                    b"Disk full.")
        self.check_outcome(case, traced(b"", PIPE, case.faults)[0])

    def test_failed_close_of_output_is_reported_at_the_end_of_the_run(self):
        """Standard output is closed at the end, and a close that fails (a file system that
        reports a lost write only there) is reported at the end of the run, where the last
        write is. On the failure path the stream is closed too, once, after the report, and a
        failed close changes nothing."""
        cases = [Case("close EIO", "close1:1:EIO", TRANSCRIPT, b"I/O error 5."),
                 Case("close ENOSPC", "close1:1:ENOSPC", TRANSCRIPT, b"I/O error 28."),
                 Case("last block", "write1:4:ENOSPC", TRANSCRIPT[:384], b"I/O error 28."),
                 Case("last block and close", "write1:4:ENOSPC,close1:1:EIO", TRANSCRIPT[:384],
                      b"I/O error 28."),
                 Case("pause 1 and close", "read0:1:EIO,close1:1:EBADF", lines_before_pause(1),
                      b"I/O error 5.")]
        at_the_end = []
        for case in cases:
            with self.subTest(case.name, faults=case.faults), \
                    tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "out")
                outcome, calls = traced(b"", path, case.faults)
                with open(path, "rb") as out:
                    at = self.check_outcome(case, outcome._replace(out=out.read()))
                self.assertEqual(len(calls_of(calls, "close1")), 1)
                if not case.faults.startswith("close1"):
                    # Where the close is not what failed, it is the run's last call, after the
                    # report.
                    self.assertEqual(calls[-1].split()[0], "close1", calls)
                if not case.faults.startswith("read0"):
                    at_the_end.append(at)
        # At the one statement of the end, whichever of its calls failed.
        self.assertEqual(len(set(at_the_end)), 1, at_the_end)


class NonBlockingTest(unittest.TestCase):
    def test_empty_input_pipe_is_waited_on(self):
        """Standard input left non-blocking and empty: the pause waits for its line, without a
        busy loop and without touching the descriptor's flags."""
        read_end, write_end = os.pipe()
        with tempfile.TemporaryDirectory() as directory:
            trace = os.path.join(directory, "trace")
            try:
                set_non_blocking(read_end)
                with start(FAULTS_PROGRAM, stdin=read_end, stderr=CLOSED,
                           env={"OBJECTS2D_TRACE": trace}) as child:
                    self.assertEqual(len(child.read(128, 5)), 128)
                    self.assertTrue(child.asleep(), "the pause did not wait")
                    self.assertTrue(child.running(), "the pause did not wait")
                    os.write(write_end, b"\n\n\n\n")
                    rest = child.finish()
                self.assertEqual(rest.out, TRANSCRIPT[128:])
                self.assertEqual(rest.status, 0)
                self.assertTrue(is_non_blocking(read_end))
            finally:
                os.close(read_end)
                os.close(write_end)
            self.assertEqual(calls_of(read_trace(trace), "read0"),
                             ["read0 128 -11", "read0 128 4"])

    def test_full_output_pipe_is_waited_on(self):
        """Standard output on a non-blocking pipe that is full for a moment: the run waits until
        the reader drains it and loses no byte."""
        read_end, write_end = os.pipe()
        with tempfile.TemporaryDirectory() as directory:
            trace = os.path.join(directory, "trace")
            try:
                set_non_blocking(write_end)
                filled = fill(write_end)
                with start(FAULTS_PROGRAM, stdin=os.devnull, stdout=write_end, stderr=CLOSED,
                           env={"OBJECTS2D_TRACE": trace}) as child:
                    self.assertTrue(child.asleep(), "the run did not wait for the full pipe")
                    self.assertTrue(child.running(), "the run did not wait for the full pipe")
                    os.close(write_end)
                    write_end = None
                    self.assertEqual(read_all(read_end), b"f" * filled + TRANSCRIPT)
                    self.assertEqual(child.finish().status, 0)
            finally:
                os.close(read_end)
                if write_end is not None:
                    os.close(write_end)
            self.assertEqual(calls_of(read_trace(trace), "write1"),
                             ["write1 128 -11", "write1 128 128", "write1 128 128",
                              "write1 128 128", "write1 100 100"])

    def test_run_sleeps_between_tries_and_goes_on_when_the_descriptor_is_ready(self):
        """A non-blocking descriptor that cannot be waited on by poll, or that poll finds ready
        and that turns the call away all the same, is tried again after a nap: the run sleeps
        between tries, never spins, and goes on once the descriptor is ready. A poll that fails
        is neither taken as the end of input nor as a refusal."""
        # Name, whether output waits (else the first pause), the faults of the test build,
        # whether the run has no descriptors (RLIMIT_NOFILE 0, under which every poll fails with
        # EINVAL), whether the descriptor becomes ready (else it turns every call away).
        cases = [("input whose poll fails", False, "poll0:1+:ENOMEM", False, True),
                 ("input without descriptors to poll", False, "", True, True),
                 ("input ready but turned away", False, "read0:1+:EAGAIN", False, False),
                 ("output whose poll fails", True, "poll1:1+:ENOMEM", False, True),
                 ("output ready but turned away", True, "write1:1+:EAGAIN", False, False)]
        for name, output_waits, faults, no_descriptors, ends in cases:
            with self.subTest(name):
                if no_descriptors and Image(PROGRAM).interpreter:
                    self.skipTest("a dynamic program needs descriptors to start")
                if no_descriptors and emulator(PROGRAM):
                    self.skipTest("qemu-user needs descriptors of its own to start the program")
                self.assert_sleeps_between_tries(output_waits, faults, no_descriptors, ends)

    def assert_sleeps_between_tries(self, output_waits, faults, no_descriptors, ends):
        with tempfile.TemporaryDirectory() as directory:
            in_read, in_write = os.pipe()
            out_read, out_write = os.pipe()
            opened = [in_read, in_write, out_read, out_write]
            try:
                stdin, filled = in_read, 0
                if output_waits:
                    # Standard output a non-blocking pipe, full until the test reads it where the
                    # descriptor becomes ready, else with room (ready for poll); standard input
                    # at its end.
                    set_non_blocking(out_write)
                    if ends:
                        filled = fill(out_write)
                    os.close(in_write)
                    opened.remove(in_write)
                elif ends:
                    set_non_blocking(in_read)
                else:
                    # A regular file, always ready for poll, whose every read is turned away.
                    path = os.path.join(directory, "in")
                    with open(path, "wb") as file:
                        file.write(b"\n\n\n\n")
                    stdin = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                    opened.append(stdin)
                if no_descriptors:
                    child = start(PROGRAM, stdin=stdin, stdout=out_write, stderr=CLOSED,
                                  wrapper=("prlimit", "--nofile=0"))
                else:
                    child = start(FAULTS_PROGRAM, stdin=stdin, stdout=out_write, stderr=CLOSED,
                                  env={"OBJECTS2D_FAULTS": faults})
                with child:
                    for fd in (stdin, in_read, out_write):
                        if fd in opened:
                            os.close(fd)
                            opened.remove(fd)
                    if not output_waits:
                        self.assertEqual(read_up_to(out_read, 128, 5), TRANSCRIPT[:128])
                    # A busy loop never sleeps, and one that took the failure as the end of input
                    # would not wait.
                    self.assertTrue(child.asleep(), "the run does not sleep while it waits")
                    if not ends:
                        return
                    if not output_waits:
                        os.write(in_write, b"\n\n\n\n")
                        os.close(in_write)
                        opened.remove(in_write)
                    self.assertEqual(read_all(out_read), b"f" * filled + TRANSCRIPT
                                     if output_waits else TRANSCRIPT[128:])
                    self.assertEqual(child.finish().status, 0)
            finally:
                for fd in opened:
                    os.close(fd)


def fill(fd):
    """Fills the non-blocking pipe `fd` with "f"s and returns how many."""
    filled = 0
    try:
        while True:
            filled += os.write(fd, b"f" * 4096)
    except BlockingIOError:
        return filled


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
