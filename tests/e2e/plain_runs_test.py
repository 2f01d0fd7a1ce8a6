#!/usr/bin/env python3
"""The built executable run as a user or a script runs it: through pipes and files, with input
that ends or stays open, on streams that are closed, unreadable, full or limited, and under
other names.

The programs are the static one, the test build of tests/faults and the .deb's executable
(linked against the system's C library), built with the sanitizers in the sanitize leg.
"""
import os
import select
import shutil
import socket
import struct
import sys
import tempfile
import unittest

from objects2d_harness import (CLOSED, PIPE, TRANSCRIPT, Image, check_report,
                               emulator, lines_before_pause, on_this_machine, read_all, run,
                               start)
from objects2d_harness.build import BUILD

PROGRAM, FAULTS_PROGRAM, DEB_PROGRAM = (
    BUILD.programs[target] for target in ("objects2d", "objects2d_faults", "objects2d_deb"))
MODULE = os.path.basename(PROGRAM)
# Another machine's build runs under qemu-user, which starts the program itself: what only the
# kernel's start of it gives cannot be seen there.
EMULATED = bool(emulator(PROGRAM))


class RunTest(unittest.TestCase):
    def assert_io_report(self, outcome, message, module=MODULE):
        self.assertEqual(outcome.status, 1)
        return check_report(self, outcome.err, message, module)


class FinishedInputTest(unittest.TestCase):
    """Input that ends lets the run finish: the whole transcript and status 0, whatever standard
    input and output are."""

    INPUTS = [("empty", b""), ("four Enters", b"\n\n\n\n"), ("four CR LFs", b"\r\n\r\n\r\n\r\n"),
              ("more lines than pauses", b"a\nb\nc\nd\ne\nf\n"),
              ("one line of text", b"some text\n"), ("line then Ctrl-Z", b"\n\x1a\n"),
              ("Ctrl-Z first", b"\x1a"), ("lone CRs", b"\r\r\r\r"),
              ("binary bytes", b"\0\xff\x7f\r")]

    def test_writes_the_transcript_and_exits_zero(self):
        for name, data in self.INPUTS:
            for from_file in (False, True):
                for to_file in (False, True):
                    with self.subTest(name, from_file=from_file, to_file=to_file), \
                            tempfile.TemporaryDirectory() as directory:
                        path = os.path.join(directory, "out")
                        outcome = run(PROGRAM, b"" if from_file else data,
                                      stdin=data if from_file else PIPE,
                                      stdout=path if to_file else PIPE)
                        if to_file:
                            with open(path, "rb") as out:
                                self.assertEqual(out.read(), TRANSCRIPT)
                        else:
                            self.assertEqual(outcome.out, TRANSCRIPT)
                        self.assertEqual(outcome.err, b"")
                        self.assertEqual(outcome.status, 0)

    def test_arguments_and_environment_are_ignored(self):
        outcome = run(PROGRAM, stderr=CLOSED, args=["--help", "-v", "x"],
                      env={"LANG": "cs_CZ.UTF-8", "COLUMNS": "3"})
        self.assertEqual(outcome.out, TRANSCRIPT)
        self.assertEqual(outcome.status, 0)


class HugeLineTest(unittest.TestCase):
    def test_huge_line_is_consumed_in_the_memory_of_an_empty_one(self):
        """A long line without a line end is read block by block: memory does not grow with
        it."""
        # The sanitizers' runtimes take a MiB or so of their own at a line's first reads, and
        # no more after them: under them the huge line is measured against a line of 1 MiB.
        peak_kib = []
        for blocks in (16 if BUILD.sanitized else 0, 1024):
            with self.subTest("%d KiB line" % (64 * blocks)), \
                    start(PROGRAM, stderr=CLOSED) as child:
                for _ in range(blocks):
                    child.write(b"x" * (1 << 16))  # 64 MiB in all
                # Waiting at the first pause, after everything written so far has been read.
                self.assertEqual(len(child.read(128, 5)), 128)
                self.assertTrue(child.asleep())
                peak_kib.append(child.peak_resident_kib())
                rest = child.finish()
                self.assertEqual(rest.out, TRANSCRIPT[128:])
                self.assertEqual(rest.status, 0)
        self.assertGreater(peak_kib[0], 0)
        # 64 MiB in, under half a MiB more: anything kept of even two bytes a read would show.
        # The peak moves by a few hundred KiB from one run to the next.
        self.assertLessEqual(peak_kib[1], peak_kib[0] + 512, "the shorter input: %d KiB"
                             % peak_kib[0])


