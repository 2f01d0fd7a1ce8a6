#!/usr/bin/env python3
"""The packages that cpack made in PACKAGES, as their users and Debian's tools get them: the
tarball and the .deb of a Linux build, the zip of the Windows build, and nothing else there.
Each holds exactly its files, in order of their paths, every folder above them with its own
entry, folders 0755, files 0644 and programs 0755, owned by root (0) (a zip's by no one), each
dated with the sources' date: SOURCE_DATE_EPOCH where it is set, else the date of the top entry
of packaging/debian/changelog (a zip's in UTC). The programs are stripped and linked as each
package promises; the .deb passes lintian and dpkg's own reckoning; every package carries the
notices of what its program holds.

The packages' folder, the sources, the version and the platform whose packages these are
(linux, x86-64's; linux-aarch64 or linux-s390x; win32) come from the build
(objects2d_harness.build); so does its compiler: a clang build's lintian overrides, the
GCC-built release's, lintian does not judge.
"""
import calendar
import collections
import glob
import io
import os
import re
import struct
import subprocess
import tarfile
import tempfile
import types
import unittest
import zipfile

from objects2d_harness import unpack
from objects2d_harness.build import BUILD
from source_date import source_date

ARGUMENTS = types.SimpleNamespace(PACKAGES=BUILD.shipped, SOURCE_DIR=BUILD.source_dir,
                                  VERSION=BUILD.version, PLATFORM=BUILD.packages_platform,
                                  clang=BUILD.compiler == "Clang")
VERSION = ARGUMENTS.VERSION
ROOT = (0, 0, "root", "root")


