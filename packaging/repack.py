#!/usr/bin/env python3
"""Rewrites the packages that cpack made so that their bytes follow from the files they hold
and the sources' date alone, whoever builds them, with whatever umask, time zone and file
system: the entries sorted by path, each folder of a tar archive with its own entry; folders
0755, files 0644 and programs (what cpack staged executable) 0755; owner and group 0 (root);
every time the sources' date, a zip's in UTC; a .deb's Installed-Size counted from its files as
dpkg-gencontrol counts it.

Usage: repack.py SOURCE_DIR PACKAGE..., which rewrites each .deb, .tar.gz and .zip in place.

What CPack (3.25, Debian 12's) leaves to do, each measured with cpack under umask 077:
- folders: CPack stages them with the builder's umask (0700), CMAKE_INSTALL_DEFAULT_DIRECTORY_
  PERMISSIONS notwithstanding, and packs them so;
- the order: CPack's is its staging's (share/ before bin/, md5sums before control), not the paths';
- the top folders: CPack gives the tarball's, the zip's and a .deb's "." no entry;
- the .deb's ar headers take the umask (0600), and its Installed-Size adds the bytes before it
  rounds, where dpkg-gencontrol rounds each file;
- the zip's times are local, DOS times having no zone.
Owner and times CPack gives with SOURCE_DATE_EPOCH, but an entry rewritten is given them anew.

The sources' date is packaging/source_date.py's.
"""
import gzip
import io
import re
import sys
import tarfile
import time
import zipfile

from source_date import source_date


def path_key(name):
    """Sorts by path, component by component, so that a folder comes before what it holds."""
    return name.rstrip("/").split("/")


def missing_folders(names):
    """The folders above `names` that have no entry of their own, each named "FOLDER/"."""
    keys = [tuple(path_key(name)) for name in names]
    return ["/".join(folder) + "/" for folder in
            {key[:end] for key in keys for end in range(1, len(key))} - set(keys)]


def mode(is_folder, staged_mode):
    return 0o755 if is_folder or staged_mode & 0o100 else 0o644


def repack_tar(packed, date, edit=lambda name, content: content):
    """The tar archive `packed` (its bytes, compressed or not) rewritten, uncompressed; each
    file's content passed through edit(name, content)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(packed)) as source, \
            tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as target:
        members = source.getmembers()
        # cpack gives no entry to the top folder (the tarball's, or a .deb's "."): unpacked, it
        # would be made with the unpacker's umask and time.
        for folder in missing_folders([member.name for member in members]):
            missing = tarfile.TarInfo(folder)
            missing.type = tarfile.DIRTYPE
            members.append(missing)
        for member in sorted(members, key=lambda m: path_key(m.name)):
            if not (member.isdir() or member.isfile()):
                raise ValueError("%s is neither a folder nor a file" % member.name)
            entry = tarfile.TarInfo(member.name)
            entry.type = member.type
            entry.mode = mode(member.isdir(), member.mode)
            entry.uid = entry.gid = 0
            entry.uname = entry.gname = "root"
            entry.mtime = date
            content = None
            if member.isfile():
                content = edit(member.name.removeprefix("./"),
                               source.extractfile(member).read())
                entry.size = len(content)
            target.addfile(entry, None if content is None else io.BytesIO(content))
    return out.getvalue()


def compress(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


def installed_size(data_tar):
    """KiB, as dpkg-gencontrol counts them: each file rounded up to a KiB, and 1 for each
    folder, the top one too (CPack's own count adds the bytes before it rounds)."""
    with tarfile.open(fileobj=io.BytesIO(data_tar)) as files:
        return sum((m.size + 1023) // 1024 if m.isfile() else 1 for m in files.getmembers())


def read_ar(data):
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, at = [], 8
    while at < len(data):
        name, size = data[at:at + 16].decode("ascii").rstrip(), int(data[at + 48:at + 58])
        members.append((name, data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members


def write_ar(members, date):
    out = [b"!<arch>\n"]
    for name, body in members:
        header = "%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name, date, 0, 0, "100644", len(body))
        out += [header.encode("ascii"), body, b"\n" * (len(body) % 2)]
    return b"".join(out)


def repack_deb(data, date):
    members = read_ar(data)
    for name, _ in members:
        if name.startswith(("control.tar", "data.tar")) and not name.endswith(".tar.gz"):
            raise ValueError("%s: only gzip is read" % name)
    [files] = [repack_tar(body, date) for name, body in members if name.startswith("data.tar")]

    def count_size(name, content):
        if name != "control":
            return content
        content, count = re.subn(rb"(?m)^Installed-Size: \d+$",
                                 b"Installed-Size: %d" % installed_size(files), content)
        if count != 1:
            raise ValueError("the control file has no Installed-Size")
        return content

    rewritten = []
    for name, body in members:
        if name.startswith("data.tar"):
            body = compress(files)
        elif name.startswith("control.tar"):
            body = compress(repack_tar(body, date, count_size))
        rewritten.append((name, body))
    return write_ar(rewritten, date)


def repack_zip(data, date):
    out = io.BytesIO()
    # A zip's times are local times without a zone: the sources' date as it is in UTC.
    when = time.gmtime(date)[:6]
    with zipfile.ZipFile(io.BytesIO(data)) as source, \
            zipfile.ZipFile(out, "w") as target:
        members = source.infolist()
        # CPack gives the top folder no entry.
        members += [zipfile.ZipInfo(folder) for folder in
                    missing_folders([member.filename for member in members])]
        for member in sorted(members, key=lambda m: path_key(m.filename)):
            entry = zipfile.ZipInfo(member.filename, when)
            entry.create_system = 3  # Unix, whose modes the upper half of the attributes holds
            folder = member.is_dir()
            entry.external_attr = (mode(folder, member.external_attr >> 16)
                                   | (0o040000 if folder else 0o100000)) << 16
            if folder:
                entry.external_attr |= 0x10  # MS-DOS's folder bit
                target.writestr(entry, b"")
            else:
                target.writestr(entry, source.read(member), zipfile.ZIP_DEFLATED, 9)
    return out.getvalue()


def repack(path, date):
    with open(path, "rb") as package:
        data = package.read()
    if path.endswith(".deb"):
        data = repack_deb(data, date)
    elif path.endswith(".tar.gz"):
        data = compress(repack_tar(data, date))
    elif path.endswith(".zip"):
        data = repack_zip(data, date)
    else:
        raise ValueError("%s: no known kind of package" % path)
    with open(path, "wb") as package:
        package.write(data)


if __name__ == "__main__":
    sources_date = source_date(sys.argv[1])
    for package_file in sys.argv[2:]:
        repack(package_file, sources_date)
