#!/usr/bin/env python3
"""What the roots leg (scripts/roots.sh) reads from this machine and from the README.

  scripts/roots.py mirrors           the machine's Debian mirror and its security mirror, from
                                     its apt sources, for a root of another release:
                                     "MIRROR SECURITY_MIRROR"
  scripts/roots.py command SECTION   the first command block of a section of the README
"""
import glob
import re
import sys


def mirrors():
    with open("/etc/os-release") as release:
        codename = re.search(r"^VERSION_CODENAME=(\S+)", release.read(), re.M).group(1)
    found = {}

    def take(uri, suites):
        for suite in suites:
            for key, name in (("main", codename), ("security", codename + "-security")):
                if suite == name:
                    found.setdefault(key, uri)

    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as sources:
            stanzas = re.split(r"\n\s*\n", sources.read())
        for stanza in stanzas:
            fields = dict((line.split(":", 1)[0].strip(), line.split(":", 1)[1].split())
                          for line in stanza.splitlines()
                          if ":" in line and not line.startswith(("#", " ", "\t")))
            if "deb" in fields.get("Types", []) and fields.get("Enabled", ["yes"]) != ["no"]:
                for uri in fields.get("URIs", []):
                    take(uri, fields.get("Suites", []))
    for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list"))]:
        if not glob.glob(path):
            continue
        with open(path) as sources:
            lines = sources.read().splitlines()
        for line in lines:
            words = re.sub(r"\[[^]]*\]", "", line.split("#")[0]).split()
            if len(words) >= 3 and words[0] == "deb":
                take(words[1], words[2:3])
    if "main" not in found or "security" not in found:
        sys.exit("no Debian mirror and security mirror for %s in the machine's apt sources"
                 % codename)
    print(found["main"], found["security"])


def command(section):
    with open("README.md") as readme:
        parts = readme.read().split("\n## %s\n" % section, 1)
    if len(parts) != 2 or parts[1].count("```\n") < 2:
        sys.exit("README.md: no section '%s' with a command block" % section)
    print(parts[1].split("```\n", 2)[1].strip())


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "mirrors":
        mirrors()
    elif len(sys.argv) == 3 and sys.argv[1] == "command":
        command(sys.argv[2])
    else:
        sys.exit(__doc__)
