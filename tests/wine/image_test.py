#!/usr/bin/env python3
"""The built Windows executable as a file: what objects2d.exe's PE header, import table and
resources say, read from the file itself (this test owns them), and that an edit of the
manifest or of the version resource is built into the executable, and one of the linker script
into every program; and, run under Wine, that the report's address counts from the base the
image was loaded at: a copy linked at another base reports the offsets that objects2d.exe
reports (that each is its statement's is tests/seam/seam_fault_test.py's).

The rebased build is the program's code linked at another base; the scratch copy of the sources
is built with the build's own CMake and generator. The programs run under Wine, in the build's
prefix.
"""
import os
import shutil
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

import objects2d_harness as harness
from objects2d_harness.build import BUILD, copy_sources

NM, VERSION, CMAKE, GENERATOR, SOURCE_DIR = (BUILD.nm, BUILD.version, BUILD.cmake,
                                             BUILD.generator, BUILD.source_dir)
PROGRAM, REBASED = BUILD.programs["objects2d"], BUILD.programs["objects2d_rebased"]

IMAGE_FILE_MACHINE_I386 = 0x14C
PE32 = 0x10B
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000
IMPORT_DIRECTORY, RESOURCE_DIRECTORY = 1, 2
RT_VERSION, RT_MANIFEST = 16, 24
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32, VFT_APP = 0x40004, 1
MANIFEST_V1 = "{urn:schemas-microsoft-com:asm.v1}"


class Image:
    """A PE32 file, as the loader reads it."""

    def __init__(self, path):
        with open(path, "rb") as file:
            self.data = file.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("%s is no PE file" % path)
        (self.machine, sections, self.time_stamp, _, _, optional_size,
         _) = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", self.data, optional)[0]
        self.image_base = struct.unpack_from("<I", self.data, optional + 28)[0]
        self.subsystem_version = struct.unpack_from("<HH", self.data, optional + 48)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", self.data,
                                                                      optional + 68)
        directories = struct.unpack_from("<I", self.data, optional + 92)[0]
        self.directories = [struct.unpack_from("<II", self.data, optional + 96 + 8 * i)
                            for i in range(directories)]
        # Each section's virtual size and address, and its size and place in the file.
        headers = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", self.data, headers + 40 * i + 8)
                         for i in range(sections)]

    def offset(self, rva):
        for size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError("RVA %#x lies in no section" % rva)

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """{DLL name: [function names]}, in the table's order."""
        found = {}
        descriptor = self.offset(self.directories[IMPORT_DIRECTORY][0])
        while True:
            names, _, _, name, first = struct.unpack_from("<IIIII", self.data, descriptor)
            if name == 0:
                return found
            functions = found.setdefault(self.text(name), [])
            thunk = self.offset(names or first)
            while (entry := struct.unpack_from("<I", self.data, thunk)[0]) != 0:
                if not entry & 0x80000000:  # by name: a hint, then the name
                    functions.append(self.text(entry + 2))
                thunk += 4
            descriptor += 20

    def resource(self, kind, number):
        """The data of resource `number` of type `kind`, in its one language."""
        root = self.offset(self.directories[RESOURCE_DIRECTORY][0])

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, root + directory + 12)
            return [struct.unpack_from("<II", self.data, root + directory + 16 + 8 * i)
                    for i in range(named + numbered)]

        directory = 0
        for wanted in (kind, number, None):
            found = [value for key, value in entries(directory) if wanted in (None, key)]
            if len(found) != 1:
                raise LookupError("no single resource %s/%s" % (kind, number))
            directory = found[0] & 0x7FFFFFFF
        rva, size = struct.unpack_from("<II", self.data, root + directory)
        start = self.offset(rva)
        return self.data[start:start + size]


