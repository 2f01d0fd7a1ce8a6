#!/usr/bin/env python3
"""The built executable at a terminal: what shows before each pause, a terminal left
non-blocking, Ctrl-C and a hang-up while a pause waits.
"""
import os
import signal
import unittest

from objects2d_harness import (CLOSED, TRANSCRIPT, Terminal, check_report,
                               is_non_blocking, lines_before_pause, read_up_to, set_non_blocking,
                               start)
from objects2d_harness.build import BUILD

PROGRAM = BUILD.programs["objects2d"]


class ConsoleTest(unittest.TestCase):
    def test_shows_each_object_before_its_pause_and_waits_at_each_of_the_four(self):
        """On a terminal each statement shows at once: the lines of an object are there while
        its pause waits, and each of the four pauses waits for Enter. A terminal left
        non-blocking by another program is waited on just the same, and keeps its flags."""
        for non_blocking in (False, True):
            with self.subTest("non-blocking" if non_blocking else "blocking"), \
                    Terminal() as terminal:
                if non_blocking:
                    set_non_blocking(terminal.slave)
                with start(PROGRAM, stdin=terminal, stdout=terminal, stderr=CLOSED) as child:
                    seen = b""
                    for pause in range(1, 5):
                        expected = lines_before_pause(pause)
                        seen += read_up_to(terminal.master, len(expected) - len(seen), 5)
                        self.assertEqual(seen, expected, "before pause %d" % pause)
                        self.assertTrue(child.asleep(), "pause %d did not wait" % pause)
                        self.assertTrue(child.running(), "pause %d did not wait" % pause)
                        os.write(terminal.master, b"\n")
                    self.assertEqual(child.finish().status, 0)
                self.assertEqual(is_non_blocking(terminal.slave), non_blocking)

    def test_hangup_during_a_pause_reports_the_systems_number(self):
        """A terminal that hangs up while the run waits: the read fails with the system's EIO,
        which on Linux is no "File access denied"."""
        with Terminal() as terminal, start(PROGRAM, stdin=terminal) as child:
            terminal.close_slave()
            self.assertEqual(len(child.read(128, 5)), 128)
            # Hung up while the read waits; a read begun after it would find the end of input.
            self.assertTrue(child.asleep())
            terminal.close_master()
            outcome = child.finish()
        self.assertEqual(outcome.out, lines_before_pause(1)[128:])
        self.assertEqual(outcome.status, 1)
        check_report(self, outcome.err, b"I/O error 5.", os.path.basename(PROGRAM))


class SignalTest(unittest.TestCase):
    def test_interrupt_during_a_pause_ends_the_run_the_default_way(self):
        """Ctrl-C, or any SIGINT, while the run waits: the program has no handler of its own and
        ends by the signal."""
        with start(PROGRAM, stderr=CLOSED) as child:
            self.assertEqual(child.read(128, 5), TRANSCRIPT[:128])
            self.assertTrue(child.asleep())  # at its first pause
            self.assertTrue(child.running())
            child.signal(signal.SIGINT)
            self.assertEqual(child.wait(), -signal.SIGINT)


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
