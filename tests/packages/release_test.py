#!/usr/bin/env python3
"""How the packages are made, from the sources: each package preset is a release build (the
Linux one's compile and link lines blhc finds hardened as Debian's are), and its packages, made
with SOURCE_DATE_EPOCH set, are dated by it and pass tests/packages/package_test.py; every build
type but Debug, on each machine, is hardened as the project promises and as that machine's
dpkg-buildflags asks; `cmake --install` puts the static program, its page, README, licence and
notices; there is no source package; and a new version needs its changelog entry, whose number
the manual page takes.

The build and its platform (linux, x86-64's; linux-aarch64 or linux-s390x, another machine's;
win32) come from objects2d_harness.build; the scratch builds go beneath it, with its toolchain.
A Windows build runs only PackagePresetTest, of its preset, another machine's only
BuildTypeTest.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

from objects2d_harness.build import BUILD, ENVIRONMENT, copy_sources, written

ARGUMENTS = types.SimpleNamespace(CMAKE=BUILD.cmake, CPACK=BUILD.cpack,
                                  SOURCE_DIR=BUILD.source_dir, BUILD_DIR=BUILD.build_dir,
                                  VERSION=BUILD.version, PLATFORM=BUILD.packages_platform)
CMAKE, SOURCE_DIR = ARGUMENTS.CMAKE, ARGUMENTS.SOURCE_DIR
JOBS = "8"
# The builds made here take no build type, compiler or flags from the test's environment.
CLEAN = {name: value for name, value in os.environ.items()
         if name not in ("CMAKE_BUILD_TYPE", "CXX", "CXXFLAGS", "CPPFLAGS", "LDFLAGS",
                         "SOURCE_DATE_EPOCH")}


def tool(*command, env=None, cwd=None):
    """What `command` printed, its errors too; a failed or missing tool fails the test."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, env=CLEAN if env is None else env, cwd=cwd)
    if done.returncode != 0:
        raise AssertionError("%s: status %d\n%s" % (" ".join(command), done.returncode,
                                                      done.stdout))
    return done.stdout


# The machine of a build for each platform, and Debian's name of it.
MACHINES = {"linux": "x86_64", "linux-aarch64": "aarch64", "linux-s390x": "s390x"}
DEBIAN_ARCHITECTURES = {"x86_64": "amd64", "aarch64": "arm64", "s390x": "s390x"}
# What the project promises of every build type but Debug, on every machine, whatever this
# release's dpkg-buildflags gives (Debian 12's has neither stack clash nor control-flow
# protection, 13's has both): the compile lines' flags, each machine's control-flow protection
# (x86's CET, Arm's branch protection; s390x has none), and the link lines'.
PROMISED_COMPILE = ["-g", "-fPIE", "-fstack-protector-strong", "-fstack-clash-protection",
                    "-Wformat", "-Werror=format-security", "-Wdate-time", "-D_FORTIFY_SOURCE=2"]
PROMISED_CONTROL_FLOW = {"x86_64": ["-fcf-protection"],
                         "aarch64": ["-mbranch-protection=standard"], "s390x": []}
PROMISED_LINK = ["-Wl,-z,relro"]
# What blhc asks of a machine's build that the project does not promise: s390x's static program
# is linked at a fixed address, glibc having no static PIE's start there.
BLHC_UNASKED = {"x86_64": [], "aarch64": [], "s390x": ["--ignore-line", r".* -static .*"]}


def blhc(log, *options, architecture="amd64"):
    """blhc's verdict on a build log, (status, what it says), with the line by which
    dpkg-buildpackage's log names the architecture (blhc reads from it on)."""
    with tempfile.NamedTemporaryFile("w", suffix=".log") as file:
        file.write("dpkg-buildpackage: info: host architecture %s\n" % architecture + log)
        file.flush()
        done = subprocess.run(["blhc", *options, file.name], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def output_sync(build):
    """What makes `cmake --build`'s log of `build` one whose lines do not interleave: make's
    parallel jobs write their lines as they come, so that a status line and its command can
    be split by another job's, unless each target's output is held until it ends (Ninja
    prints each command's lines whole)."""
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        [generator] = re.findall(r"(?m)^CMAKE_GENERATOR:INTERNAL=(.*)$", cache.read())
    return ["--", "--output-sync=target"] if generator == "Unix Makefiles" else []


def scratch(test):
    folder = tempfile.mkdtemp(dir=ARGUMENTS.BUILD_DIR, prefix="release_test.")
    test.addCleanup(shutil.rmtree, folder)
    return folder


def packed(build, platform):
    """The packages of `build`, made with SOURCE_DATE_EPOCH set, checked by package_test.py,
    which expects every entry dated by it."""
    dated = dict(CLEAN, SOURCE_DATE_EPOCH="1700000000")
    packages = os.path.join(build, "packages")
    tool(ARGUMENTS.CPACK, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", packages,
         env=dated)
    values = written(os.path.join(build, "packages.json"), shipped=packages,
                     packages_platform=platform, compiler="GNU")
    tool(sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      "package_test.py"),
         env=dict(dated, **{ENVIRONMENT: values}))


