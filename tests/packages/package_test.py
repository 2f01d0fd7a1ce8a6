#!/usr/bin/env python3
"""The packages that cpack made in PACKAGES, as their users and Debian's tools get them: the
tarball and the .deb of a Linux build, the zip of the Windows build, and nothing else there.
Each holds exactly its files, in order of their paths, every folder above them with its own
entry, folders 0755, files 0644 and programs 0755, owned by root (0) (a zip's by no one), each
dated with the sources' date: SOURCE_DATE_EPOCH where it is set, else the date of the top entry
of packaging/debian/changelog (a zip's in UTC). The programs are stripped and linked as each
package promises; the .deb passes lintian and dpkg's own reckoning; every package carries the
notices of what its program holds.

Usage: package_test.py PACKAGES SOURCE_DIR VERSION PLATFORM [unittest's arguments], PLATFORM
linux or win32, whose packages these are.
"""
import calendar
import collections
import email.utils
import glob
import io
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from objects2d_harness import arguments, unpack

ARGUMENTS = arguments("PACKAGES", "SOURCE_DIR", "VERSION", "PLATFORM")
VERSION = ARGUMENTS.VERSION
ROOT = (0, 0, "root", "root")


def source_date():
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    with open(os.path.join(ARGUMENTS.SOURCE_DIR, "packaging/debian/changelog")) as changelog:
        for line in changelog:
            if trailer := re.match(r" -- .*  (.*)$", line):
                return int(email.utils.parsedate_to_datetime(trailer.group(1)).timestamp())
    raise ValueError("the changelog has no entry with a date")


def tool(*command, **options):
    """What `command` printed; a failed or missing tool fails the test that called it."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise AssertionError("%s: status %d\n%s%s" % (" ".join(command), done.returncode,
                                                        done.stdout, done.stderr))
    return done.stdout


Package = collections.namedtuple("Package", "file files program needed unhardened notices")
TOP = "objects2d-%s-linux-x86_64/" % VERSION
WIN32_TOP = "objects2d-%s-win32/" % VERSION
DOC = "usr/share/doc/objects2d/"
# What each platform's build packs: each package's files, its program, the shared libraries
# that the program needs (None: a Windows executable's imports are tests/wine's), what of
# hardening-check's findings it goes without (each option is a finding's), and the notices of
# what it holds. Fortify: no call of the program's can be checked (lintian-overrides says why);
# bind-now: lazy binding saves a tenth of the run (the same); control-flow protection (CET):
# neither Debian 12's flags nor its C library have it; the static program's stack protector
# is its code's (blhc reads its build), which hardening-check looks for in the dynamic
# symbols that a static program has not.
DEB_UNHARDENED = ["--nofortify", "--nobindnow", "--nocfprotection"]
# What the notices must name: the GNU C Library's licence, where its source is, how to link the
# program again, and its own notices; GCC's runtime libraries and their exception; the LGPL's
# own text.
GLIBC = ["GNU C Library", "Lesser General Public", "version 2.1", "apt-get source glibc",
         "To link the program again", "All code incorporated from 4.4 BSD"]
GCC_RUNTIME = ["libstdc++ and libgcc", "GCC RUNTIME LIBRARY EXCEPTION"]
LGPL = ["GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 2.1, February 1999"]
PLATFORMS = {
    "linux": [
        Package("objects2d-%s-linux-x86_64.tar.gz" % VERSION,
                [TOP + name for name in ("bin/objects2d", "share/doc/objects2d/LGPL-2.1",
                                         "share/doc/objects2d/LICENSE",
                                         "share/doc/objects2d/NOTICE",
                                         "share/doc/objects2d/README.md",
                                         "share/man/man1/objects2d.1.gz")],
                TOP + "bin/objects2d", [], DEB_UNHARDENED + ["--nostackprotector"],
                [(TOP + "share/doc/objects2d/NOTICE", GLIBC + GCC_RUNTIME),
                 (TOP + "share/doc/objects2d/LGPL-2.1", LGPL)]),
        Package("objects2d_%s_amd64.deb" % VERSION,
                ["usr/bin/objects2d", DOC + "README.md.gz", DOC + "changelog.gz",
                 DOC + "copyright", "usr/share/lintian/overrides/objects2d",
                 "usr/share/man/man1/objects2d.1.gz"],
                "usr/bin/objects2d", ["libc.so.6"], DEB_UNHARDENED,
                [(DOC + "copyright", ["libstdc++ and libgcc", "GCC-exception-3.1",
                                      "GCC RUNTIME LIBRARY EXCEPTION"])]),
    ],
    "win32": [
        Package("objects2d-%s-win32.zip" % VERSION,
                [WIN32_TOP + name for name in ("LICENSE.txt", "NOTICE.txt", "README.txt",
                                               "bin/objects2d.exe")],
                WIN32_TOP + "bin/objects2d.exe", None, None,
                [(WIN32_TOP + "NOTICE.txt",
                  ["mingw-w64", "License: ZPL-2.1", "Files: mingw-w64-libraries/winpthreads/*",
                   "License: expat"] + GCC_RUNTIME)]),
    ],
}


def platform_packages():
    """The packages of the platform that PACKAGES holds; it must hold all of them, and nothing
    more."""
    present = sorted(os.path.basename(path)
                     for pattern in ("*.deb", "*.tar.gz", "*.zip")
                     for path in glob.glob(os.path.join(ARGUMENTS.PACKAGES, pattern)))
    for packages in PLATFORMS.values():
        if present == sorted(package.file for package in packages):
            return packages
    raise AssertionError("%s holds %s: not one platform's packages" % (ARGUMENTS.PACKAGES,
                                                                        present))


Entry = collections.namedtuple("Entry", "name folder mode owner date size")


def path_key(name):
    return name.rstrip("/").split("/")


def tar_entries(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as packed:
        return [Entry(m.name.removeprefix("./").rstrip("/"), m.isdir(), m.mode,
                      (m.uid, m.gid, m.uname, m.gname), m.mtime, m.size)
                for m in packed.getmembers() if m.name not in (".", "./")]


def zip_entries(path):
    with zipfile.ZipFile(path) as packed:
        # A zip's times are DOS times, local, in seconds counted in twos: read as UTC.
        return [Entry(i.filename.rstrip("/"), i.is_dir(), i.external_attr >> 16 & 0o7777,
                      (i.create_system, i.extra), calendar.timegm(i.date_time + (0, 0, 0)),
                      i.file_size) for i in packed.infolist()]


def ar_dates(path):
    """{member: date} of a .deb's ar archive."""
    with open(path, "rb") as packed:
        data = packed.read()
    if not data.startswith(b"!<arch>\n"):
        raise AssertionError("%s is not an ar archive" % path)
    dates, at = {}, 8
    while at < len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        dates[header[:16].decode("ascii").rstrip()] = int(header[16:28])
        at += 60 + size + size % 2
    return dates