class FailingStreamTest(RunTest):
    """Standard input and output that fail the run: closed, unreadable, full or limited. A
    failed read or write ends the run there: exactly one report with the number that the
    failure carries, status 1, and standard output holds what was written before it."""

    # Name, input, output, a file-size limit (bytes) of a file, the message, what was written.
    CASES = [
        ("closed output writes nothing", "null", "closed", None, b"I/O error 105.", b""),
        ("closed input fails the first pause", "closed", "pipe", None, b"I/O error 104.",
         lines_before_pause(1)),
        ("unreadable input", "directory", "pipe", None, b"I/O error 21.", lines_before_pause(1)),
        # An eventfd and an epoll descriptor have no file type.
        ("eventfd input is not open", "eventfd", "pipe", None, b"I/O error 104.",
         lines_before_pause(1)),
        ("epoll input is not open", "epoll", "pipe", None, b"I/O error 104.",
         lines_before_pause(1)),
        ("eventfd output is not open", "null", "eventfd", None, b"I/O error 105.", None),
        ("epoll output is not open", "null", "epoll", None, b"I/O error 105.", None),
        ("full device", "null", "full", None, b"I/O error 28.", None),
        ("pipe without reader", "null", "pipe without reader", None, b"I/O error 32.", None),
        ("file-size limit of nothing", "null", "file", 0, b"I/O error 27.", b""),
        ("file-size limit in the second block", "null", "file", 200, b"I/O error 27.",
         TRANSCRIPT[:200]),
    ]

    def descriptor(self, kind, directory):
        """A stream of the test's own, closed with the case."""
        if kind == "null":
            return os.devnull
        if kind == "closed":
            return CLOSED
        if kind == "pipe":
            return PIPE
        if kind == "full":
            return "/dev/full"
        if kind == "file":
            return os.path.join(directory, "out")
        if kind == "directory":
            fd = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
        elif kind == "eventfd":
            fd = os.eventfd(0)
        elif kind == "epoll":
            epoll = select.epoll()
            self.addCleanup(epoll.close)
            return epoll.fileno()
        elif kind == "pipe without reader":
            read_end, fd = os.pipe()
            os.close(read_end)
        self.addCleanup(os.close, fd)
        return fd

    def test_reports_the_failure_and_keeps_what_went_before(self):
        for name, stdin, stdout, file_size_limit, message, written in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                wrapper = (() if file_size_limit is None
                           else ("prlimit", "--fsize=%d" % file_size_limit))
                outcome = run(PROGRAM, stdin=self.descriptor(stdin, directory),
                              stdout=self.descriptor(stdout, directory), wrapper=wrapper)
                if stdout == "pipe":
                    self.assertEqual(outcome.out, written)
                if stdout == "file":
                    with open(os.path.join(directory, "out"), "rb") as out:
                        self.assertEqual(out.read(), written)
                self.assert_io_report(outcome, message)

    def test_socket_time_limit_refuses_the_call_when_it_runs_out(self):
        """A socket with a time limit on its calls is a blocking descriptor that answers EAGAIN
        once the time is up: a pause that waits longer, or a write that finds no room for as
        long, is refused."""
        for reading in (True, False):
            with self.subTest("reading" if reading else "writing"):
                ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
                with ours, theirs:
                    ours.setsockopt(socket.SOL_SOCKET,
                                    socket.SO_RCVTIMEO if reading else socket.SO_SNDTIMEO,
                                    struct.pack("ll", 0, 20000))
                    if not reading:
                        # Full: the peer reads nothing.
                        try:
                            while ours.send(b"f" * 4096, socket.MSG_DONTWAIT) > 0:
                                pass
                        except BlockingIOError:
                            pass
                    outcome = run(PROGRAM, stdin=ours.fileno() if reading else os.devnull,
                                  stdout=os.devnull if reading else ours.fileno())
                self.assert_io_report(outcome, b"I/O error 11.")