def tool(*command, **options):
    """What `command` printed; a failed or missing tool fails the test that called it."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise AssertionError("%s: status %d\n%s%s" % (" ".join(command), done.returncode,
                                                        done.stdout, done.stderr))
    return done.stdout


Package = collections.namedtuple(
    "Package", "file files program machine needed unhardened relocations notices texts")
WIN32_TOP = "objects2d-%s-win32/" % VERSION
DOC = "usr/share/doc/objects2d/"
# What each platform's build packs: each package's files, its program and the machine it is for
# (None for Windows, whose image tests/wine reads), the shared libraries that the program needs
# (None: a Windows executable's imports are tests/wine's), what of hardening-check's findings it
# goes without (each option is a finding's), how its relocations are kept (packed: DT_RELR), and
# the notices of what it holds and the licences' texts. Fortify: no call of the program's can be
# checked (lintian-overrides says why); bind-now: lazy binding saves a tenth of the run (the
# same); control-flow protection (CET): neither Debian 12's flags nor its C library have it;
# the static program's stack protector is its code's (blhc reads its build), which
# hardening-check looks for in the dynamic symbols that a static program has not. Arm's branch
# protection and every machine's flags are read in the programs' compile lines
# (release_test.py's BuildTypeTest).
DEB_UNHARDENED = ["--nofortify", "--nobindnow", "--nocfprotection"]
# What the notices must name: the GNU C Library's licence, where its source is, how to link the
# program again, and its own notices; GCC's runtime libraries and their exception; the LGPL's
# own text.
GLIBC = ["GNU C Library", "Lesser General Public", "version 2.1", "apt-get source glibc",
         "To link the program again", "All code incorporated from 4.4 BSD"]
GCC_RUNTIME = ["libstdc++ and libgcc", "GCC RUNTIME LIBRARY EXCEPTION"]
LGPL = ["GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 2.1, February 1999"]
# The licences' texts that a package carries, each whole, as Debian carries it: (the file that
# carries it, Debian's copy, and the text's first and last words there, or None for the whole
# file).
LGPL_TEXT = ("/usr/share/common-licenses/LGPL-2.1", None)
EXCEPTION_TEXT = ("/usr/share/doc/libgcc-s1/copyright",
                  ("GCC RUNTIME LIBRARY EXCEPTION", "requirements of the license of GCC."))
# A static PIE relocates itself at its start, its relocations packed (DT_RELR) where the linker
# packs that machine's: x86-64's ("packed"); Debian 12's binutils packs no Arm relocations
# ("either"). Debian 12's s390x has no static PIE, its static program linked at a fixed address
# (None): the build finds which (BUILD.static_pie).
STATIC_RELOCATIONS = {"x86_64": "packed", "aarch64": "either",
                      "s390x": "either" if BUILD.static_pie else None}


def tarball(machine):
    top = "objects2d-%s-linux-%s/" % (VERSION, machine)
    return Package("objects2d-%s-linux-%s.tar.gz" % (VERSION, machine),
                   [top + name for name in ("bin/objects2d", "share/doc/objects2d/LGPL-2.1",
                                            "share/doc/objects2d/LICENSE",
                                            "share/doc/objects2d/NOTICE",
                                            "share/doc/objects2d/README.md",
                                            "share/man/man1/objects2d.1.gz")],
                   top + "bin/objects2d", machine, [],
                   DEB_UNHARDENED + ["--nostackprotector"] +
                   ([] if STATIC_RELOCATIONS[machine] else ["--nopie"]),
                   STATIC_RELOCATIONS[machine],
                   [(top + "share/doc/objects2d/NOTICE", GLIBC + GCC_RUNTIME),
                    (top + "share/doc/objects2d/LGPL-2.1", LGPL)],
                   [(top + "share/doc/objects2d/LGPL-2.1", *LGPL_TEXT),
                    (top + "share/doc/objects2d/NOTICE", *EXCEPTION_TEXT)])


# The packages of a build for PLATFORM: x86-64's Linux ("linux"), another machine's Linux, whose
# tarball alone is made ("linux-MACHINE"), or Windows ("win32").
PLATFORMS = {
    "linux": [
        tarball("x86_64"),
        Package("objects2d_%s_amd64.deb" % VERSION,
                ["usr/bin/objects2d", DOC + "README.md.gz", DOC + "changelog.gz",
                 DOC + "copyright", "usr/share/lintian/overrides/objects2d",
                 "usr/share/man/man1/objects2d.1.gz"],
                "usr/bin/objects2d", "x86_64", ["libc.so.6"], DEB_UNHARDENED, "either",
                [(DOC + "copyright", ["libstdc++ and libgcc", "GCC-exception-3.1",
                                      "GCC RUNTIME LIBRARY EXCEPTION"])],
                [(DOC + "copyright", *EXCEPTION_TEXT)]),
    ],
    "linux-aarch64": [tarball("aarch64")],
    "linux-s390x": [tarball("s390x")],
    "win32": [
        Package("objects2d-%s-win32.zip" % VERSION,
                [WIN32_TOP + name for name in ("LICENSE.txt", "NOTICE.txt", "README.txt",
                                               "bin/objects2d.exe")],
                WIN32_TOP + "bin/objects2d.exe", None, None, None, None,
                [(WIN32_TOP + "NOTICE.txt",
                  ["mingw-w64", "License: ZPL-2.1", "Files: mingw-w64-libraries/winpthreads/*",
                   "License: expat"] + GCC_RUNTIME)],
                [(WIN32_TOP + "NOTICE.txt", *EXCEPTION_TEXT)]),
    ],
}


def platform_packages():
    """The packages of the build's platform, which PACKAGES must hold, and nothing more."""
    present = sorted(os.path.basename(path)
                     for pattern in ("*.deb", "*.tar.gz", "*.zip")
                     for path in glob.glob(os.path.join(ARGUMENTS.PACKAGES, pattern)))
    packages = PLATFORMS[ARGUMENTS.PLATFORM]
    if present != sorted(package.file for package in packages):
        raise AssertionError("%s holds %s: not the %s packages" % (ARGUMENTS.PACKAGES, present,
                                                                    ARGUMENTS.PLATFORM))
    return packages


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
        date = source_date(ARGUMENTS.SOURCE_DIR)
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