def deb_part(path, part):
    """The tar archive of a .deb's files ("fsys") or of its control files ("ctrl")."""
    return subprocess.run(["dpkg-deb", "--%s-tarfile" % part, path], check=True,
                          capture_output=True).stdout


def entries(path):
    """[Entry] of the package's files (of a .deb, its files and then its control files)."""
    if path.endswith(".zip"):
        return zip_entries(path)
    if path.endswith(".deb"):
        return tar_entries(deb_part(path, "fsys")) + [
            entry._replace(name="control:" + entry.name)
            for entry in tar_entries(deb_part(path, "ctrl"))]
    with open(path, "rb") as packed:
        return tar_entries(packed.read())


class PackagesTest(unittest.TestCase):
    """Each of the platform's packages unpacked, for the classes below."""

    @classmethod
    def setUpClass(cls):
        cls.packages = platform_packages()
        cls.directory = tempfile.TemporaryDirectory()
        cls.unpacked = {}
        for package in cls.packages:
            cls.unpacked[package.file] = os.path.join(cls.directory.name, package.file)
            unpack(cls.path(package), cls.unpacked[package.file])

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    @staticmethod
    def path(package):
        return os.path.join(ARGUMENTS.PACKAGES, package.file)

    def program(self, package):
        return os.path.join(self.unpacked[package.file], package.program)


class EntriesTest(PackagesTest):
    def test_each_package_holds_its_files_in_order_with_the_modes_owner_and_date(self):
        date = source_date()
        for package in self.packages:
            with self.subTest(package.file):
                found = entries(self.path(package))
                data = [entry for entry in found if not entry.name.startswith("control:")]
                for archive in data, [entry for entry in found if entry not in data]:
                    names = [entry.name for entry in archive]
                    self.assertEqual(names, sorted(names, key=path_key))
                self.assertEqual(sorted(entry.name for entry in data if not entry.folder),
                                 sorted(package.files))
                folders = {"/".join(path_key(name)[:end]) for name in package.files
                           for end in range(1, len(path_key(name)))}
                self.assertEqual(sorted(entry.name for entry in data if entry.folder),
                                 sorted(folders))
                zipped = package.file.endswith(".zip")
                for entry in found:
                    program = entry.name == package.program
                    mode = 0o755 if entry.folder or program else 0o644
                    self.assertEqual(
                        (entry.name, oct(entry.mode), entry.owner, entry.date),
                        (entry.name, oct(mode), (3, b"") if zipped else ROOT,
                         date - date % 2 if zipped else date))
                if package.file.endswith(".deb"):
                    members = ar_dates(self.path(package))
                    self.assertEqual(members, dict.fromkeys(members, date))


