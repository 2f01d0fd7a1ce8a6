#!/usr/bin/env python3
"""Checks what a package holds, and how.

check_package.py zip|tar|deb ARCHIVE DIR DATE FILE...
    the archive (of a .deb, its files) holds exactly these files (folders aside); it is
    unpacked into DIR. Its entries (and a .deb's control archive's) come in order of their
    paths, folders 0755, files 0644 and those in a bin/ folder 0755, owned by user and group 0
    (root), a zip's by no one; each is dated DATE (seconds since 1970), a zip's in UTC. A .deb's
    Installed-Size is its files' bytes and 1 KiB a folder, in KiB rounded up.
check_package.py list ARCHIVE
    prints each entry of the archive (of a .deb, its members, then its control archive's and its
    files'), with its mode, owner, time, size and hash: what two packages' bytes differ by
"""
import calendar
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile

ZIP_UNIX = 3


def deb_tar(archive, part):
    return tarfile.open(fileobj=io.BytesIO(subprocess.run(
        ["dpkg-deb", "--%s-tarfile" % part, archive], check=True,
        stdout=subprocess.PIPE).stdout))


def expected_mode(name, folder):
    return 0o755 if folder or "bin" in name.split("/")[:-1] else 0o644


def path_key(name):
    return name.rstrip("/").split("/")


def check_tar(packed, date, problems):
    """The entries of a tar archive: [(name, is a folder, size)]; what is wrong goes to
    `problems`."""
    members = packed.getmembers()
    names = [m.name for m in members]
    if names != sorted(names, key=path_key):
        problems.append("entries not in order of their paths: %s" % names)
    for m in members:
        owner = (m.uid, m.gid, m.uname, m.gname)
        if owner != (0, 0, "root", "root"):
            problems.append("%s owned by %s" % (m.name, owner))
        if m.mode != expected_mode(m.name, m.isdir()):
            problems.append("%s has mode %o" % (m.name, m.mode))
        if m.mtime != date:
            problems.append("%s dated %d, not %d" % (m.name, m.mtime, date))
    return [(m.name.removeprefix("./"), m.isdir(), m.size) for m in members]


def check_zip(packed, date, problems):
    infos = packed.infolist()
    names = [i.filename for i in infos]
    if names != sorted(names, key=path_key):
        problems.append("entries not in order of their paths: %s" % names)
    for i in infos:
        folder = i.is_dir()
        mode = i.external_attr >> 16 & 0o7777
        if i.create_system != ZIP_UNIX or mode != expected_mode(i.filename, folder):
            problems.append("%s has mode %o (system %d)" % (i.filename, mode, i.create_system))
        if i.extra:
            problems.append("%s has extra fields (times, owners): %s" % (i.filename, i.extra.hex()))
        # DOS times count seconds in twos.
        if calendar.timegm(tuple(i.date_time) + (0, 0, 0)) != date - date % 2:
            problems.append("%s dated %s, not %d in UTC" % (i.filename, i.date_time, date))
    return [(i.filename.rstrip("/"), i.is_dir(), i.file_size) for i in infos]


# Python 3.12 on warns of an extraction without a filter; "tar" keeps what older ones did.
TAR_FILTER = {"filter": "tar"} if hasattr(tarfile, "tar_filter") else {}


def check(kind, archive, directory, date, expected):
    shutil.rmtree(directory, ignore_errors=True)
    problems = []
    if kind == "zip":
        with zipfile.ZipFile(archive) as packed:
            entries = check_zip(packed, date, problems)
            packed.extractall(directory)
    else:
        packed = deb_tar(archive, "fsys") if kind == "deb" else tarfile.open(archive)
        with packed:
            entries = check_tar(packed, date, problems)
            packed.extractall(directory, **TAR_FILTER)
    if kind == "deb":
        with deb_tar(archive, "ctrl") as control:
            check_tar(control, date, problems)
        size = (sum(size if not folder else 1024 for _, folder, size in entries) + 1023) // 1024
        field = subprocess.run(["dpkg-deb", "-f", archive, "Installed-Size"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.strip()
        if field != str(size):
            problems.append("Installed-Size: %s, not %d" % (field, size))
    names = sorted(name for name, folder, _ in entries if not folder)
    if names != sorted(expected):
        problems.append("holds %s, not %s" % (names, sorted(expected)))
    if problems:
        sys.exit("%s:\n  %s" % (archive, "\n  ".join(problems)))


def listing(archive):
    def tar_lines(packed, prefix=""):
        with packed:
            for m in packed.getmembers():
                content = packed.extractfile(m).read() if m.isfile() else b""
                yield "%s%s %o %d/%d %s/%s %d %d %s" % (
                    prefix, m.name, m.mode, m.uid, m.gid, m.uname, m.gname, m.mtime, m.size,
                    hashlib.sha256(content).hexdigest()[:16])

    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as packed:
            for i in packed.infolist():
                yield "%s %s %d %08x %s %d %d %s" % (
                    i.filename, i.date_time, i.create_system, i.external_attr, i.extra.hex(),
                    i.compress_type, i.file_size, hashlib.sha256(packed.read(i)).hexdigest()[:16])
    elif archive.endswith(".deb"):
        yield from subprocess.run(["ar", "tv", archive], check=True, stdout=subprocess.PIPE,
                                  text=True, env=dict(os.environ, TZ="UTC")).stdout.splitlines()
        yield from tar_lines(deb_tar(archive, "ctrl"), "control: ")
        yield from subprocess.run(["dpkg-deb", "-f", archive], check=True,
                                  stdout=subprocess.PIPE, text=True).stdout.splitlines()
        yield from tar_lines(deb_tar(archive, "fsys"))
    else:
        yield from tar_lines(tarfile.open(archive))


if __name__ == "__main__":
    if sys.argv[1] == "list":
        print("\n".join(listing(sys.argv[2])))
    else:
        check(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:])