# e_machine of each machine's ELF files.
ELF_MACHINES = {"x86_64": 62, "aarch64": 183, "s390x": 22}


def elf_order(data):
    """The byte order of a 64-bit ELF file, for struct: s390x's is big-endian."""
    return {1: "<", 2: ">"}[data[5]]


def elf_machine(data):
    return struct.unpack_from(elf_order(data) + "H", data, 18)[0]


def elf_sections(data):
    """The names of a 64-bit ELF file's sections."""
    order = elf_order(data)
    shoff, = struct.unpack_from(order + "Q", data, 40)
    shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 58)
    headers = [struct.unpack_from(order + "IIQQQQ", data, shoff + number * shentsize)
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
                if package.relocations is None:  # no static PIE on this machine
                    self.assertRegex(dynamic, r"Type: +EXEC ")
                    continue
                # A position-independent executable, the static one too (which
                # hardening-check takes for a library).
                self.assertRegex(dynamic, r"Type: +DYN ")
                self.assertRegex(dynamic, r"\(FLAGS_1\) +Flags: .*\bPIE\b")
                if package.relocations == "packed":
                    self.assertRegex(dynamic, r"\(RELR\) +0x[0-9a-f]+")
                    self.assertRegex(dynamic, r"\(RELRSZ\) +[1-9][0-9]* \(bytes\)")

    def test_each_linux_program_is_of_its_packages_machine(self):
        # A cross build whose compiler is the build machine's would pack, and test under the
        # emulator's name, programs of another machine.
        for package in self.packages:
            if package.machine is not None:
                with self.subTest(package.file):
                    with open(self.program(package), "rb") as program:
                        data = program.read(64)
                    self.assertEqual(data[:5], b"\x7fELF\x02")  # 64 bits, as each of them
                    self.assertEqual(elf_machine(data), ELF_MACHINES[package.machine],
                                     "%s is not %s's (ELF's e_machine)" % (package.program,
                                                                           package.machine))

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
        # Its overrides, each with its reason, are packaging/debian/lintian-overrides', written
        # for the release's program, which GCC builds: clang's may leave one of them unused
        # (clang 19 with glibc 2.40 fortifies calls that GCC leaves unchecked), which lintian
        # reports however it is told to suppress that. A clang build's is judged without the
        # overrides, and without the tags they name.
        unjudged = []
        if ARGUMENTS.clang:
            with open(os.path.join(ARGUMENTS.SOURCE_DIR, "packaging/debian/lintian-overrides")) \
                    as overrides:
                tags = re.findall(r"(?m)^objects2d: (\S+)", overrides.read())
            unjudged = ["--no-override", "--suppress-tags", ",".join(tags)]
        lintian = subprocess.run(["lintian", "--fail-on", "error,warning,info,pedantic",
                                  "--pedantic", "--display-info", *unjudged,
                                  self.path(self.deb)],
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


def words(text):
    """The words of a text, however it is wrapped (a copyright file's "." lines are empty)."""
    return " ".join(re.sub(r"(?m)^ \.$", "", text).split())


# What Debian's releases have changed in a licence's text since it was written, each form the
# same to a reader: the Free Software Foundation's postal address for its web address (Debian
# 13), where to find the licence, and the names in the example of a disclaimer.
LICENCE_FORMS = [
    (r"write to the Free Software Foundation, Inc\., 51 Franklin Street, Fifth Floor, Boston, "
     r"MA 02110-1301 USA|see <https://www\.gnu\.org/licenses/>\.", "WHERE-TO-FIND-IT"),
    (r"51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA|<https://fsf\.org/>",
     "THE-FOUNDATION'S-ADDRESS"),
    (r"Ty Coon|Moe Ghoul", "A-NAME"),
]


def licence_words(text):
    """The words of a licence's text, the forms that releases have changed made one."""
    found = words(text)
    for forms, one in LICENCE_FORMS:
        found = re.sub(forms, one, found)
    return found


def dep5_licences(text):
    """(named, carried): the licences that the machine-readable copyright file in `text` names
    for files, each alone, and those whose text it carries (a License field with a body)."""
    start = text.find("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/")
    named, carried = set(), set()
    if start < 0:
        return named, carried
    for paragraph in re.split(r"\n(?:[ \t]*\n)+", text[start:]):
        if not re.match(r"[\w-]+:", paragraph):
            break  # the copyright file ends, and a text of another kind follows
        for name, body in re.findall(r"(?m)^License: *(.*)\n?((?:[ \t].*\n?)*)", paragraph):
            if body.strip():
                carried.add(name.strip())
            else:
                named.update(re.split(r" (?:and|or) ", name.strip()))
    return named, carried


def prose(text):
    """The paragraphs of a notice's own words: all up to its last heading (a line underlined
    with = or -), the texts that it carries coming after it; none in a copyright file."""
    headings = list(re.finditer(r"(?m)^[=-]{3,}$", text))
    if text.startswith("Format:") or not headings:
        return []
    return re.split(r"\n[ \t]*\n", text[:headings[-1].end()].strip("\n"))


class NoticeTest(PackagesTest):
    def notice(self, package, notice):
        with open(os.path.join(self.unpacked[package.file], notice), newline="") as file:
            text = file.read()
        if package.file.endswith(".zip"):  # as Notepad reads it
            self.assertNotRegex(text, r"[^\r]\n")
            text = text.replace("\r\n", "\n")
        return text

    def test_each_package_carries_the_notices_of_what_its_program_holds(self):
        for package in self.packages:
            for notice, phrases in package.notices:
                with self.subTest(package.file, notice=notice):
                    text = self.notice(package, notice)
                    self.assertEqual([phrase for phrase in phrases if phrase not in text], [])

    def test_each_licence_that_a_notice_names_has_its_whole_text_in_the_package(self):
        for package in self.packages:
            for notice, _ in package.notices:
                with self.subTest(package.file, notice=notice):
                    named, carried = dep5_licences(self.notice(package, notice))
                    self.assertEqual(sorted(named - carried), [], "named without their text")
            for carrier, debian, span in package.texts:
                with self.subTest(package.file, text=carrier, debian=debian):
                    texts = [self.notice(package, carrier)]
                    with open(debian) as file:
                        texts.append(file.read())
                    if span is not None:
                        first, last = span
                        texts = [text[text.index(first):text.index(last, text.index(first))
                                      + len(last)] if first in text and last in text else ""
                                 for text in texts]
                    self.assertEqual(licence_words(texts[0]), licence_words(texts[1]))

    def test_each_sentence_of_a_notice_ends_in_its_own_paragraph(self):
        # A paragraph may stop at a command set apart below it, whose sentence goes on after it;
        # any other ends a sentence, or a line end has broken one.
        for package in self.packages:
            for notice, _ in package.notices:
                paragraphs = prose(self.notice(package, notice))
                for at, paragraph in enumerate(paragraphs):
                    if paragraph.startswith(" ") or re.search(r"\n[=-]{3,}$", paragraph):
                        continue
                    before_a_command = at + 1 < len(paragraphs) and \
                        paragraphs[at + 1].startswith(" ")
                    with self.subTest(package.file, notice=notice, paragraph=paragraph[:40]):
                        if not before_a_command:
                            self.assertRegex(paragraph, r"[.:]$")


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


# Each platform's packages are its classes: the .deb's on x86-64's Linux, the zip's on Windows,
# neither on another machine's Linux; the class that they derive from is none.
if ARGUMENTS.PLATFORM != "linux":
    del DebTest
if ARGUMENTS.PLATFORM != "win32":
    del ZipTest
del PackagesTest


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
