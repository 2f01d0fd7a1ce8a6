#!/usr/bin/env python3
"""Checks what a package holds.

check_package.py zip|tar|deb ARCHIVE DIR FILE...   the archive (of a .deb, its files) holds
                                                   exactly these files (folders aside); it is
                                                   unpacked into DIR
check_package.py pe-resources EXE VERSION          the Windows executable carries its version
                                                   and its manifest
"""
import io
import re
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


def check_resources(executable, version):
    image = open(executable, "rb").read()
    text = image.decode("utf-16-le", "ignore") + image[1:].decode("utf-16-le", "ignore")
    for name, value in [("ProductName", "objects2d"), ("ProductVersion", version),
                        ("FileVersion", version), ("OriginalFilename", "objects2d.exe")]:
        if not re.search(f"{name}\0+{re.escape(value)}\0", text):
            sys.exit(f"{executable}: no {name} {value} in its version resource")
    for needed in [b'level="asInvoker"', b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                   b"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"]:
        if needed not in image:
            sys.exit(f"{executable}: its manifest lacks {needed.decode()}")


if __name__ == "__main__":
    if sys.argv[1] == "pe-resources":
        check_resources(sys.argv[2], sys.argv[3])
    else:
        check_files(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
