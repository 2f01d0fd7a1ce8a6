"""The protocol between a test file and ctest. ctest knows an entry's verdict by its status
alone, so every outcome that is not a plain pass must say so there: a skipped case, and an
expected failure (which unittest counts as a pass without a word) alike, end the entry with
SKIPPED (ctest's SKIP_RETURN_CODE) and a line "harness: skipped CASE: REASON" on stderr each,
which the leg's summary reads and CI refuses unless it lists the case; a failed case, an
unexpected success, or a run in which no case ran end it with 1.

The entries are the classes that unittest's loader finds tests in, listed when ctest runs
(listing.py), so that a class that is added runs because it is there. A file's main block is
main(), or main(script) for a file without classes, whose script() returns its exit status. A
test file that ends without main() having run (its main block lost) ends with 1 too, and one
that calls unittest.main() is refused: it would end with unittest's statuses."""
import atexit
import os
import re
import sys
import unittest

SKIPPED = 77

# How the test file's run ends: by main(); else it ran no test.
_ENDED_BY = []
_IN_TEST_FILE = os.path.basename(sys.argv[0]).endswith("_test.py")


def _check_ended_by_main():
    if _IN_TEST_FILE and not _ENDED_BY and not hasattr(sys, "last_value"):
        sys.stdout.flush()
        print("%s ran no test: its main block does not call objects2d_harness.main()"
              % sys.argv[0], file=sys.stderr, flush=True)
        os._exit(1)


atexit.register(_check_ended_by_main)


def _refuse_to_run(*_, **__):
    sys.exit("%s: its main block calls unittest.main(); objects2d_harness.main() runs the tests"
             % sys.argv[0])


_unittest_main = unittest.main
unittest.main = _refuse_to_run


def _reason(traceback):
    """The exception's line of a traceback: what an expected failure failed with."""
    lines = [line for line in traceback.strip().splitlines() if line.strip()]
    return " ".join(lines[-1].split()) if lines else "no reason given"


def main(script=None):
    _ENDED_BY.append("main")
    if script is not None:
        sys.exit(1 if script() else 0)
    entry = re.sub(r"_test\.py$", "", os.path.basename(sys.argv[0]))
    result = _unittest_main(module=sys.modules["__main__"], exit=False, verbosity=2).result
    name = lambda case: str(case.id()).replace("__main__.", entry + ".")  # noqa: E731
    for case in result.unexpectedSuccesses:
        print("harness: unexpected success %s: it is marked as an expected failure"
              % name(case), file=sys.stderr)
    if not result.wasSuccessful():
        sys.exit(1)
    if not result.testsRun and not result.skipped:
        sys.exit("%s: no test ran" % sys.argv[0])
    seen = [(case, reason) for case, reason in result.skipped]
    seen += [(case, "expected failure: " + _reason(traceback))
             for case, traceback in result.expectedFailures]
    for case, reason in seen:
        print("harness: skipped %s: %s" % (name(case), reason), file=sys.stderr)
    sys.exit(SKIPPED if seen else 0)
