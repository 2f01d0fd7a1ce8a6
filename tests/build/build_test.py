#!/usr/bin/env python3
"""The build's rules, read from what CMake makes of the project: configured without a build
type, as the README's run command configures it, the program builds with the release flags;
every target that compiles the program's code keeps one address a statement (the flags of the
objects2d_statements target, src/runtime/statement.h) and raises no exception, and the tests'
own code goes without both; an edit of what the packages' documents are made from is in them at
the next build.
"""
import json
import os
import shlex
import subprocess
import tempfile
import unittest

import objects2d_harness
from objects2d_harness.build import BUILD, copy_sources

CMAKE, SOURCE_DIR, BUILD_DIR = BUILD.cmake, BUILD.source_dir, BUILD.build_dir

# The targets whose objects make up the shipped executables, and the flags of the statements.
SHIPPED = ["objects2d", "objects2d_deb", "objects2d_run", "objects2d_core", "objects2d_os"]
STATEMENT_FLAGS = ["-fno-optimize-sibling-calls", "-fno-inline-functions"]
# A failed check ends the run (src/runtime/run.cpp); the unit tests throw it instead.
NO_EXCEPTIONS = "-fno-exceptions"
GCC_STATEMENT_FLAGS = ["-fno-inline-small-functions", "-freorder-blocks-algorithm=simple"]


def compile_commands(build):
    """{(target, source file relative to the sources): its compiler's arguments}"""
    with open(os.path.join(build, "compile_commands.json")) as commands:
        entries = json.load(commands)
    found = {}
    for entry in entries:
        arguments = shlex.split(entry["command"])
        output = arguments[arguments.index("-o") + 1]
        target = output.split("/")[1][:-len(".dir")]  # CMakeFiles/TARGET.dir/...
        found[target, os.path.relpath(entry["file"], SOURCE_DIR)] = arguments
    return found


class DefaultBuildTypeTest(unittest.TestCase):
    def test_configured_without_a_build_type_the_program_builds_with_the_release_flags(self):
        with tempfile.TemporaryDirectory(dir=BUILD_DIR) as scratch:
            # CMake takes a build type from the environment too; the README's user sets none.
            environment = {name: value for name, value in os.environ.items()
                           if name != "CMAKE_BUILD_TYPE"}
            subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", scratch, "-DOBJECTS2D_TESTS=OFF"],
                           env=environment, check=True, capture_output=True)
            arguments = compile_commands(scratch)["objects2d", "src/main.cpp"]
        self.assertIn("-O3", arguments)
        self.assertIn("-DNDEBUG", arguments)


class StatementFlagsTest(unittest.TestCase):
    def test_the_shipped_targets_keep_one_address_a_statement_and_the_tests_code_goes_without(self):
        commands = compile_commands(BUILD_DIR)
        shipped = {key: arguments for key, arguments in commands.items() if key[0] in SHIPPED}
        self.assertIn(("objects2d", "src/main.cpp"), shipped)
        for (target, source), arguments in shipped.items():
            flags = STATEMENT_FLAGS + (GCC_STATEMENT_FLAGS if "clang" not in arguments[0] else [])
            with self.subTest(target=target, source=source):
                self.assertEqual([flag for flag in flags if flag not in arguments], [])
        tests_own = {key: arguments for key, arguments in commands.items()
                     if key[1].startswith("tests/unit/")}
        self.assertTrue(tests_own)
        for (target, source), arguments in tests_own.items():
            with self.subTest(target=target, source=source):
                self.assertEqual([flag for flag in STATEMENT_FLAGS if flag in arguments], [])

    def test_the_shipped_targets_are_built_without_exceptions_and_the_tests_code_with_them(self):
        commands = compile_commands(BUILD_DIR)
        shipped = {key: arguments for key, arguments in commands.items() if key[0] in SHIPPED}
        self.assertIn(("objects2d_run", "src/runtime/run.cpp"), shipped)
        for (target, source), arguments in shipped.items():
            with self.subTest(target=target, source=source):
                self.assertIn(NO_EXCEPTIONS, arguments)
        tests_own = {key: arguments for key, arguments in commands.items()
                     if key[1].startswith(("tests/unit/", "tests/common/"))}
        self.assertIn("tests/common/raised.cpp", [source for _, source in tests_own])
        for (target, source), arguments in tests_own.items():
            with self.subTest(target=target, source=source):
                self.assertNotIn(NO_EXCEPTIONS, arguments)


class RemakeTest(unittest.TestCase):
    # (an input, what it feeds): the notices are read when configuring, the rest made by the
    # build; either way the next build takes the edit. Linux's, whose documents these are.
    FED = [("packaging/notices/linux.in", "NOTICE"),
           ("packaging/notices/glibc.copyright", "NOTICE"),
           ("packaging/notices/gcc-runtime-exception", "NOTICE"),
           ("packaging/objects2d.1", "objects2d.1"),
           ("packaging/debian/changelog", "deb/changelog"),
           ("packaging/debian/copyright", "deb/copyright"),
           ("README.md", "deb/README.md")]

    def test_an_edit_of_a_documents_input_is_in_it_at_the_next_build(self):
        with tempfile.TemporaryDirectory(dir=BUILD_DIR) as scratch:
            copy = copy_sources(os.path.join(scratch, "objects2d"))
            build = os.path.join(copy, "build")
            subprocess.run([CMAKE, "-S", copy, "-B", build, "-DOBJECTS2D_TESTS=OFF"],
                           check=True, capture_output=True)
            for edited, fed in self.FED:
                with self.subTest(edited):
                    mark = "Edited: %s" % edited
                    with open(os.path.join(copy, edited), "a") as file:
                        file.write("%s\n" % mark)
                    subprocess.run([CMAKE, "--build", build, "--target", "objects2d_documents"],
                                   check=True, capture_output=True)
                    with open(os.path.join(build, fed)) as file:
                        self.assertTrue(mark in file.read(),
                                        "the build's %s is made without its edit" % fed)


if __name__ == "__main__":
    objects2d_harness.main()
