#!/usr/bin/env python3
"""Whole runs of the program's seam test build (tests/seam/seam_faults.cpp) against what
model.py predicts: random input, fed through a pipe in pieces, crossed with plans of failing
calls at the seam; every call and every count of a clean run with each result, for a few inputs
and both kinds of standard output, then random inputs with one or two faults.

The program is the seam's build of the platform: a Windows executable runs under Wine, in the
build's prefix.
Environment: MODEL_SEED picks the cases (printed on every run); MODEL_LONG=1 runs the long form
(scripts/test.sh asks for it in CI); MODEL_RUNS sets the number of random cases; MODEL_CASE runs
one case of the seed's list; MODEL_JOBS the runs at a time (4).
"""
import concurrent.futures
import os
import random
import sys
import time

import model
import piped
from objects2d_harness.build import BUILD

PROGRAM = BUILD.programs["objects2d_seam_faults"]
WINDOWS = piped.harness.is_windows(PROGRAM)
MODULE = os.path.basename(PROGRAM).encode()
LONG = os.environ.get("MODEL_LONG") == "1"
# Per form: the inputs whose space of single faults is run, whole with standard output a pipe
# and, with it taken for a console, whole or with one result of each call drawn; the random
# cases; how long a wait is watched; the time limit of a run.
if WINDOWS:
    SWEEPS, CONSOLE_WHOLE, RANDOM, HOLD, LIMIT = (
        (5, True, 2000, 0.5, 30.0) if LONG else (1, False, 20, 0.5, 30.0))
else:
    SWEEPS, CONSOLE_WHOLE, RANDOM, HOLD, LIMIT = (
        (20, True, 15000, 0.2, 10.0) if LONG else (2, True, 300, 0.2, 10.0))
RANDOM = int(os.environ.get("MODEL_RUNS", RANDOM))
JOBS = int(os.environ.get("MODEL_JOBS", 4))
SEED = int(os.environ.get("MODEL_SEED", random.SystemRandom().randrange(1 << 32)))

# System error numbers that refusals carry: the first few have the runtime's texts on Windows.
NUMBERS = ([2, 3, 4, 5, 6, 100, 101, 106, 109, 112, 232, 104, 105] if WINDOWS else
           [2, 3, 4, 5, 9, 11, 21, 27, 28, 32, 100, 101, 106, 104, 105])


def results(call, rng):
    number = str(rng.choice(NUMBERS))
    return {"identify-input": ["unavailable", "console", "buffered"],
            "identify-output": ["unavailable", "console", "buffered"],
            "read-input": [number, "end"],
            "write-output": [number, "zero", "half", "half+" + str(rng.choice(NUMBERS))],
            "close-output": [number],
            "allocate": ["none"],
            "write-error": [number, "zero", "half"],
            "identify-error": ["unavailable"],
            "read-output": [number], "read-error": [number], "write-input": [number]}[call]


CALLS = ["identify-input", "identify-output", "read-input", "write-output", "close-output",
         "allocate", "write-error", "identify-error", "read-output", "read-error", "write-input"]


def random_input(rng):
    """Lines of random length and bytes, ended by LF, CR LF, a lone CR or nothing, Ctrl-Zs
    here and there; cut into pieces, some just after a CR; the input ended or left open."""
    data = b""
    for _ in range(rng.choice([0, 1, 2, 3, 4, 4, 4, 5, 6])):
        size = rng.choice([0, 0, 1, 5, 20, 100, 127, 128, 129, 200, 300, 500])
        alphabet = rng.choice([b"abc xyz", bytes(range(128, 256)), b"ab\r\r\n\x1a\x00\xff"])
        body = bytes(rng.choice(alphabet) for _ in range(size)).replace(b"\n", b"n")
        data += body + rng.choice([b"\n", b"\n", b"\r\n", b"\r\n", b"\r", b""])
    if data and rng.random() < 0.2:
        at = rng.randrange(len(data) + 1)
        data = data[:at] + b"\x1a" + data[at:]
    cuts = set(rng.sample(range(1, len(data)), min(rng.choice([0, 1, 2, 4]), len(data) - 1))
               if data else [])
    cuts |= {i + 1 for i, byte in enumerate(data[:-1]) if byte == model.CR and rng.random() < 0.3}
    bounds = [0] + sorted(cuts) + [len(data)]
    pieces = [data[a:b] for a, b in zip(bounds, bounds[1:]) if b > a]
    return pieces, rng.random() < 0.8


def line_input(rng, first):
    """Lines with lone CRs in them, each in a piece of its own, so that every pause reads:
    three and the end, which the fourth pause reads (first); or four to six, the input ended or
    left open, with a Ctrl-Z in the third line, after which no pause reads."""
    pieces = []
    for line in range(3 if first else rng.randint(4, 6)):
        size = rng.choice([0, 3, 150])
        body = b"a\rb" + bytes(rng.choice(b"abc \r\x80\xff") for _ in range(size))
        if line == 2 and not first:
            at = rng.randrange(len(body) + 1)
            body = body[:at] + b"\x1a" + body[at:]
        pieces.append(body + rng.choice([b"\n", b"\r\n"]))
    return pieces, first or rng.random() < 0.5