def version_blocks(data, at=0):
    """A version resource's block at `at` as (key, value, children); a text value as str."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + 6
    while data[end:end + 2] != b"\0\0":
        end += 2
    key = data[at + 6:end].decode("utf-16-le")
    value_at = (end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_size]
    if kind == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < at + length:
        children.append(version_blocks(data, child))
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, value, children


def version_strings(image):
    """The version resource's fixed part, and its strings as {name: value}."""
    root, fixed, parts = version_blocks(image.resource(RT_VERSION, 1))
    if root != "VS_VERSION_INFO":
        raise ValueError("the version resource is %r" % root)
    blocks = {name: children for name, _, children in parts}
    [(language, _, strings)] = blocks["StringFileInfo"]
    return fixed, language, {name: value for name, value, _ in strings}, blocks["VarFileInfo"]


class HeaderTest(unittest.TestCase):
    def setUp(self):
        self.image = Image(PROGRAM)

    def test_a_32_bit_console_program_for_windows_7_aware_of_terminal_servers(self):
        self.assertEqual(self.image.machine, IMAGE_FILE_MACHINE_I386)
        self.assertEqual(self.image.magic, PE32)
        self.assertEqual(self.image.subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI)
        self.assertEqual(self.image.subsystem_version, (6, 1))
        self.assertTrue(self.image.dll_characteristics &
                        IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE)

    def test_time_stamp_is_zero(self):
        self.assertEqual(self.image.time_stamp, 0)


class ImportTest(unittest.TestCase):
    def test_only_kernel32_and_msvcrt(self):
        self.assertEqual(sorted(Image(PROGRAM).imports()), ["KERNEL32.dll", "msvcrt.dll"])

    def test_no_handler_of_console_interrupts_and_the_consoles_modes_left_alone(self):
        functions = Image(PROGRAM).imports()["KERNEL32.dll"]
        self.assertNotIn("SetConsoleCtrlHandler", functions)
        self.assertNotIn("SetConsoleMode", functions)