class PackagePresetTest(unittest.TestCase):
    """The platform's package preset, as the README's package commands use it."""
    PRESETS = {"linux": "package", "win32": "package-windows"}

    def test_the_package_preset_builds_a_hardened_release_whose_packages_pass_their_tests(self):
        build = scratch(self)
        tool(CMAKE, "--preset", self.PRESETS[ARGUMENTS.PLATFORM], "-B", build, cwd=SOURCE_DIR)
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            self.assertIn("CMAKE_BUILD_TYPE:STRING=Release\n", cache.read())
        log = tool(CMAKE, "--build", build, "--verbose", "-j", JOBS, *output_sync(build))
        # Each object's status line followed by its own command: blhc reads the two together.
        lines = log.splitlines()
        for at, line in enumerate(lines):
            if built := re.search(r"\] Building CXX object (\S+)$", line):
                self.assertIn(" -o %s " % built.group(1), lines[at + 1] + " ", line)
        if ARGUMENTS.PLATFORM == "linux":  # blhc reads Debian's builds
            self.assertEqual(blhc(log), (0, ""))
        packed(build, ARGUMENTS.PLATFORM)


class BuildTypeTest(unittest.TestCase):
    # (build type, the optimiser's flags from the environment, blhc's flags not asked for):
    # None takes its optimisation from the builder, as Debian's dh_auto_configure does;
    # MinSizeRel optimises for size, not with the -O2 that blhc looks for.
    BUILD_TYPES = [("None", "-O2", []), ("Release", "", []), ("RelWithDebInfo", "", []),
                   ("MinSizeRel", "", ["--ignore-flag", "-O2"])]

    def test_every_build_type_but_debug_compiles_and_links_the_programs_hardened(self):
        # Of this build's machine, with its toolchain: another machine's leg runs it too.
        machine = MACHINES[ARGUMENTS.PLATFORM]
        architecture = DEBIAN_ARCHITECTURES[machine]
        with open(os.path.join(ARGUMENTS.BUILD_DIR, "CMakeCache.txt")) as cache:
            toolchain = ["-D" + line for line in cache.read().splitlines()
                         if line.startswith("CMAKE_TOOLCHAIN_FILE:")]
        promised_compile = PROMISED_COMPILE + PROMISED_CONTROL_FLOW[machine]
        for build_type, flags, ignored in self.BUILD_TYPES:
            with self.subTest(build_type):
                build = scratch(self)
                tool(CMAKE, "-S", SOURCE_DIR, "-B", build, "-G", "Ninja", *toolchain,
                     "-DCMAKE_BUILD_TYPE=" + build_type, "-DOBJECTS2D_TESTS=OFF",
                     env=dict(CLEAN, CXXFLAGS=flags))
                # The commands that would build both programs, compile and link lines.
                commands = tool("ninja", "-C", build, "-t", "commands", "objects2d",
                                "objects2d_deb")
                self.assertEqual(blhc(commands, *ignored, *BLHC_UNASKED[machine],
                                      architecture=architecture), (0, ""))
                compiled = [line.split() for line in commands.splitlines() if " -c " in line]
                linked = [line.split() for line in commands.splitlines()
                          if " -c " not in line and " -o " in line and "/ar " not in line
                          and "ranlib" not in line]
                self.assertTrue(compiled and linked)
                for lines, flags in (
                        (compiled, self.debian_flags(architecture, "CPPFLAGS", "CXXFLAGS")),
                        (compiled, promised_compile),
                        (linked, self.debian_flags(architecture, "LDFLAGS")),
                        (linked, PROMISED_LINK)):
                    for line in lines:
                        self.assertEqual([flag for flag in flags if flag not in line], [],
                                         " ".join(line))

    @staticmethod
    def debian_flags(architecture, *names):
        """What dpkg-buildflags gives on this release for the architecture, but the
        optimisation, the build type's, and its prefix map of the folder it runs in, where the
        project maps its own."""
        flags = " ".join(tool("dpkg-buildflags", "--get", name,
                              env=dict(CLEAN, DEB_HOST_ARCH=architecture)).strip()
                         for name in names)
        return [flag for flag in flags.split()
                if not flag.startswith(("-O", "-ffile-prefix-map="))]