def single_faults(rng, pieces, ends, base, whole=True):
    """Every call, at every count a run with `base` makes and one more, with each result or
    (not `whole`) with one of them."""
    calls = model.predict(pieces, ends, base, MODULE, WINDOWS).calls
    for call in CALLS:
        for n in range(1, calls[call] + 2):
            if (call, n) in base:
                continue
            choices = results(call, rng)
            for result in choices if whole else [rng.choice(choices)]:
                yield {**base, (call, n): result}


def cases(rng):
    """(label, pieces, ends, plan)"""
    made = []
    console = {("identify-output", 1): "console"}
    for sweep in range(SWEEPS):
        pieces, ends = line_input(rng, sweep % 2 == 0)
        made += [("sweep", pieces, ends, plan) for plan in single_faults(rng, pieces, ends, {})]
        made += [("sweep", pieces, ends, plan)
                 for plan in single_faults(rng, pieces, ends, console, CONSOLE_WHOLE)]
    for _ in range(RANDOM):
        pieces, ends = random_input(rng)
        base = console if rng.random() < 0.4 else {}
        kind = rng.choices(["clean", "single", "pair"], [1, 4, 5])[0]
        plan = dict(base)
        for _ in range({"clean": 0, "single": 1, "pair": 2}[kind]):
            plan = rng.choice(list(single_faults(rng, pieces, ends, plan)))
        made.append((kind, pieces, ends, plan))
    return made


def plan_text(plan):
    return ",".join("%s:%d:%s" % (call, n, result) for (call, n), result in plan.items())


def check(case):
    """The differences between the run and the prediction, and the report's address."""
    _, pieces, ends, plan = case
    expected = model.predict(pieces, ends, plan, MODULE, WINDOWS)
    got = piped.run(PROGRAM, {"OBJECTS2D_SEAM_FAULTS": plan_text(plan)}, pieces, end_input=ends, hold=HOLD if expected.waits else None,
                    written=len(expected.out_when_waiting or b""), limit=LIMIT)
    problems = []
    if got.status is None:
        problems.append("no end within %g s" % LIMIT)
    elif got.status != expected.status:
        problems.append("status %d, expected %d" % (got.status, expected.status))
    if got.out != expected.out:
        problems.append("out %r,\n    expected %r" % (got.out, expected.out))
    if expected.waits:
        running, out = got.held
        if not running:
            problems.append("ended where a pause waits for input")
        elif out != expected.out_when_waiting:
            problems.append("out while waiting %r,\n    expected %r" %
                            (out, expected.out_when_waiting))
    address = expected.err_matches(got.err)
    if address is None:
        problems.append("err %r,\n    expected %r" % (got.err, expected.err))
    return problems, (expected.statement, address) if isinstance(address, str) else None


def describe(number, case):
    kind, pieces, ends, plan = case
    return ("case %d (%s): MODEL_SEED=%d MODEL_CASE=%d\n  pieces %r, %s\n  "
            "OBJECTS2D_SEAM_FAULTS=%s" % (number, kind, SEED, number, pieces,
                                          "then the end" if ends else "input left open",
                                          plan_text(plan)))


def main():
    start = time.monotonic()
    clean = model.predict([], True, {}, MODULE, WINDOWS).out
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transcript.txt"),
              "rb") as transcript:
        if transcript.read() != clean:
            print("model: the transcript is not the one the rules give", file=sys.stderr)
            return 1
    chosen = cases(random.Random(SEED))
    numbered = list(enumerate(chosen))
    if "MODEL_CASE" in os.environ:
        numbered = [numbered[int(os.environ["MODEL_CASE"])]]
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        checked = list(pool.map(lambda item: check(item[1]), numbered))
    failures = 0
    addresses = {}
    for (number, case), (problems, address) in zip(numbered, checked):
        if problems:
            failures += 1
            if failures <= 10:
                print(describe(number, case) + "\n  " + "\n  ".join(problems), file=sys.stderr)
        if address:
            addresses.setdefault(address[0], {}).setdefault(address[1], number)
    # One address for each statement, whatever made it fail; no two statements with one.
    owners = {}
    for statement, found in sorted(addresses.items()):
        if len(found) > 1:
            failures += 1
            print("statement %r at %d addresses: %s" % (
                statement, len(found),
                ", ".join("%s (case %d)" % item for item in found.items())), file=sys.stderr)
        for address in found:
            owners.setdefault(address, []).append(statement)
    for address, statements in owners.items():
        if len(statements) > 1:
            failures += 1
            print("statements %s all at %s" % (", ".join(statements), address), file=sys.stderr)
    kinds = {kind: sum(case[0] == kind for case in chosen)
             for kind in ("sweep", "clean", "single", "pair")}
    print("model: seed %d, %s form, %d runs (%s), %d statements seen failing, %d failed, %.1f s"
          % (SEED, "long" if LONG else "quick", len(numbered),
             ", ".join("%d %s" % (count, kind) for kind, count in kinds.items()),
             len(addresses), failures, time.monotonic() - start))
    return 1 if failures else 0


if __name__ == "__main__":
    piped.harness.main(main)