class FailureTest(RunTest):
    def test_failed_final_write_is_reported_not_lost(self):
        """A reader that leaves before the last 100 bytes: the final write fails and says so."""
        with start(PROGRAM) as child:
            child.write(b"\n\n\n")
            self.assertEqual(child.read(384, 5), TRANSCRIPT[:384])
            child.close_stream("stdout")
            self.assert_io_report(child.finish(b"\n"), b"I/O error 32.")

    def test_shared_output_and_error_keep_their_order(self):
        """With standard output and standard error on one pipe (2>&1), what the run wrote before
        the failure comes before the report."""
        read_end, write_end = os.pipe()
        try:
            with start(PROGRAM, stdin=CLOSED, stdout=write_end, stderr=write_end) as child:
                os.close(write_end)
                write_end = None
                text = read_all(read_end)
                self.assertEqual(child.finish().status, 1)
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        before = lines_before_pause(1)
        self.assertEqual(text[:len(before)], before)
        check_report(self, text[len(before):], b"I/O error 104.", MODULE)

    def test_closed_error_still_ends_with_status_one(self):
        """With standard error closed too, the report is lost but the status still tells."""
        self.assertEqual(run(PROGRAM, stdin=os.devnull, stdout=CLOSED, stderr=CLOSED).status, 1)


def run_without_proc(program, argv0, env=None, from_descriptor=False):
    """Runs `program` with standard output closed, /proc hidden (a mount namespace covers it),
    and `argv0` as its argv[0], started by its path or from a descriptor (fexecve); None when
    the namespace cannot be made."""
    # A user namespace lets anyone make the mount namespace; root needs none, and in a chroot
    # may not make one.
    namespaces = "-m" if os.geteuid() == 0 else "-rm"
    if from_descriptor:
        start_it = ("%s -c 'import os, sys; os.execve(os.open(sys.argv[1], os.O_RDONLY), "
                    "sys.argv[2:], os.environ)' \"$0\" \"$1\"" % sys.executable)
    else:
        start_it = """bash -c 'exec -a "$1" "$0"' "$0" "$1\""""
    script = "mount -t tmpfs none /proc && exec " + start_it
    hidden = run("/usr/bin/unshare", argv0="unshare",
                 args=[namespaces, "sh", "-c", script, program, argv0], stdin=os.devnull,
                 stdout=CLOSED, env=env)
    return None if hidden.err.startswith(b"unshare: ") else hidden