def elf_sections(data):
    """The names of an ELF file's sections."""
    shoff, = struct.unpack_from("<Q", data, 40)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 58)
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + number * shentsize)
               for number in range(shnum)]
    strings = headers[shstrndx][4]
    return [data[strings + name:data.index(b"\0", strings + name)].decode()
            for name, *_ in headers]


def pe_sections(data):
    """The names of a PE file's sections (long ones, "/N", from its string table), and
    whether it has a symbol table."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    count, = struct.unpack_from("<H", data, pe + 6)
    symbols, symbol_count = struct.unpack_from("<II", data, pe + 12)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    names = []
    for number in range(count):
        name = data[table + 40 * number:table + 40 * number + 8].rstrip(b"\0").decode()
        if name.startswith("/") and symbols:
            at = symbols + 18 * symbol_count + int(name[1:])
            name = data[at:data.index(b"\0", at)].decode()
        names.append(name)
    return names, symbol_count != 0


class ExecutableTest(PackagesTest):
    def test_each_program_is_stripped_of_symbols_debugging_and_the_compilers_names(self):
        for package in self.packages:
            with self.subTest(package.file):
                with open(self.program(package), "rb") as program:
                    data = program.read()
                if data[:2] == b"MZ":
                    sections, symbols = pe_sections(data)
                else:
                    sections = elf_sections(data)
                    symbols = ".symtab" in sections
                self.assertFalse(symbols)
                self.assertEqual([name for name in sections
                                  if name.startswith((".debug", ".comment"))
                                  or name == ".note"], [])
                # Nor in the data, where GCC puts them on Windows.
                self.assertEqual(data.count(b"GCC: ("), 0)

    def test_no_program_links_the_verbose_terminate_handler_or_the_demangler(self):
        # The program raises no exception (a failed check ends the run, src/runtime/run.cpp):
        # the C++ library's handler of one that nothing catches, which names its type, stays
        # out, and with it the demangler (its table's text).
        for package in self.packages:
            with self.subTest(package.file):
                with open(self.program(package), "rb") as program:
                    data = program.read()
                for text in (b"terminate called after throwing",
                             b"std::basic_string<char, std::char_traits<char>, std::allocator"):
                    self.assertEqual(data.count(text), 0, text)

    def test_each_linux_program_needs_the_libraries_its_package_promises(self):
        for package in self.packages:
            if package.needed is None:
                continue
            with self.subTest(package.file):
                dynamic = tool("readelf", "--wide", "--file-header", "--dynamic",
                               "--program-headers", self.program(package))
                needed = re.findall(r"\(NEEDED\) +Shared library: \[(.*)\]", dynamic)
                self.assertEqual(needed, package.needed)
                # No loader named where none is needed: the static program loads itself.
                self.assertEqual("program interpreter" in dynamic, bool(package.needed))
                # A position-independent executable, the static one too (which
                # hardening-check takes for a library).
                self.assertRegex(dynamic, r"Type: +DYN ")
                self.assertRegex(dynamic, r"\(FLAGS_1\) +Flags: .*\bPIE\b")

    def test_hardening_check_finds_each_linux_program_hardened(self):
        # Branch protection is Arm's (x86's is CET, above); the hardening-check of Debian 13
        # looks for it on every machine, Debian 12's knows it not. Its help exits with 1.
        usage = subprocess.run(["hardening-check", "--help"], capture_output=True, text=True)
        self.assertTrue(usage.stdout.startswith("Usage:"), usage)
        arm_only = ["--nobranchprotection"] if "--nobranchprotection" in usage.stdout else []
        for package in self.packages:
            if package.unhardened is not None:
                with self.subTest(package.file):
                    tool("hardening-check", *package.unhardened, *arm_only,
                         self.program(package))


class DebTest(PackagesTest):
    """The .deb as Debian's tools see it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        [cls.deb] = [package for package in cls.packages if package.file.endswith(".deb")]

    def field(self, name):
        return tool("dpkg-deb", "--field", self.path(self.deb), name).strip()

    def debian_folder(self):
        """A scratch folder with the debian/control and changelog that dpkg's tools read."""
        folder = tempfile.mkdtemp(dir=self.directory.name)
        os.mkdir(os.path.join(folder, "debian"))
        with open(os.path.join(folder, "debian/control"), "w") as control:
            control.write("Source: objects2d\nMaintainer: %s\n\nPackage: objects2d\n"
                          "Architecture: any\nDescription: objects2d\n objects2d\n"
                          % self.field("Maintainer"))
        with open(os.path.join(folder, "debian/changelog"), "w") as changelog:
            changelog.write("objects2d (%s) unstable; urgency=medium\n\n  * Packed.\n\n"
                            " -- %s  Tue, 22 Dec 2026 12:47:00 +0000\n"
                            % (VERSION, self.field("Maintainer")))
        return folder

    def test_its_control_fields(self):
        self.assertEqual([self.field(name) for name in ("Package", "Version", "Section",
                                                         "Architecture")],
                         ["objects2d", VERSION, "misc", "amd64"])
        self.assertRegex(self.field("Maintainer"), r"^objects2d developers <.*@.*>$")

    def test_depends_is_what_dpkg_shlibdeps_works_out_for_its_program(self):
        folder = self.debian_folder()
        found = tool("dpkg-shlibdeps", "-O", "-e", self.program(self.deb), cwd=folder)
        self.assertEqual("shlibs:Depends=" + self.field("Depends"), found.strip())

    def test_installed_size_is_what_dpkg_gencontrol_computes_for_its_files(self):
        folder = self.debian_folder()
        control = tool("dpkg-gencontrol", "-O", "-P" + self.unpacked[self.deb.file],
                       cwd=folder)
        [size] = re.findall(r"^Installed-Size: (\d+)$", control, re.MULTILINE)
        self.assertEqual(self.field("Installed-Size"), size)

    def test_lintian_has_nothing_to_say_at_any_level(self):
        # Its overrides, each with its reason, are packaging/debian/lintian-overrides'.
        lintian = subprocess.run(["lintian", "--fail-on", "error,warning,info,pedantic",
                                  "--pedantic", "--display-info", self.path(self.deb)],
                                 capture_output=True, text=True)
        self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)
        self.assertEqual(re.findall(r"(?m)^[EWIP]: .*", lintian.stdout), [])

    def test_man_shows_its_page(self):
        page = os.path.join(self.unpacked[self.deb.file], "usr/share/man/man1/objects2d.1.gz")
        shown = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING=""))
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        self.assertIn("objects2d - show, move and hide three 2D objects at the console",
                      shown.stdout)


