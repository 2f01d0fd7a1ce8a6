#!/usr/bin/env python3
"""The summary of a leg's ctest run, read from the JUnit file that the leg's test preset has
ctest write into the build folder (BUILD_DIR/ctest-junit.xml).

Usage: ctest_summary.py LEG BUILD_DIR

Prints one line, "BUILD_DIR: P passed, F failed, S skipped, of N entries", then a line for each
entry that failed, and for each case skipped (each entry skipped where it names no case) with
its reason: "BUILD_DIR: skipped CASE: REASON". A skipped entry is a Python test that exited
with the harness's code for a skip, each case named on a line "harness: skipped CASE: REASON"
(an expected failure among them, whose reason is "expected failure: ..."), a GoogleTest run that
skipped cases and failed none (GTEST_SKIP's "[  SKIPPED ]"), or an entry that ctest did not run
as it is disabled; an entry that passed with GoogleTest's cases renamed DISABLED_ in it (one
entry an executable, as on Windows) skipped them. Every other entry that did not pass failed,
one not run among them.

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
GTEST_RUN = re.compile(r"^\[ RUN      \] (\S+)\r?\n(.*?)^\[  SKIPPED \] \1 \(", re.M | re.S)
# What fails a GoogleTest run whose "[  SKIPPED ]" ctest took for a skip all the same: a case
# failed, or a sanitizer reported.
FAILURE = re.compile(r"^\[  FAILED  \]|^==\d+==ERROR|: runtime error: ", re.M)
GTEST_DISABLED = re.compile(r"^  YOU HAVE (\d+) DISABLED TESTS?", re.M)


def gtest_skips(output):
    """"CASE: REASON" for each case that a GoogleTest run skipped: the message that follows
    GTEST_SKIP's "FILE:LINE: Skipped"."""
    found = []
    for case, lines in GTEST_RUN.findall(output):
        reason = re.sub(r"^.*: Skipped\r?\n", "", lines, flags=re.M).strip()
        found.append("%s: %s" % (case, " ".join(reason.split()) or "no reason given"))
    return found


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
        disabled = GTEST_DISABLED.search(output)
        if status == "run" and disabled:
            skipped.append((name, ["%s: %s of its GoogleTest cases disabled (DISABLED_)"
                                   % (name, disabled.group(1))]))
        elif status == "run":
            passed.append(name)
        elif status == "notrun" and message.startswith("SKIP_RETURN_CODE="):
            skipped.append((name, HARNESS_SKIP.findall(output) or ["%s: %s" % (name, message)]))
        elif status == "notrun" and message == "SKIP_REGULAR_EXPRESSION_MATCHED":
            failure = FAILURE.search(output)
            if failure:
                failed.append("%s (skipped, but %r)" % (name, failure.group(0).strip()))
            else:
                skipped.append((name, gtest_skips(output) or ["%s: %s" % (name, message)]))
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
