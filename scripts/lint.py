#!/usr/bin/env python3
"""One checker over the files of its kind that `git add -A` would take.

usage: scripts/lint.py KIND CHECKER [OPTION...]

KIND is cpp (the C++ sources and headers), python (*.py) or shell (*.sh, and each file whose
first line starts a POSIX shell or bash); the checker is run once, with its options, on every
such file of the working tree, tracked or not yet, but ignored ones. The run fails where the
checker fails, or where one of the files is neither a regular file nor a link (a FIFO or a
device where a file was, which git cannot take and a checker would hang on).
"""
import os
import re
import stat
import subprocess
import sys

SUFFIXES = {"cpp": (".cpp", ".h", ".c", ".inc"), "python": (".py",), "shell": (".sh",)}
SHELL = re.compile(rb"^#!.*[/ ](ba)?sh$")


def files(kind):
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout.decode().split("\0")
    chosen = []
    for path in filter(None, listed):
        try:
            mode = os.lstat(path).st_mode
        except FileNotFoundError:
            continue  # deleted in the working tree: no file to check
        if not (stat.S_ISREG(mode) or stat.S_ISLNK(mode)):
            sys.exit(f"{path} is neither a file nor a link: git cannot take it")
        if path.endswith(SUFFIXES[kind]):
            chosen.append(path)
        elif kind == "shell" and stat.S_ISREG(mode):
            with open(path, "rb") as file:
                if SHELL.match(file.readline().rstrip(b"\n")):
                    chosen.append(path)
    return chosen


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in SUFFIXES:
        sys.exit(__doc__.split("\n\n")[1])
    chosen = files(sys.argv[1])
    if not chosen:
        sys.exit(f"no {sys.argv[1]} file to check")
    done = subprocess.run([*sys.argv[2:], *chosen], check=False)
    if done.returncode:
        sys.exit(f"{os.path.basename(sys.argv[2])}: status {done.returncode}")
    print(f"{os.path.basename(sys.argv[2])}: {len(chosen)} files, clean")


if __name__ == "__main__":
    main()