class ResourceTest(unittest.TestCase):
    """What Explorer shows in the file's properties, and what the loader reads as the
    manifest."""

    def test_version_names_the_program_and_its_version(self):
        fixed, language, values, translations = version_strings(Image(PROGRAM))
        (signature, _, file_ms, file_ls, product_ms, product_ls, _, flags, system,
         kind) = struct.unpack_from("<10I", fixed)
        numbers = [int(part) for part in VERSION.split(".")] + [0]
        packed = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
        self.assertEqual(signature, VS_FIXEDFILEINFO_SIGNATURE)
        self.assertEqual((file_ms, file_ls), packed)
        self.assertEqual((product_ms, product_ls), packed)
        self.assertEqual((flags, system, kind), (0, VOS_NT_WINDOWS32, VFT_APP))
        self.assertEqual(language, "040904B0")  # U.S. English, UTF-16
        for name, value in [("ProductName", "objects2d"), ("InternalName", "objects2d"),
                            ("OriginalFilename", "objects2d.exe"), ("FileVersion", VERSION),
                            ("ProductVersion", VERSION)]:
            self.assertEqual(values.get(name), value, name)
        for name in ("CompanyName", "FileDescription", "LegalCopyright"):
            self.assertTrue(values.get(name), name)
        [(_, translation, _)] = translations
        self.assertEqual(struct.unpack("<HH", translation), (0x409, 1200))

    def test_manifest_runs_as_invoker_on_windows_7_to_11(self):
        manifest = ElementTree.fromstring(Image(PROGRAM).resource(RT_MANIFEST, 1))
        v1, v3 = MANIFEST_V1, "{urn:schemas-microsoft-com:asm.v3}"
        compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
        identity = manifest.find(v1 + "assemblyIdentity").attrib
        self.assertEqual((identity["name"], identity["version"], identity["processorArchitecture"]),
                         ("objects2d", VERSION + ".0", "x86"))
        level = manifest.find(".//%srequestedExecutionLevel" % v3).attrib
        self.assertEqual((level["level"], level["uiAccess"]), ("asInvoker", "false"))
        systems = {system.attrib["Id"]
                   for system in manifest.iter(compatibility + "supportedOS")}
        self.assertEqual(systems, {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
                                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
                                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
                                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  # 10 and 11


class RebuildTest(unittest.TestCase):
    """An edit of the manifest or of the version resource reaches the executable at the next
    build: in a scratch copy of the sources, built once, then edited and built again."""

    @classmethod
    def setUpClass(cls):
        scratch = os.path.abspath("rebuild")
        shutil.rmtree(scratch, ignore_errors=True)
        cls.source, cls.build = os.path.join(scratch, "source"), os.path.join(scratch, "build")
        copy_sources(cls.source)
        subprocess.run([CMAKE, "-S", cls.source, "-B", cls.build, "-G", GENERATOR,
                        "--toolchain", os.path.join(cls.source, "cmake/i686-w64-mingw32.cmake"),
                        "-DOBJECTS2D_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        cls.rebuild()

    @classmethod
    def rebuild(cls):
        subprocess.run([CMAKE, "--build", cls.build, "--target", "objects2d"], check=True,
                       stdout=subprocess.DEVNULL)
        return Image(os.path.join(cls.build, "objects2d.exe"))

    def edit(self, name, old, new):
        path = os.path.join(self.source, "packaging", "windows", name)
        with open(path, encoding="utf-8") as file:
            text = file.read()
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text.replace(old, new))

    def test_an_edited_manifest_is_built_in(self):
        self.edit("objects2d.exe.manifest", "<description>", "<description>Edited: ")
        manifest = ElementTree.fromstring(self.rebuild().resource(RT_MANIFEST, 1))
        self.assertRegex(manifest.find(MANIFEST_V1 + "description").text, "^Edited: ")

    def test_an_edited_version_resource_is_built_in(self):
        self.edit("objects2d.rc.in", '"InternalName", "objects2d"', '"InternalName", "edited"')
        _, _, values, _ = version_strings(self.rebuild())
        self.assertEqual(values["InternalName"], "edited")


class LinkerScriptTest(unittest.TestCase):
    """Every program of the build is linked with the script that leaves the compilers' names out
    (packaging/windows/no-compiler-names.ld), and so is linked again when it changes: the script
    is among each one's inputs in the build's graph, as Ninja tells it."""

    def test_every_program_is_linked_again_when_the_script_changes(self):
        if GENERATOR != "Ninja":
            self.skipTest("the build's graph is read from Ninja, and this build is %s's"
                          % GENERATOR)
        script = os.path.join(SOURCE_DIR, "packaging", "windows", "no-compiler-names.ld")
        for target, program in sorted(BUILD.programs.items()):
            with self.subTest(target):
                query = subprocess.run(
                    [CMAKE, "--build", BUILD.build_dir, "--", "-t", "query",
                     os.path.relpath(program, BUILD.build_dir)],
                    check=True, capture_output=True, text=True).stdout
                lines = query.splitlines()
                inputs = [line.strip(" |") for line in lines[2:lines.index("  outputs:")]]
                self.assertIn(script, inputs, "%s is not linked again when the script changes"
                              % os.path.basename(program))


class AddressTest(unittest.TestCase):
    def test_offsets_count_from_the_base_the_image_was_loaded_at(self):
        """On Windows the loader may move the image (it has relocations); under Wine it never
        does, so a copy linked at another base stands in for a moved one."""
        self.assertNotEqual(Image(REBASED).image_base, Image(PROGRAM).image_base)
        rebased = harness.Image(REBASED, NM)
        # The first statement, and the first pause on input that is not open.
        for failure, made_by in [({"stdout": "/dev/full"}, {harness.SHOW}),
                                 ({"stdin": harness.CLOSED}, {harness.SCRIPT})]:
            with self.subTest(made_by):
                reports = [harness.parse_report(harness.run(program, **failure).err)
                           for program in (PROGRAM, REBASED)]
                self.assertNotIn(None, reports)
                self.assertEqual(reports[1].address, reports[0].address)
                harness.check_statement_address(self, rebased, reports[1].address, made_by)


if __name__ == "__main__":
    harness.main()
