#!/usr/bin/env python3
"""The summary of a leg's ctest run, read from the JUnit file that the leg's test preset has
ctest write into the build folder (BUILD_DIR/ctest-junit.xml).

Usage: ctest_summary.py LEG BUILD_DIR

Prints one line, "BUILD_DIR: P passed, F failed, S skipped, of N entries", then a line for each
entry that failed, and for each case skipped (each entry skipped where it names no case) with
its reason: "BUILD_DIR: skipped CASE: REASON". A skipped entry is one that exited with the
harness's code for a skip, each case named on a line "harness: skipped CASE: REASON" (a
GoogleTest case skipped or disabled, an expected failure, whose reason is "expected failure:
..."), or one that ctest did not run as it is disabled. Every other entry that did not pass
failed, one not run among them.

Exits 1 where an entry failed or the file is missing; in CI (CI=true) also where a case was
skipped that tests/skips_in_ci.txt does not list, as "LEG CASE", as one that CI cannot run in
that leg: the reason is not read, so a reworded one needs no new line and a skip allowed in one
leg is not allowed in another.
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

SKIPS_IN_CI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                           "skips_in_ci.txt")
HARNESS_SKIP = re.compile(r"^harness: skipped (.+)$", re.M)


def allowed_in_ci(leg):
    """The cases that tests/skips_in_ci.txt allows to skip in `leg`, from its "LEG CASE  # reason"
    lines."""
    allowed = set()
    with open(SKIPS_IN_CI) as listed:
        for line in listed:
            words = line.split("#", 1)[0].split(None, 1)
            if len(words) == 2 and words[0] == leg:
                allowed.add(words[1].strip())
    return allowed


def summary(leg, build):
    path = os.path.join(build, "ctest-junit.xml")
    if not os.path.exists(path):
        print("%s: no %s: ctest did not run" % (build, path))
        return 1
    passed, failed, skipped = [], [], []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name, status = case.get("name"), case.get("status")
        output = case.findtext("system-out") or ""
        skip = case.find("skipped")
        message = skip.get("message", "") if skip is not None else ""
        if status == "run":
            passed.append(name)
        elif status == "notrun" and message.startswith("SKIP_RETURN_CODE="):
            skipped.append((name, HARNESS_SKIP.findall(output) or ["%s: %s" % (name, message)]))
        elif status == "disabled":
            skipped.append((name, ["%s: disabled" % name]))
        else:
            failed.append("%s (%s)" % (name, message or status))
    total = len(passed) + len(failed) + len(skipped)
    print("%s: %d passed, %d failed, %d skipped, of %d entries"
          % (build, len(passed), len(failed), len(skipped), total))
    for name in failed:
        print("%s: failed %s" % (build, name))
    cases = []
    for name, skips in skipped:
        for skip in skips:
            print("%s: skipped %s%s" % (build, skip, "" if skip.startswith(name) else
                                        " (in %s)" % name))
            cases.append(skip.split(": ", 1)[0])
    status = 1 if failed or not total else 0
    if os.environ.get("CI") == "true":
        allowed = allowed_in_ci(leg)
        for case in cases:
            if case not in allowed:
                print("%s: in CI no case is skipped but those that %s lists for the %s leg:"
                      " not %s" % (build, os.path.relpath(SKIPS_IN_CI), leg, case))
                status = 1
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    sys.exit(summary(sys.argv[1], sys.argv[2]))
