#!/usr/bin/env python3
"""The failures that the runtime meets at the seam, one run each, through the test build of the
program whose calls at the seam fail as planned (seam_faults.cpp): the same cases on Linux and,
under Wine, on Windows.

The program is the seam's build of the platform, read with the binutils of its machine. A
Windows executable runs under Wine, in the build's prefix; one of another machine under the
emulator that OBJECTS2D_EMULATOR names.

Each run must end with status 1 and exactly one report, whose address is the failing
statement's: just after the call that ends it, in the function that made it (this test owns
that rule; the harness's check_statement_address is it); standard output must hold exactly
what the run wrote before the failure: an exact prefix of the transcript.
"""
import concurrent.futures
import os
import shutil
import sys
import tempfile
import unittest

from objects2d_harness import (BLOCK, MADE_BY, RUN, SCRIPT, SHOW, STATEMENTS, TRANSCRIPT, Case,
                               Image, check_case, is_windows, lines_before_pause, run,
                               statement_at)
from objects2d_harness.build import BUILD

NM, OBJDUMP, PROGRAM = BUILD.nm, BUILD.objdump, BUILD.programs["objects2d_seam_faults"]
WINDOWS = is_windows(PROGRAM)
MODULE = os.path.basename(PROGRAM).encode()
# Four lines of 100 bytes: each pause needs a read of its own.
INPUT = (b"x" * 99 + b"\n") * 4

# Refusals with the system's numbers and the messages the report gives them: on Windows its own
# 2 to 5 have the table's texts, every other number is named by number, the table's 100, 101
# and 106 too; on Linux every number is.
if WINDOWS:
    REFUSALS = [(5, b"File access denied."), (112, b"I/O error 112."), (232, b"I/O error 232."),
                (2, b"File not found."), (101, b"I/O error 101."), (3, b"Invalid filename."),
                (6, b"I/O error 6."), (4, b"Too many open files."), (106, b"I/O error 106."),
                (100, b"I/O error 100."), (233, b"I/O error 233.")]
else:
    REFUSALS = [(5, b"I/O error 5."), (28, b"I/O error 28."), (32, b"I/O error 32."),
                (2, b"I/O error 2."), (101, b"I/O error 101."), (9, b"I/O error 9."),
                (27, b"I/O error 27."), (106, b"I/O error 106."), (100, b"I/O error 100."),
                (21, b"I/O error 21.")]


def cases(long_path_copy):
    """The cases by their names."""
    refusal = iter(REFUSALS * 8)
    planned = []
    # Every output statement refused, the output taken for a console: one statement a write.
    for call in range(1, len(STATEMENTS) + 1):
        number, message = next(refusal)
        planned.append(Case(
            "statement %d" % call, "identify-output:1:console,write-output:%d:%d" % (call, number),
            b"".join(STATEMENTS[:call - 1]), message, {MADE_BY[call - 1]}))
    # Each block of a file refused, or half written, or written not at all.
    kinds = ["refused", "half", "zero", "half and refused"]
    for block in range(1, 5):
        number, message = next(refusal)
        kind = kinds[block - 1]
        result = {"refused": str(number), "half": "half", "zero": "zero",
                  "half and refused": "half+%d" % number}[kind]
        written = BLOCK * (block - 1)
        if kind.startswith("half"):
            written += min(BLOCK, len(TRANSCRIPT) - written) // 2
        last_statement = statement_at(min(BLOCK * block, len(TRANSCRIPT)) - 1)
        planned.append(Case(
            "block %d %s" % (block, kind), "write-output:%d:%s" % (block, result),
            TRANSCRIPT[:written],
            message if kind in ("refused", "half and refused") else b"Disk full.",
            {RUN} if block == 4 else {MADE_BY[last_statement]}))
    # Each pause's read refused: what was buffered before it is still written.
    for pause in range(1, 5):
        number, message = next(refusal)
        planned.append(Case("pause %d" % pause, "read-input:%d:%d" % (pause, number),
                            lines_before_pause(pause), message, {SCRIPT}))
    # The first use of each standard stream: it is not open.
    planned.append(Case("first output", "identify-output:1:unavailable", b"", b"I/O error 105.",
                        {SHOW}))
    planned.append(Case("first input", "identify-input:1:unavailable", lines_before_pause(1),
                        b"I/O error 104.", {SCRIPT}))
    # Each allocation: before any output.
    for allocation in range(1, 4):
        planned.append(Case("allocation %d" % allocation, "allocate:%d:none" % allocation, b"",
                            b"Out of memory.", {SCRIPT}, class_name=b"EOutOfMemory"))
    # The program started from a path longer than Windows' old limit of 260 characters: the
    # report still names it whole.
    planned.append(Case("long path", "identify-output:1:unavailable", b"", b"I/O error 105.",
                        {SHOW}, program=long_path_copy))
    # The close of standard output at the end refused, alone and after a refused last block: it
    # is reported at the end of the run, and never outweighs the first failure.
    number, message = REFUSALS[0]
    planned.append(Case("close refused", "close-output:1:%d" % number, TRANSCRIPT, message,
                        {RUN}))
    planned.append(Case(
        "last block and close refused",
        "write-output:4:%d,close-output:1:%d" % (REFUSALS[1][0], number), TRANSCRIPT[:3 * BLOCK],
        REFUSALS[1][1], {RUN}))
    # The report refused, and then its empty line as well: the status is still 1.
    planned.append(Case("report refused",
                        "identify-output:1:unavailable,write-error:1:%d" % number, b"",
                        err=b"\r\n"))
    planned.append(Case(
        "report and its end refused",
        "identify-output:1:unavailable,write-error:1:%d,write-error:2:zero" % number, b"",
        err=b""))
    planned.append(Case("every write of the report refused",
                        "identify-output:1:unavailable,write-error:1+:%d" % number, b"", err=b""))
    return {case.name: case for case in planned}


