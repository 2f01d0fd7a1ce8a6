#!/usr/bin/env bash
# Builds and runs every test: natively with g++ and with clang++, then the Windows build under
# Wine where the cross compiler and Wine are installed (in CI they must be), then the format.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

native() {  # build directory, C++ compiler
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$2" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$1" -j "$jobs"
  ctest --test-dir "$1" -j "$jobs" --output-on-failure
}

windows() {
  if ! command -v i686-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
    if [ "${CI:-}" = true ]; then
      echo "Windows leg: the cross compiler or Wine is missing" >&2
      exit 1
    fi
    echo "Windows leg skipped: g++-mingw-w64-i686 or wine is not installed"
    return
  fi
  cmake -S . -B build-test-win32 --toolchain cmake/i686-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build build-test-win32 -j "$jobs"
  ctest --test-dir build-test-win32 -j 4 --output-on-failure
  (cd build-test-win32 && cpack >/dev/null)
  python3 - build-test-win32/objects2d-win32.zip <<'PY'
import sys, zipfile
names = sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))
assert names == ["README.md", "bin/objects2d.exe"], names
print("package:", sys.argv[1], names)
PY
}

native build-test-gcc g++
native build-test-clang clang++
windows

git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
echo "formatting: clean"
