#!/usr/bin/env python3
"""Lists what a package holds, to show what two packages' bytes differ by (the packages' checks
are ctest's: tests/packages).

check_package.py list ARCHIVE
    prints each entry of the archive (of a .deb, its members, then its control archive's and its
    files'), with its mode, owner, time, size and hash
"""
import hashlib
import io
import os
import subprocess
import sys
import tarfile
import zipfile


def deb_tar(archive, part):
    return tarfile.open(fileobj=io.BytesIO(subprocess.run(
        ["dpkg-deb", "--%s-tarfile" % part, archive], check=True,
        stdout=subprocess.PIPE).stdout))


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
    if sys.argv[1:2] != ["list"] or len(sys.argv) != 3:
        sys.exit("usage: check_package.py list ARCHIVE")
    print("\n".join(listing(sys.argv[2])))
