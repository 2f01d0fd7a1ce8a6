#!/usr/bin/env python3
"""How the packages are made, from the sources: each package preset is a release build (the
Linux one's compile and link lines blhc finds hardened as Debian's are), and its packages, made with
SOURCE_DATE_EPOCH set, are dated by it and pass tests/packages/package_test.py, as a clang
build's do; every build type but Debug is hardened alike; `cmake --install` puts the static
program, its page, README, licence and notices; there is no source package; and a new version
needs its changelog entry, whose number the manual page takes.

The scratch builds go beneath the build; a Windows build runs only PackagePresetTest, of its
preset.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

from objects2d_harness.build import BUILD, ENVIRONMENT, written

ARGUMENTS = types.SimpleNamespace(CMAKE=BUILD.cmake, CPACK=BUILD.cpack,
                                  SOURCE_DIR=BUILD.source_dir, BUILD_DIR=BUILD.build_dir,
                                  VERSION=BUILD.version, PLATFORM=BUILD.platform)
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


def blhc(log, *options):
    """blhc's verdict on a build log, (status, what it says), with the line by which
    dpkg-buildpackage's log names the architecture (blhc reads from it on)."""
    with tempfile.NamedTemporaryFile("w", suffix=".log") as file:
        file.write("dpkg-buildpackage: info: host architecture amd64\n" + log)
        file.flush()
        done = subprocess.run(["blhc", *options, file.name], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def scratch(test):
    folder = tempfile.mkdtemp(dir=ARGUMENTS.BUILD_DIR, prefix="release_test.")
    test.addCleanup(shutil.rmtree, folder)
    return folder


def packed(build, platform="linux", classes=()):
    """The packages of `build`, made with SOURCE_DATE_EPOCH set, checked by package_test.py
    (its `classes`, or all), which expects every entry dated by it."""
    dated = dict(CLEAN, SOURCE_DATE_EPOCH="1700000000")
    packages = os.path.join(build, "packages")
    tool(ARGUMENTS.CPACK, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", packages,
         env=dated)
    values = written(os.path.join(build, "packages.json"), shipped=packages, platform=platform)
    tool(sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      "package_test.py"),
         *classes, env=dict(dated, **{ENVIRONMENT: values}))


class PackagePresetTest(unittest.TestCase):
    """The platform's package preset, as the README's package commands use it."""
    PRESETS = {"linux": "package", "win32": "package-windows"}

    def test_the_package_preset_builds_a_hardened_release_whose_packages_pass_their_tests(self):
        build = scratch(self)
        tool(CMAKE, "--preset", self.PRESETS[ARGUMENTS.PLATFORM], "-B", build, cwd=SOURCE_DIR)
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            self.assertIn("CMAKE_BUILD_TYPE:STRING=Release\n", cache.read())
        log = tool(CMAKE, "--build", build, "--verbose", "-j", JOBS)
        if ARGUMENTS.PLATFORM == "linux":  # blhc reads Debian's builds
            self.assertEqual(blhc(log), (0, ""))
        packed(build, ARGUMENTS.PLATFORM)


class ClangTest(unittest.TestCase):
    def test_a_clang_build_makes_packages_that_pass_their_tests(self):
        build = scratch(self)
        tool(CMAKE, "-S", SOURCE_DIR, "-B", build, "-DCMAKE_CXX_COMPILER=clang++",
             "-DOBJECTS2D_TESTS=OFF")
        tool(CMAKE, "--build", build, "-j", JOBS)
        # Debian's verdicts on the .deb (DebTest) are the release's, whose program GCC builds:
        # its lintian overrides are that program's (clang 19 with glibc 2.40 fortifies calls that
        # GCC leaves unchecked, which leaves the fortify override unused).
        packed(build, classes=["EntriesTest", "ExecutableTest", "NoticeTest"])


class BuildTypeTest(unittest.TestCase):
    # (build type, the optimiser's flags from the environment, blhc's flags not asked for):
    # None takes its optimisation from the builder, as Debian's dh_auto_configure does;
    # MinSizeRel optimises for size, not with the -O2 that blhc looks for.
    BUILD_TYPES = [("None", "-O2", []), ("Release", "", []), ("RelWithDebInfo", "", []),
                   ("MinSizeRel", "", ["--ignore-flag", "-O2"])]

    def test_every_build_type_but_debug_compiles_and_links_the_programs_hardened(self):
        for build_type, flags, ignored in self.BUILD_TYPES:
            with self.subTest(build_type):
                build = scratch(self)
                tool(CMAKE, "-S", SOURCE_DIR, "-B", build, "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=" + build_type, "-DOBJECTS2D_TESTS=OFF",
                     env=dict(CLEAN, CXXFLAGS=flags))
                # The commands that would build both programs, compile and link lines.
                commands = tool("ninja", "-C", build, "-t", "commands", "objects2d",
                                "objects2d_deb")
                self.assertEqual(blhc(commands, *ignored), (0, ""))
                compiled = [line.split() for line in commands.splitlines() if " -c " in line]
                linked = [line.split() for line in commands.splitlines()
                          if " -c " not in line and " -o " in line and "/ar " not in line
                          and "ranlib" not in line]
                self.assertTrue(compiled and linked)
                for lines, flags in (compiled, self.debian_flags("CPPFLAGS", "CXXFLAGS")), \
                        (linked, self.debian_flags("LDFLAGS")):
                    for line in lines:
                        self.assertEqual([flag for flag in flags if flag not in line], [],
                                         " ".join(line))

    @staticmethod
    def debian_flags(*names):
        """What dpkg-buildflags gives on this release, but the optimisation, the build type's,
        and its prefix map of the folder it runs in, where the project maps its own."""
        flags = " ".join(tool("dpkg-buildflags", "--get", name).strip() for name in names)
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
        copy = os.path.join(scratch(self), "objects2d")
        os.mkdir(copy)
        for part in ("CMakeLists.txt", "LICENSE", "README.md", "cmake", "packaging", "src"):
            source = os.path.join(SOURCE_DIR, part)
            (shutil.copytree if os.path.isdir(source) else shutil.copy)(
                source, os.path.join(copy, part))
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
# Linux's.
if ARGUMENTS.PLATFORM == "win32":
    del ClangTest, BuildTypeTest, InstallTest, SourcePackageTest, VersionTest


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
