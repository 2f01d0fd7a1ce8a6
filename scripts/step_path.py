#!/usr/bin/env python3
"""The PATH that a leg runs with: a folder of links to the commands of its packages alone.

usage: scripts/step_path.py FOLDER PACKAGE...

FOLDER is made afresh, with a link to each command (of /usr/sbin, /usr/bin, /sbin and /bin)
that these installed packages give, or what they depend on (Depends and Pre-Depends, each
alternative taken by what is installed, a virtual package by what provides it), or what a
minimal Debian root has (the required packages and apt, as debootstrap's minbase). So a leg
whose packages (scripts/packages.txt) leave out one that it calls fails where it calls it, as
on a machine that its setup alone made, and a command that Debian puts in /usr/sbin is found
by a user whose PATH has no /usr/sbin. Without dpkg there are no packages to read: the folder
is not made, and the script fails.
"""
import os
import re
import shutil
import subprocess
import sys

BIN = ("/usr/sbin", "/usr/bin", "/sbin", "/bin")
FIELDS = "${binary:Package}\t${Package}\t${db:Status-Abbrev}\t${Priority}\t${Depends}, ${Pre-Depends}\t${Provides}\n"


def installed():
    """Each installed package (by its name, and by name:arch) and what provides each name."""
    listed = subprocess.run(["dpkg-query", "-W", "-f", FIELDS], capture_output=True, text=True,
                            check=True).stdout
    packages, provides = {}, {}
    for line in listed.splitlines():
        qualified, name, status, priority, depends, provided = line.split("\t")
        if not status.startswith("ii"):
            continue
        entry = (qualified, priority, depends)
        packages.setdefault(name, entry)
        packages[qualified] = entry
        for virtual in filter(None, (item.split()[0] for item in provided.split(",") if item)):
            provides.setdefault(virtual.strip(), qualified)
    return packages, provides


def closure(wanted, packages, provides):
    seen, todo = set(), list(wanted)
    while todo:
        name = re.sub(r":(any|native)$", "", todo.pop())
        entry = packages.get(name) or packages.get(provides.get(name, ""))
        if entry is None:
            if name in wanted:
                sys.exit(f"step_path.py: {name} is not installed")
            continue
        if entry[0] in seen:
            continue
        seen.add(entry[0])
        for group in filter(None, (item.strip() for item in entry[2].split(","))):
            choices = [re.sub(r"\s*\(.*", "", choice).strip() for choice in group.split("|")]
            chosen = [choice for choice in choices
                      if re.sub(r":(any|native)$", "", choice) in packages
                      or re.sub(r":(any|native)$", "", choice) in provides]
            todo.extend(chosen[:1])
    return seen


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    folder, wanted = sys.argv[1], sys.argv[2:]
    packages, provides = installed()
    base = [qualified for qualified, priority, _ in packages.values() if priority == "required"]
    chosen = closure([*wanted, *base, "apt"], packages, provides)
    files = subprocess.run(["dpkg-query", "-L", *sorted(chosen)], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    allowed = {os.path.realpath(path) for path in files if os.path.dirname(path) in BIN}
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for directory in BIN:
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            link = os.path.join(folder, name)
            if os.path.realpath(path) in allowed and not os.path.lexists(link):
                os.symlink(path, link)


if __name__ == "__main__":
    main()
