#!/usr/bin/env python3
"""objects2d.exe under Wine, through pipes, regular files and a console.

Wine's prefix and folders are the build's, from the environment.
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from objects2d_harness import (LINES, TRANSCRIPT, Terminal, parse_report, read_up_to,
                               read_until, run, start)
from objects2d_harness.build import BUILD

PROGRAM = BUILD.programs["objects2d"]


class ReportTest(unittest.TestCase):
    def assert_report(self, outcome, numbers, module=b"objects2d.exe"):
        """A run that ended with status 1 and one report of one of the I/O error `numbers`."""
        self.assertEqual(outcome.status, 1)
        report = parse_report(outcome.err)
        self.assertIsNotNone(report, outcome.err)
        self.assertEqual((report.class_name, report.module), (b"EInOutError", module))
        self.assertIn(report.message, [b"I/O error %d." % number for number in numbers])


class FinishedRunTest(unittest.TestCase):
    def test_empty_input_writes_the_exact_transcript(self):
        self.assertEqual(run(PROGRAM, b""), (0, TRANSCRIPT, b""))

    def test_piped_lines_serve_one_pause_each(self):
        for data in (b"\n\n\n\n", b"\r\n\r\n\r\n\r\n", b"a\nb\nc\nd\ne\nf\n", b"\r\r\r\r"):
            with self.subTest(data=data):
                self.assertEqual(run(PROGRAM, data), (0, TRANSCRIPT, b""))

    def test_regular_files_on_both_sides(self):
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "out")
            outcome = run(PROGRAM, stdin=b"1\n2\n3\n4\n", stdout=target)
            with open(target, "rb") as file:
                self.assertEqual(file.read(), TRANSCRIPT)
            self.assertEqual((outcome.status, outcome.err), (0, b""))


class WaitingTest(unittest.TestCase):
    def test_ctrl_z_ends_the_input_for_good(self):
        with start(PROGRAM) as child:
            child.write(b"\n\x1a\n\n\n")
            # The input stays open, yet every pause after the Ctrl-Z ends at once.
            out = child.read(len(TRANSCRIPT) + 1, 60)
            self.assertEqual(child.wait(), 0)
        self.assertEqual(out, TRANSCRIPT)


class FailureTest(ReportTest):
    def test_pipe_without_reader_reports_the_systems_number(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            outcome = run(PROGRAM, stdin=os.devnull, stdout=write_end)
        finally:
            os.close(write_end)
        # Windows says ERROR_NO_DATA (232) for a pipe whose reader has gone; Wine says
        # ERROR_PIPE_NOT_CONNECTED (233).
        self.assert_report(outcome, (232, 233))

    def test_report_names_the_file_in_the_consoles_code_page(self):
        # In a UTF-8 locale Wine's code pages are 1252 (ANSI) and 437 (OEM). The e acute is 0xE9
        # in the one and 0x82 in the other; the capital gamma is 0xE2 in 437 and not in 1252 at
        # all, where it would become a G. Deep in a path longer than MAX_PATH (260) the name is
        # still whole.
        deep = os.path.join(*["d" * 100] * 3)
        cases = [("objekty-\u00e9.exe", b"objekty-\x82.exe"), ("o\u0393.exe", b"o\xe2.exe"),
                 (os.path.join(deep, "objects2d.exe"), b"objects2d.exe")]
        for name, shown in cases:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as directory:
                copy = os.path.join(directory, name)
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                shutil.copy(PROGRAM, copy)
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    outcome = run(copy, stdin=os.devnull, stdout=write_end,
                                  env={"LC_ALL": "C.UTF-8"})
                finally:
                    os.close(write_end)
                self.assert_report(outcome, (232, 233), shown)

    def test_full_disk_reports_the_systems_number(self):
        self.assert_report(run(PROGRAM, stdin=os.devnull, stdout="/dev/full"),
                           (112,))  # ERROR_DISK_FULL

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small disk needs root")
    def test_disk_that_fills_in_a_block_takes_what_fits_then_reports_the_systems_number(self):
        # A 4 KiB tmpfs under the build tree, for Wine's drive Z:, with room for 100 bytes more.
        with tempfile.TemporaryDirectory(dir=os.getcwd()) as directory:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", directory],
                           check=True)
            try:
                path = os.path.join(directory, "out")
                with open(path, "wb") as file:
                    file.write(b"x" * 3996)
                with open(path, "ab") as out:
                    outcome = run(PROGRAM, stdin=os.devnull, stdout=out.fileno())
                with open(path, "rb") as file:
                    written = file.read()[3996:]
            finally:
                subprocess.run(["umount", directory], check=True)
        self.assert_report(outcome, (112,))  # ERROR_DISK_FULL
        self.assertEqual(written, TRANSCRIPT[:100])


def screen_text(painted):
    """The lines a person reads off what Wine paints on a terminal: a cursor move to the right
    is that many blanks, other escape sequences show nothing, and empty lines are left out."""
    text = re.sub(rb"\x1b\[(\d*)C", lambda move: b" " * int(move.group(1) or 1), painted)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", b"", text)
    return [line for line in re.split(rb"\r*\n", text)
            if line.strip() and not line.startswith(b"wine:")]


class ConsoleTest(unittest.TestCase):
    """With a terminal on its standard streams Wine gives the program a real console, and
    GetFileType says FILE_TYPE_CHAR. Wine's terminal console does not pass Ctrl-Z or Ctrl-C on
    to the program, so those stay tested through pipes, and the console's reads of them in
    tests/win32 with the console stood in for."""

    def test_shows_each_object_before_its_pause_and_waits_at_each_of_the_four(self):
        with Terminal(raw=False) as terminal, \
                start(PROGRAM, stdin=terminal, stdout=terminal, stderr=terminal,
                      new_session=True) as child:
            terminal.close_slave()
            painted = b""
            for pause in range(1, 5):
                shown = [line.rstrip(b"\r\n") for line in LINES[:4 * min(pause, 3)]]
                painted += read_until(
                    terminal.master, lambda more, shown=shown: screen_text(painted + more) == shown,
                    60)
                painted += read_up_to(terminal.master, 1 << 20, 0.5)
                self.assertEqual(screen_text(painted), shown, "before pause %d" % pause)
                self.assertTrue(child.running(), "pause %d did not wait" % pause)
                os.write(terminal.master, b"\r")
            self.assertEqual(child.wait(), 0)


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
