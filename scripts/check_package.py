#!/usr/bin/env python3
"""Checks what a package holds.

check_package.py zip|tar|deb ARCHIVE DIR FILE...   the archive (of a .deb, its files) holds
                                                   exactly these files (folders aside); it is
                                                   unpacked into DIR
"""
import io
import shutil
import subprocess
import sys
import tarfile
import zipfile


def check_files(kind, archive, directory, expected):
    shutil.rmtree(directory, ignore_errors=True)
    if kind == "zip":
        with zipfile.ZipFile(archive) as packed:
            names = [n for n in packed.namelist() if not n.endswith("/")]
            packed.extractall(directory)
    else:
        if kind == "deb":
            files = subprocess.run(["dpkg-deb", "--fsys-tarfile", archive], check=True,
                                   stdout=subprocess.PIPE).stdout
            packed = tarfile.open(fileobj=io.BytesIO(files))
        else:
            packed = tarfile.open(archive)
        with packed:
            names = [m.name.removeprefix("./") for m in packed.getmembers() if not m.isdir()]
            packed.extractall(directory)
    if sorted(names) != sorted(expected):
        sys.exit(f"{archive} holds {sorted(names)}, not {sorted(expected)}")


if __name__ == "__main__":
    check_files(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
