#!/usr/bin/env python3
"""clang-tidy over every file of the project's own that the Windows build compiles.

usage: scripts/windows_analysis.py BUILD_DIR JOBS

BUILD_DIR is the Windows build, configured (its compile_commands.json). The commands of the
project's own files (the sources' folder's, not the build's nor GoogleTest's) are written to
BUILD_DIR/analysis/compile_commands.json, for clang-tidy here and for cppcheck after it. clang
reads them as mingw-w64's GCC would, with its C++ library and the Windows headers, but with
clang's own intrinsics in place of GCC's. Every file is read, JOBS at a time; the analysis fails
where clang-tidy finds anything (its warnings are errors), fails, or cannot be run.
"""

import concurrent.futures
import json
import pathlib
import shlex
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CROSS_COMPILER = "i686-w64-mingw32-g++-posix"
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx"}
# GCC's own options of the statements target (src/runtime/statement.h says why): not clang's.
GCC_ONLY_OPTIONS = (" -fno-inline-small-functions", " -freorder-blocks-algorithm=simple")


def own_commands(build):
    """The compile commands of the project's own sources in `build`."""
    commands = json.loads((build / "compile_commands.json").read_text())
    own = []
    for command in commands:
        path = pathlib.Path(command["file"])
        if (path.suffix in SOURCE_SUFFIXES and path.is_relative_to(ROOT)
                and not path.is_relative_to(build)):
            for option in GCC_ONLY_OPTIONS:
                command["command"] = command["command"].replace(option, "")
            own.append(command)
    return own


def include_folders():
    """The cross compiler's C++ library folders, clang's intrinsics, then the Windows headers."""
    searched = subprocess.run([CROSS_COMPILER, "-x", "c++", "-E", "-v", "-"], input="",
                              capture_output=True, text=True, check=True).stderr.splitlines()
    folders = [line.strip() for line in searched if line.startswith(" /")]
    resource = subprocess.run(["clang++", "-print-resource-dir"], capture_output=True, text=True,
                              check=True).stdout.strip()
    return ([folder for folder in folders if "/c++" in folder] + [resource + "/include"]
            + [folder for folder in folders if folder.endswith("mingw32/include")])


def tidy(command, extra):
    """clang-tidy's exit status and what it said, for one compile command: each command of a
    file that is compiled twice (with other definitions) is read."""
    arguments, options = shlex.split(command["command"])[1:], []
    while arguments:
        argument = arguments.pop(0)
        if argument in ("-c", "-o"):
            arguments.pop(0)  # the source, the object: clang-tidy is given the source itself
        else:
            options.append(argument)
    done = subprocess.run(["clang-tidy", "--quiet", "--warnings-as-errors=*", *extra,
                           command["file"], "--", *options],
                          cwd=command["directory"], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout + done.stderr


def main():
    build, jobs = pathlib.Path(sys.argv[1]).resolve(), int(sys.argv[2])
    if shutil.which("clang-tidy") is None:
        sys.exit("clang-tidy (Windows build): clang-tidy is not installed")
    commands = own_commands(build)
    if not commands:
        sys.exit(f"{build}: no source of the project's in its compile commands")
    analysis = build / "analysis"
    analysis.mkdir(exist_ok=True)
    (analysis / "compile_commands.json").write_text(json.dumps(commands, indent=1))
    extra = ["--extra-arg=--target=i686-w64-mingw32", "--extra-arg=-nostdinc"]
    extra += [f"--extra-arg=-isystem{folder}" for folder in include_folders()]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda command: tidy(command, extra), commands))
    failed = [(command["file"], status, said)
              for command, (status, said) in zip(commands, results) if status]
    for path, status, said in failed:
        print(f"clang-tidy (Windows build): {path}: exit status {status}\n{said}", file=sys.stderr)
    files = len({command["file"] for command in commands})
    if failed:
        sys.exit(f"clang-tidy (Windows build): {len(failed)} of {len(commands)} compilations fail")
    print(f"clang-tidy (Windows build): {len(commands)} compilations of {files} files, clean")


if __name__ == "__main__":
    main()
