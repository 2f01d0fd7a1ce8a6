"""The .deb's executable, linked against the system's C library: started through the dynamic
loader, and run under limits on its data that leave the heap short.

Usage: package_build_test.py DEB_EXECUTABLE STATIC_EXECUTABLE [--sanitized]
"""
import os
import re
import resource
import struct
import subprocess
import sys
import unittest

DEB, STATIC = sys.argv[1], sys.argv[2]
SANITIZED = "--sanitized" in sys.argv[3:]
TRANSCRIPT = open(os.path.join(os.path.dirname(__file__), "..", "transcript.txt"), "rb").read()
REPORT = re.compile(rb"Exception (\w+) in module (\S*) at [0-9A-F]{8}\.\r\n(.*)\r\n\r\n\Z", re.S)


def interpreter(path):
    """The dynamic loader that an ELF executable names (PT_INTERP)."""
    with open(path, "rb") as f:
        image = f.read()
    phoff, = struct.unpack_from("<Q", image, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", image, 0x36)
    for i in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", image, phoff + i * phentsize)
        if kind == 3:
            return image[offset:offset + size].rstrip(b"\0").decode()
    raise AssertionError("%s names no loader" % path)


def run(command, data_limit=None, stdout=subprocess.PIPE):
    def limit():
        if data_limit is not None:
            resource.setrlimit(resource.RLIMIT_DATA, (data_limit, data_limit))
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, preexec_fn=limit, timeout=20)


class LoaderTest(unittest.TestCase):
    def test_report_names_the_file_that_was_executed_not_the_loader(self):
        done = run([interpreter(DEB), DEB], stdout=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0)
        with open("/dev/full", "wb") as full:
            done = run([interpreter(DEB), DEB], stdout=full)
        report = REPORT.match(done.stderr)
        self.assertIsNotNone(report, done.stderr)
        self.assertEqual(report.group(2), b"objects2d")
        self.assertEqual(report.group(3), b"I/O error 28.")
        self.assertEqual(done.returncode, 1)


@unittest.skipIf(SANITIZED, "the sanitizers' runtime needs more memory than the limits leave")
class DataLimitTest(unittest.TestCase):
    """Under a limit so tight that the heap cannot supply an object, the run ends with the
    report of EOutOfMemory, never a death by signal. Under the tightest limits the C library's
    own start-up fails before main, which no program can help: those come first as the limit
    grows, and once a limit lets main run, every larger one must too."""

    def scan(self, executable):
        outcomes = []
        for kib in range(16, 521, 8):
            done = run([executable], data_limit=kib * 1024)
            report = REPORT.match(done.stderr)
            self.assertNotIn(b"terminate called", done.stderr, kib)
            if done.returncode == 0:
                self.assertEqual((done.stdout, done.stderr), (TRANSCRIPT, b""), kib)
                outcomes.append((kib, "complete"))
            elif done.returncode == 1 and report:
                self.assertEqual(report.group(1, 3), (b"EOutOfMemory", b"Out of memory."), kib)
                self.assertEqual(done.stdout, b"", kib)
                outcomes.append((kib, "out of memory"))
            else:
                outcomes.append((kib, "before main: status %d" % done.returncode))
        reached = [i for i, (_, outcome) in enumerate(outcomes) if not outcome.startswith("before")]
        self.assertTrue(reached, outcomes)
        self.assertEqual([o for o in outcomes[reached[0]:] if o[1].startswith("before")], [],
                         outcomes)
        self.assertEqual(outcomes[-1][1], "complete", outcomes)
        return outcomes

    def test_package_build_reports_out_of_memory_where_main_is_reached(self):
        outcomes = self.scan(DEB)
        self.assertIn("out of memory", [outcome for _, outcome in outcomes], outcomes)

    def test_static_build_never_dies_once_main_is_reached(self):
        self.scan(STATIC)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
