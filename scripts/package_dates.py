#!/usr/bin/env python3
"""Checks that every entry of each package carries one date: a .deb's members and the entries
of its control and data archives, a tarball's entries, a zip's entries (their local times read as
UTC, and any extended time stamp they carry).

Usage: package_dates.py SECONDS PACKAGE..., which prints a line for each package, naming the
entries of another date, and fails on any.
"""
import calendar
import io
import struct
import sys
import tarfile
import time
import zipfile

EXTENDED_TIME_STAMP = 0x5455


def ar_members(data):
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    at = 8
    while at < len(data):
        header = data[at:at + 60]
        name, size = header[:16].decode("ascii").rstrip(), int(header[48:58])
        yield name, int(header[16:28]), data[at + 60:at + 60 + size]
        at += 60 + size + size % 2


def tar_dates(data, prefix=""):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            yield prefix + member.name, member.mtime


def deb_dates(data):
    for name, date, body in ar_members(data):
        yield name, date
        if name.startswith(("control.tar", "data.tar")):
            yield from tar_dates(body, name + ":")


def zip_dates(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for entry in archive.infolist():
            yield entry.filename, calendar.timegm(entry.date_time + (0, 0, 0))
            extra = entry.extra
            while len(extra) >= 4:
                kind, size = struct.unpack("<HH", extra[:4])
                if kind == EXTENDED_TIME_STAMP and size >= 5:
                    yield entry.filename + " (extended time stamp)", \
                        struct.unpack("<I", extra[5:9])[0]
                extra = extra[4 + size:]


def dates(path):
    with open(path, "rb") as package:
        data = package.read()
    if path.endswith(".deb"):
        return list(deb_dates(data))
    if path.endswith((".tar.gz", ".tar.xz", ".tar")):
        return list(tar_dates(data))
    if path.endswith(".zip"):
        return list(zip_dates(data))
    raise ValueError("%s: no known kind of package" % path)


def utc(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def main(expected, paths):
    wrong = False
    for path in paths:
        entries = dates(path)
        others = [(name, date) for name, date in entries if date != expected]
        if others:
            shown = ", ".join("%s %s" % (name, utc(date)) for name, date in others[:3])
            print("%s: %d of %d entries not dated %s: %s%s" % (
                path, len(others), len(entries), utc(expected), shown,
                ", ..." if len(others) > 3 else ""))
        elif not entries:
            print("%s: no entries" % path)
        else:
            print("%s: %d entries, each dated %s" % (path, len(entries), utc(expected)))
        wrong = wrong or bool(others) or not entries
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), sys.argv[2:]))
