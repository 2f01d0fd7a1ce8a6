#!/usr/bin/env python3
"""The sources' date, which every package entry carries: SOURCE_DATE_EPOCH where it is set,
else the date of the top entry of packaging/debian/changelog, as dpkg-buildpackage dates a
package. The sources carry it however they came: a clone, a checkout that git will not read
for another user, or a `git archive` tree, none of which has a commit date to give.

Usage: source_date.py TREE, which prints the date, in seconds since the epoch, of the sources
in TREE; packaging/repack.py and the package tests import source_date(tree).
"""
import email.utils
import os
import re
import sys

CHANGELOG = "packaging/debian/changelog"


def source_date(tree):
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    with open(os.path.join(tree, CHANGELOG), encoding="utf-8") as changelog:
        for line in changelog:
            if trailer := re.match(r" -- .*  (.*)$", line):
                return int(email.utils.parsedate_to_datetime(trailer.group(1)).timestamp())
    raise ValueError("%s has no entry with a date" % os.path.join(tree, CHANGELOG))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: source_date.py TREE")
    print(source_date(sys.argv[1]))
