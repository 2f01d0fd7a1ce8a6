"""GoogleTest's executables under the same protocol as the Python tests, so that the one
skip mechanism is theirs too: ctest's SKIP_RETURN_CODE and a line "harness: skipped CASE:
REASON" for each case skipped (GTEST_SKIP) or disabled (DISABLED_), which GoogleTest itself
counts as no failure. The executables run as the harness runs any program: natively, under
qemu-user or under Wine.

`list` lists an executable's cases when ctest runs (tests/discover.cmake), with every filter of
the environment overridden, so that no run's list depends on an earlier run's environment; and
it fails where a source of the executable contributes no case, as a file whose body sits behind
a mistyped #ifdef does. `run` runs the cases (one, or all of them: under Wine, where each start
costs a prefix's, an executable is one entry) and reads GoogleTest's XML report of them.

Usage: python3 -m objects2d_harness.gtest list EXECUTABLE SOURCE...
       python3 -m objects2d_harness.gtest run EXECUTABLE [CASE] [--sources SOURCE...]
SOURCE is a path as the compiler names the file, relative to the sources (tests/unit/...)."""
import os
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from .running import start
from .runner import SKIPPED

# As long as ctest's timeout of the entry lets it run.
_NO_LIMIT = float("inf")


def _report(executable, *options, stdout=1):
    """Runs `executable` with `options` and GoogleTest's XML report; (status, report's root)."""
    # In the entry's working folder, named relative to it: the path is the same file under
    # Wine, whose programs take no Unix path as absolute.
    with tempfile.TemporaryDirectory(dir=".", prefix="gtest-report.") as directory:
        path = os.path.join(os.path.relpath(directory), "report.xml")
        with start(executable, stdin=os.devnull, stdout=stdout, stderr=2,
                   args=(*options, "--gtest_output=xml:" + path)) as child:
            status = child.wait(_NO_LIMIT)
        if not os.path.exists(path):
            return status, None
        return status, ElementTree.parse(path).getroot()


def _cases(root):
    for suite in root.iter("testsuite"):
        for case in suite.iter("testcase"):
            yield suite.get("name") + "." + case.get("name"), case


def _without_a_case(root, sources):
    files = {os.path.normpath(case.get("file", "").replace("\\", "/"))
             for _, case in _cases(root)}
    return [source for source in sources if os.path.normpath(source) not in files]


def list_cases(executable, sources):
    with open(os.devnull, "w") as null:
        status, root = _report(executable, "--gtest_list_tests", "--gtest_filter=*",
                               stdout=null.fileno())
    if status != 0 or root is None:
        sys.exit("%s --gtest_list_tests: status %d, no list" % (executable, status))
    empty = _without_a_case(root, sources)
    if empty:
        sys.exit("%s: no case of %s runs: each test file has one, or is no test file"
                 % (executable, ", ".join(empty)))
    for name, _ in _cases(root):
        print("case " + name)
    return 0


def _skip_reason(case):
    """GTEST_SKIP's message, which follows the line of its place ("FILE:LINE")."""
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    return " ".join(message.split("\n", 1)[-1].split()) or "no reason given"


def run_cases(executable, case=None, sources=()):
    if case is not None and ".DISABLED_" in "." + case:
        print("harness: skipped %s: disabled" % case, file=sys.stderr)
        return SKIPPED
    # Every case, or the one named, whatever GTEST_FILTER says.
    status, root = _report(executable, "--gtest_filter=" + (case or "*"))
    if status != 0 or root is None:
        return 1
    ran, skipped = 0, []
    for name, result in _cases(root):
        if result.get("status") == "notrun":
            skipped.append((name, "disabled"))
        elif result.get("result") == "skipped":
            skipped.append((name, _skip_reason(result)))
        else:
            ran += 1
    empty = _without_a_case(root, sources)
    if empty:
        print("harness: no case of %s runs: each test file has one, or is no test file"
              % ", ".join(empty), file=sys.stderr)
        return 1
    if not ran and not skipped:
        print("harness: %s ran no case" % executable, file=sys.stderr)
        return 1
    for name, reason in skipped:
        print("harness: skipped %s: %s" % (name, reason), file=sys.stderr)
    return SKIPPED if skipped else 0


def _main(arguments):
    if len(arguments) >= 2 and arguments[0] == "list":
        return list_cases(arguments[1], arguments[2:])
    if len(arguments) >= 2 and arguments[0] == "run":
        rest = arguments[2:]
        sources = rest[rest.index("--sources") + 1:] if "--sources" in rest else []
        named = rest[:rest.index("--sources")] if "--sources" in rest else rest
        if len(named) <= 1:
            return run_cases(arguments[1], named[0] if named else None, sources)
    sys.exit(__doc__.rsplit("\n\n", 1)[1])


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
