"""What the build made and with what, for the tests that it runs: the programs' paths, the
tools of the executables' machine, the folders and the version. The build writes them into one
file (tests/CMakeLists.txt, file(GENERATE)) and ctest names it in each entry's environment
(OBJECTS2D_TEST_BUILD), so that no test file takes arguments and a run outside ctest is that
file away (`OBJECTS2D_TEST_BUILD=BUILD/tests/build.json PYTHONPATH=tests/harness python3
FILE`).

BUILD.platform is "linux" or "windows"; BUILD.programs maps the build's targets to their
executables; the other names are those of the file."""
import json
import os
import shutil
import types

ENVIRONMENT = "OBJECTS2D_TEST_BUILD"


def _read():
    path = os.environ.get(ENVIRONMENT)
    if not path:
        raise RuntimeError("%s names no file of the build's values: the tests run from ctest, "
                           "which names it" % ENVIRONMENT)
    with open(path) as file:
        return types.SimpleNamespace(**json.load(file))


BUILD = _read()


def written(path, **changes):
    """Writes the build's values with `changes` to `path`, for a test that runs another on
    what it made itself (its own packages, say); the path, for that test's environment."""
    with open(path, "w") as file:
        json.dump(dict(vars(BUILD), **changes), file)
    return path


# What a build of the program alone is made from: a scratch copy of these, edited, shows what
# the next build makes of an edit.
PROGRAM_SOURCES = ("CMakeLists.txt", "LICENSE", "README.md", "cmake", "packaging", "src")


def copy_sources(copy):
    """Copies the program's sources (PROGRAM_SOURCES of BUILD.source_dir) into the new folder
    `copy`; returns it."""
    os.makedirs(copy)
    for part in PROGRAM_SOURCES:
        source = os.path.join(BUILD.source_dir, part)
        (shutil.copytree if os.path.isdir(source) else shutil.copy)(source,
                                                                   os.path.join(copy, part))
    return copy
