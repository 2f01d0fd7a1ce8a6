#!/usr/bin/env python3
"""objects2d.exe under Wine, through pipes, regular files and a console.

Usage: run_test.py PATH/objects2d.exe. WINEPREFIX and WINEDEBUG come from the environment, and
OBJDUMP names the PE dumper (i686-w64-mingw32-objdump by default).
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "objects2d.exe"
WINE = os.environ.get("WINE", "wine")
OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transcript.txt"),
          "rb") as transcript:
    TRANSCRIPT = transcript.read()
LINES = TRANSCRIPT.splitlines(keepends=True)


def start(stdin=subprocess.PIPE, stdout=subprocess.PIPE):
    return subprocess.Popen([WINE, PROGRAM], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)


def read_up_to(stream, size, seconds):
    """Reads until `size` bytes have come, the stream ends, or `seconds` pass."""
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < size:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            break
        chunk = os.read(stream.fileno(), size - len(data))
        if not chunk:
            break
        data += chunk
    return data


def report(number, module=rb"objects2d\.exe"):
    return re.compile(
        rb"Exception EInOutError in module %s at [0-9A-F]{8}\.\r\n"
        rb"I/O error %s\.\r\n\r\n" % (module, number))


class FinishedRunTest(unittest.TestCase):
    def run_with(self, data):
        child = start()
        out, err = child.communicate(data, timeout=60)
        return child.returncode, out, err

    def test_empty_input_writes_the_exact_transcript(self):
        code, out, err = self.run_with(b"")
        self.assertEqual(out, TRANSCRIPT)
        self.assertEqual(err, b"")
        self.assertEqual(code, 0)

    def test_piped_lines_serve_one_pause_each(self):
        for data in (b"\n\n\n\n", b"\r\n\r\n\r\n\r\n", b"a\nb\nc\nd\ne\nf\n", b"\r\r\r\r"):
            with self.subTest(data=data):
                self.assertEqual(self.run_with(data), (0, TRANSCRIPT, b""))

    def test_regular_files_on_both_sides(self):
        with tempfile.TemporaryDirectory() as directory:
            source = os.path.join(directory, "in")
            target = os.path.join(directory, "out")
            with open(source, "wb") as file:
                file.write(b"1\n2\n3\n4\n")
            with open(source, "rb") as stdin, open(target, "wb") as stdout:
                child = start(stdin=stdin, stdout=stdout)
                _, err = child.communicate(timeout=60)
            with open(target, "rb") as file:
                self.assertEqual(file.read(), TRANSCRIPT)
            self.assertEqual((child.returncode, err), (0, b""))


class WaitingTest(unittest.TestCase):
    def assert_waits(self, data, written_while_waiting):
        child = start()
        try:
            child.stdin.write(data)
            child.stdin.flush()
            seen = read_up_to(child.stdout, written_while_waiting, 60)
            seen += read_up_to(child.stdout, 1, 0.5)
            self.assertEqual(seen, TRANSCRIPT[:written_while_waiting])
            self.assertIsNone(child.poll(), "the run did not wait")
            child.stdin.close()
            seen += read_up_to(child.stdout, len(TRANSCRIPT), 60)
            self.assertEqual(seen, TRANSCRIPT)
            self.assertEqual(child.wait(timeout=60), 0)
        finally:
            if child.poll() is None:
                child.kill()
            child.wait()
            child.stdout.close()
            child.stderr.close()

    def test_three_lines_on_open_input_wait_at_the_fourth_pause(self):
        self.assert_waits(b"\n\n\n", 384)

    def test_lone_cr_is_no_line_end(self):
        self.assert_waits(b"\r\r\r\r", 128)

    def test_ctrl_z_ends_the_input_for_good(self):
        child = start()
        child.stdin.write(b"\n\x1a\n\n\n")
        child.stdin.flush()
        # The input stays open, yet every pause after the Ctrl-Z ends at once.
        out = read_up_to(child.stdout, len(TRANSCRIPT) + 1, 60)
        self.assertEqual(child.wait(timeout=60), 0)
        child.stdin.close()
        child.stdout.close()
        child.stderr.close()
        self.assertEqual(out, TRANSCRIPT)


class FailureTest(unittest.TestCase):
    def test_pipe_without_reader_reports_the_systems_number(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        child = start(stdin=subprocess.DEVNULL, stdout=write_end)
        os.close(write_end)
        _, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 1)
        # Windows says ERROR_NO_DATA (232) for a pipe whose reader has gone; Wine says
        # ERROR_PIPE_NOT_CONNECTED (233).
        self.assertRegex(err, report(rb"23[23]"))

    def test_report_names_the_file_in_the_consoles_code_page(self):
        # In a UTF-8 locale Wine's code pages are 1252 (ANSI) and 437 (OEM). The e acute is 0xE9
        # in the one and 0x82 in the other; the capital gamma is 0xE2 in 437 and not in 1252 at
        # all, where it would become a G. Deep in a path longer than MAX_PATH (260) the name is
        # still whole.
        deep = os.path.join(*["d" * 100] * 3)
        cases = [("objekty-\u00e9.exe", rb"objekty-\x82\.exe"), ("o\u0393.exe", rb"o\xe2\.exe"),
                 (os.path.join(deep, "objects2d.exe"), rb"objects2d\.exe")]
        for name, shown in cases:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as directory:
                copy = os.path.join(directory, name)
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                shutil.copy(PROGRAM, copy)
                read_end, write_end = os.pipe()
                os.close(read_end)
                child = subprocess.Popen([WINE, copy], stdin=subprocess.DEVNULL, stdout=write_end,
                                         stderr=subprocess.PIPE,
                                         env=dict(os.environ, LC_ALL="C.UTF-8"))
                os.close(write_end)
                _, err = child.communicate(timeout=60)
                self.assertEqual(child.returncode, 1)
                self.assertRegex(err, report(rb"23[23]", shown))

    def test_full_disk_reports_the_systems_number(self):
        with open("/dev/full", "wb") as full:
            child = start(stdin=subprocess.DEVNULL, stdout=full)
            _, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 1)
        self.assertRegex(err, report(rb"112"))  # ERROR_DISK_FULL

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small disk needs root")
    def test_disk_that_fills_in_a_block_takes_what_fits_then_reports_the_systems_number(self):
        # A 4 KiB tmpfs under the build tree, for Wine's drive Z:, with room for 100 bytes more.
        with tempfile.TemporaryDirectory(dir=os.getcwd()) as directory:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", directory], check=True)
            try:
                path = os.path.join(directory, "out")
                with open(path, "wb") as file:
                    file.write(b"x" * 3996)
                with open(path, "ab") as out:
                    child = start(stdin=subprocess.DEVNULL, stdout=out)
                    _, err = child.communicate(timeout=60)
                with open(path, "rb") as file:
                    written = file.read()[3996:]
            finally:
                subprocess.run(["umount", directory], check=True)
        self.assertEqual(child.returncode, 1)
        self.assertRegex(err, report(rb"112"))  # ERROR_DISK_FULL
        self.assertEqual(written, TRANSCRIPT[:100])


class ImageTest(unittest.TestCase):
    """What the executable's PE header and import table say, as objdump reads them."""

    def test_imports_only_kernel32_and_msvcrt_and_asks_for_windows_7(self):
        dump = subprocess.run([OBJDUMP, "-p", PROGRAM], check=True, capture_output=True).stdout
        self.assertEqual(re.findall(rb"DLL Name: (\S+)", dump), [b"KERNEL32.dll", b"msvcrt.dll"])
        self.assertRegex(dump, rb"MajorSubsystemVersion\s+6\n")
        self.assertRegex(dump, rb"MinorSubsystemVersion\s+1\n")
        self.assertRegex(dump, rb"Subsystem\s+00000003\s+\(Windows CUI\)")
        self.assertIn(b"TERMINAL_SERVICE_AWARE", dump)
        # No handler of console interrupts is installed; the console's modes are left as they are.
        self.assertNotIn(b"SetConsoleCtrlHandler", dump)
        self.assertNotIn(b"SetConsoleMode", dump)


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
        master, slave = pty.openpty()
        child = subprocess.Popen([WINE, PROGRAM], stdin=slave, stdout=slave, stderr=slave,
                                 start_new_session=True)
        os.close(slave)
        painted = b""

        def read_for(seconds, until=None):
            nonlocal painted
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                if until is not None and screen_text(painted) == until:
                    return
                if select.select([master], [], [], 0.05)[0]:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:  # the terminal's other side has closed
                        return
                    if not chunk:
                        return
                    painted += chunk

        try:
            for pause in range(1, 5):
                shown = [line.rstrip(b"\r\n") for line in LINES[:4 * min(pause, 3)]]
                read_for(60, until=shown)
                read_for(0.5)
                self.assertEqual(screen_text(painted), shown, "before pause %d" % pause)
                self.assertIsNone(child.poll(), "pause %d did not wait" % pause)
                os.write(master, b"\r")
            self.assertEqual(child.wait(timeout=60), 0)
        finally:
            if child.poll() is None:
                child.kill()
            child.wait()
            os.close(master)


if __name__ == "__main__":
    unittest.main(verbosity=2)