def installed(prefix):
    return sorted(os.path.relpath(os.path.join(folder, name), prefix)
                  for folder, _, names in os.walk(prefix) for name in names)


class InstallTest(unittest.TestCase):
    FILES = ["bin/objects2d", "share/doc/objects2d/LGPL-2.1", "share/doc/objects2d/LICENSE",
             "share/doc/objects2d/NOTICE", "share/doc/objects2d/README.md",
             "share/man/man1/objects2d.1.gz"]

    def test_install_puts_the_static_program_its_page_readme_licence_and_notices(self):
        # After the whole build of the tests, and after the README's build of the program
        # alone: all that install needs, and the static program, not the .deb's.
        readme_build = scratch(self)
        tool(CMAKE, "-S", SOURCE_DIR, "-B", readme_build)
        tool(CMAKE, "--build", readme_build, "--target", "objects2d", "-j", JOBS)
        for build in ARGUMENTS.BUILD_DIR, readme_build:
            with self.subTest(build):
                prefix = scratch(self)
                tool(CMAKE, "--install", build, "--prefix", prefix, "--strip")
                self.assertEqual(installed(prefix), self.FILES)
                dynamic = tool("readelf", "--wide", "--dynamic", "--program-headers",
                               os.path.join(prefix, "bin/objects2d"))
                self.assertNotIn("(NEEDED)", dynamic)
                self.assertNotIn("program interpreter", dynamic)


class SourcePackageTest(unittest.TestCase):
    def test_the_build_has_no_package_source_target(self):
        # cpack's source package would hold the whole source folder, builds included.
        targets = tool(CMAKE, "--build", ARGUMENTS.BUILD_DIR, "--target", "help")
        self.assertIn("package", re.findall(r"(?m)^(?:\.\.\. )?([\w/]+)(?::|$)", targets))
        self.assertNotRegex(targets, r"(?m)^(?:\.\.\. )?package_source(?::|$)")


class VersionTest(unittest.TestCase):
    def test_a_new_version_needs_its_changelog_entry_and_names_itself_in_the_manual_page(self):
        copy = copy_sources(os.path.join(scratch(self), "objects2d"))
        lists = os.path.join(copy, "CMakeLists.txt")
        with open(lists) as file:
            text = file.read()
        with open(lists, "w") as file:
            file.write(text.replace("project(objects2d VERSION %s" % ARGUMENTS.VERSION,
                                    "project(objects2d VERSION 99.0.0"))
        build = os.path.join(copy, "build")
        configure = [CMAKE, "-S", copy, "-B", build, "-DOBJECTS2D_TESTS=OFF"]
        refused = subprocess.run(configure, capture_output=True, text=True, env=CLEAN)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("changelog's top entry", refused.stderr)

        changelog = os.path.join(copy, "packaging/debian/changelog")
        with open(changelog) as file:
            entries = file.read()
        with open(changelog, "w") as file:
            file.write("objects2d (99.0.0) unstable; urgency=medium\n\n  * A new version.\n\n"
                       " -- A <a@b.example>  Wed, 23 Dec 2026 00:00:00 +0000\n\n" + entries)
        tool(*configure)
        tool(CMAKE, "--build", build, "--target", "objects2d_documents")
        page = tool("zcat", os.path.join(build, "objects2d.1.gz"))
        self.assertIn('"objects2d 99.0.0"', page.splitlines()[0])


# The Windows build makes its packages with its preset alone; the other ways of making them are
# x86-64's Linux's, but another machine's build types' flags, which are that machine's.
if ARGUMENTS.PLATFORM == "win32":
    del BuildTypeTest
if ARGUMENTS.PLATFORM != "linux":
    del InstallTest, SourcePackageTest, VersionTest
if ARGUMENTS.PLATFORM not in ("linux", "win32"):
    del PackagePresetTest


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