class NoticeTest(PackagesTest):
    def test_each_package_carries_the_notices_of_what_its_program_holds(self):
        for package in self.packages:
            for notice, phrases in package.notices:
                with self.subTest(package.file, notice=notice):
                    with open(os.path.join(self.unpacked[package.file], notice),
                              newline="") as file:
                        text = file.read()
                    if package.file.endswith(".zip"):  # as Notepad reads it
                        self.assertNotRegex(text, r"[^\r]\n")
                        text = text.replace("\r\n", "\n")
                    self.assertEqual([phrase for phrase in phrases if phrase not in text], [])


class ZipTest(PackagesTest):
    """The zip as Windows opens it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        [cls.zip] = [package for package in cls.packages if package.file.endswith(".zip")]

    def test_its_documents_are_the_sources_text_with_cr_lf(self):
        for document, source in ("README.txt", "README.md"), ("LICENSE.txt", "LICENSE"):
            with self.subTest(document):
                with open(os.path.join(self.unpacked[self.zip.file], WIN32_TOP + document),
                          "rb") as file:
                    text = file.read()
                with open(os.path.join(ARGUMENTS.SOURCE_DIR, source), "rb") as file:
                    self.assertEqual(text, file.read().replace(b"\n", b"\r\n"))

    def test_its_program_has_the_pe_time_stamp_0(self):
        with open(self.program(self.zip), "rb") as program:
            data = program.read()
        pe, = struct.unpack_from("<I", data, 0x3C)
        self.assertEqual(struct.unpack_from("<I", data, pe + 8), (0,))


# Each platform's packages are its classes: the .deb's on Linux, the zip's on Windows; the class
# that they derive from is none.
if ARGUMENTS.PLATFORM == "win32":
    del DebTest
else:
    del ZipTest
del PackagesTest


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