class ModuleNameTest(RunTest):
    # Copies of the executable under other file names, started with other argv[0]s.
    NAMES = [("renamed copy", "foo", None), ("other argv[0]", "foo", "/usr/bin/something-else"),
             ("empty argv[0]", "foo", ""), ("long file name", "n" * 250, None),
             ("name that ends like a deleted one", "odd (deleted)", None)]

    def test_report_names_the_executables_file(self):
        """The report names the executable's file as the system knows it, whatever argv[0]
        says."""
        for name, file_name, argv0 in self.NAMES:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                if EMULATED and file_name.endswith(" (deleted)"):
                    self.skipTest("qemu-user answers a readlink of /proc/self/exe with the "
                                  "program's path, but a stat of it with its own file")
                copy = shutil.copy(PROGRAM, os.path.join(directory, file_name))
                outcome = run(copy, stdin=os.devnull, stdout=CLOSED, argv0=argv0)
                self.assert_io_report(outcome, b"I/O error 105.", file_name)

    def test_deleted_executable_is_named_without_the_systems_mark(self):
        """An executable deleted while it runs (an upgrade during a pause) is still named
        plainly, even when another file now has the name that the system gives the deleted
        one."""
        for impostor in (False, True):
            with self.subTest("another file named as the deleted one" if impostor
                              else "deleted"), tempfile.TemporaryDirectory() as directory:
                copy = shutil.copy(PROGRAM, os.path.join(directory, "gone2d"))
                with start(copy) as child:
                    self.assertEqual(len(child.read(128, 5)), 128)
                    os.remove(copy)
                    if impostor:
                        with open(copy + " (deleted)", "wb") as other:
                            other.write(b"not the program")
                    child.close_stream("stdout")
                    self.assert_io_report(child.finish(), b"I/O error 32.", "gone2d")

    def test_started_by_the_dynamic_loader_the_name_is_the_programs(self):
        """Started as the loader's argument, the running executable is the loader: the report
        names the file that was executed."""
        loader = Image(DEB_PROGRAM).interpreter
        self.assertIsNotNone(loader)
        loader = on_this_machine(DEB_PROGRAM, loader)
        self.assertEqual(run(loader, args=[DEB_PROGRAM], stdin=os.devnull).out, TRANSCRIPT)
        outcome = run(loader, args=[DEB_PROGRAM], stdin=os.devnull, stdout="/dev/full")
        self.assert_io_report(outcome, b"I/O error 28.", "objects2d")

    @unittest.skipIf(EMULATED, "the kernel starts a script's program itself, which for another "
                     "machine's needs binfmt_misc, not qemu-user alone")
    def test_started_by_a_script_the_name_is_the_programs(self):
        """A script whose first line names the program runs the program: the report names the
        program, not the script, which holds no code."""
        for program in (PROGRAM, DEB_PROGRAM):
            with self.subTest(program), tempfile.TemporaryDirectory() as directory:
                script = os.path.join(directory, "myscript")
                with open(script, "w") as text:
                    text.write("#!%s\n" % program)
                os.chmod(script, 0o755)
                outcome = run(script, stdin=os.devnull, stdout=CLOSED)
                self.assert_io_report(outcome, b"I/O error 105.", os.path.basename(program))

    @unittest.skipIf(BUILD.sanitized, "the sanitizers' runtimes need /proc")
    @unittest.skipIf(EMULATED, "a shell's exec starts the program, which for another machine's "
                     "needs binfmt_misc, not qemu-user alone")
    def test_without_proc_the_name_is_the_path_it_was_started_by(self):
        """Started through a link, the program is named by the file it runs; without /proc, by
        the path it was started by, whatever argv[0] says, and where the system does not give
        that path, by the last part of argv[0]."""
        with tempfile.TemporaryDirectory() as directory:
            link = os.path.join(directory, "alias2d")
            os.symlink(PROGRAM, link)
            self.assert_io_report(run(link, stdin=os.devnull, stdout=CLOSED), b"I/O error 105.")
            hidden = {argv0: run_without_proc(link, argv0)
                      for argv0 in (link, "/usr/bin/something-else", "")}
            if None in hidden.values():
                self.skipTest("no mount namespace")
            for argv0, outcome in hidden.items():
                with self.subTest(argv0=argv0):
                    self.assert_io_report(outcome, b"I/O error 105.", "alias2d")
            faults_link = os.path.join(directory, "faults2d")
            os.symlink(FAULTS_PROGRAM, faults_link)
            without_path = run_without_proc(faults_link, "/usr/bin/named-by-argv0",
                                            {"OBJECTS2D_FAULTS": "getauxval:1:zero"})
            self.assertIsNotNone(without_path)
            self.assert_io_report(without_path, b"I/O error 105.", "named-by-argv0")
            # Started from a descriptor, the path it was started by is the descriptor's.
            from_descriptor = run_without_proc(link, "/usr/bin/named-by-argv0",
                                               from_descriptor=True)
            self.assertIsNotNone(from_descriptor)
            self.assert_io_report(from_descriptor, b"I/O error 105.", "named-by-argv0")


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