def run_case(case):
    return run(case.program or PROGRAM, stdin=INPUT, limit=60,
               env={"OBJECTS2D_SEAM_FAULTS": case.faults})


class SeamFaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp()
        deep = os.path.join(cls.directory, *["d" * 100] * 6)
        os.makedirs(deep)
        cls.cases = cases(shutil.copy(PROGRAM, deep))
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            outcomes = pool.map(run_case, cls.cases.values())
            cls.outcomes = dict(zip(cls.cases, outcomes))
        cls.image = Image(PROGRAM, NM, objdump=OBJDUMP)
        print("seam faults: %d cases, one run each" % len(cls.cases), file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def check(self, name):
        """Checks the case's run and returns the report's address."""
        case = self.cases[name]
        with self.subTest(name, faults=case.faults):
            return check_case(self, case, self.outcomes[name], MODULE, self.image)
        return None

    def check_in_order(self, names):
        """The script runs straight down its code: each address lies after the one before."""
        addresses = [self.check(name) for name in names]
        for before, after, name in zip(addresses, addresses[1:], names[1:]):
            if before is not None and after is not None:
                self.assertGreater(after, before, name)

    def test_every_output_statement_refused(self):
        for name in self.cases:
            if name.startswith("statement "):
                self.check(name)

    def test_each_file_block_refused_or_short(self):
        for name in self.cases:
            if name.startswith("block "):
                self.check(name)

    def test_each_pause_refused(self):
        self.check_in_order(["pause %d" % pause for pause in range(1, 5)])

    def test_first_use_of_each_stream_finds_it_not_open(self):
        self.check("first output")
        self.check("first input")

    def test_each_allocation_refused_before_any_output(self):
        self.check_in_order(["allocation %d" % allocation for allocation in range(1, 4)])

    def test_report_names_a_program_on_a_long_path_whole(self):
        self.check("long path")

    def test_refused_close_is_reported_at_the_end(self):
        self.assertEqual(self.check("close refused"), self.check("last block and close refused"))

    def test_one_statement_one_address(self):
        """Every position line is the one statement of Show: one address, whatever failed it."""
        addresses = {name: self.check(name) for name, case in self.cases.items()
                     if case.made_by == {SHOW}}
        self.assertEqual(len(set(addresses.values())), 1, addresses)

    def test_refused_report_still_ends_with_status_one(self):
        self.check("report refused")
        self.check("report and its end refused")
        self.check("every write of the report refused")


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
