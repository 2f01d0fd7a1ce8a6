#!/usr/bin/env bash
# Builds and runs every test: the native build with g++, then the same with clang++.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

native() {  # build directory, C++ compiler
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$2" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$1" -j "$jobs"
  ctest --test-dir "$1" -j "$jobs" --output-on-failure
}

native build-test-gcc g++
native build-test-clang clang++

git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
echo "formatting: clean"
