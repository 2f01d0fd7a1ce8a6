#!/usr/bin/env python3
"""Out of memory whatever the C++ runtime has set up: the heap short from the process's start,
by a real limit on its data (the .deb's executable and the static one) or by every allocation
failing from the Nth on (the --wrap build). Where the heap cannot supply an object, the run ends
with the report of EOutOfMemory, status 1, nothing on standard output: never a death by signal.

Under the tightest limits the C library's own start-up fails before main (the static build's by
a signal, the loader of the .deb's with status 127), which no program can help. Those come first
as the limit grows: once one limit lets main run, every larger one must too.

The allocations fail in the --wrap build on Linux (tests/faults/syscall_faults.cpp), in the
build of tests/faults/heap_faults_win32.cpp on Windows, which runs under Wine: the limits on data
are Linux's alone.
"""
import concurrent.futures
import unittest

from objects2d_harness import TRANSCRIPT, emulator, parse_report, run
from objects2d_harness.build import BUILD

WINDOWS = BUILD.platform == "win32"
FAULTS_PROGRAM = BUILD.programs["objects2d_heap_faults" if WINDOWS else "objects2d_faults"]
# The two programs under limits, on Linux: the .deb's executable and the static one.
LIMITED = [] if WINDOWS else [BUILD.programs["objects2d_deb"], BUILD.programs["objects2d"]]
COMPLETE, OUT_OF_MEMORY = "complete", "out of memory"


@unittest.skipIf(BUILD.sanitized, "the sanitizers' runtime needs more than the limits leave")
class OutOfMemoryTest(unittest.TestCase):
    def outcome(self, what, outcome):
        self.assertNotIn(b"terminate called", outcome.err, what)
        # Wine says so when a process crashes, whose status, with runs side by side, is at times
        # 0 all the same.
        if outcome.err.startswith(b"wine: Unhandled"):
            return "crashed: %r" % outcome.err[:80]
        report = parse_report(outcome.err)
        if outcome.status == 0:
            self.assertEqual((outcome.out, outcome.err), (TRANSCRIPT, b""), what)
            return COMPLETE
        if outcome.status == 1 and report is not None:
            self.assertEqual((report.class_name, report.message),
                             (b"EOutOfMemory", b"Out of memory."), what)
            self.assertEqual(outcome.out, b"", what)
            return OUT_OF_MEMORY
        return "before main: status %d %r" % (outcome.status, outcome.err[:80])

    def check_scan(self, outcomes, out_of_memory_seen=True):
        """`outcomes`, (setting, outcome) as the setting grows: deaths before main first, then
        only complete runs and reports, ending complete."""
        reached = [i for i, (_, outcome) in enumerate(outcomes)
                   if outcome in (COMPLETE, OUT_OF_MEMORY)]
        self.assertTrue(reached, outcomes)
        self.assertEqual([o for o in outcomes[reached[0]:] if o[1] not in (COMPLETE, OUT_OF_MEMORY)],
                         [], outcomes)
        self.assertEqual(outcomes[-1][1], COMPLETE, outcomes)
        if out_of_memory_seen:
            self.assertIn(OUT_OF_MEMORY, [outcome for _, outcome in outcomes], outcomes)

    def limited(self, program, out_of_memory_seen):
        if emulator(program):
            self.skipTest("under qemu-user a limit on data limits the emulator's own heap, which "
                          "it needs before the program starts")
        outcomes = []
        for kib in range(16, 521, 8):
            outcome = run(program, stdin=b"", wrapper=["prlimit", "--data=%d" % (kib * 1024)])
            outcomes.append((kib, self.outcome("%s under %d KiB" % (program, kib), outcome)))
        self.check_scan(outcomes, out_of_memory_seen)

    @unittest.skipUnless(LIMITED, "limits on data are Linux's")
    def test_the_package_build_under_limits_on_its_data(self):
        self.limited(LIMITED[0], out_of_memory_seen=True)

    @unittest.skipUnless(LIMITED, "limits on data are Linux's")
    def test_the_static_build_under_limits_on_its_data(self):
        # Its start-up needs more of the heap than the objects: no limit leaves it between.
        self.limited(LIMITED[1], out_of_memory_seen=False)

    def test_every_allocation_failing_from_the_nth_on(self):
        # The first few allocations are the C library's start-up, the next the C++ runtime's
        # reserve for exceptions, then the three objects'. Side by side, for Wine's sake, whose
        # every run takes a while.
        def failing_from(first):
            return run(FAULTS_PROGRAM, stdin=b"",
                       env={"OBJECTS2D_FAULTS": "malloc:%d+:ENOMEM" % first})
        firsts = range(1, 20)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            done = list(pool.map(failing_from, firsts))
        self.check_scan([(first, self.outcome("malloc:%d+" % first, outcome))
                         for first, outcome in zip(firsts, done)])


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
