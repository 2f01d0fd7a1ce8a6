#!/usr/bin/env bash
# Builds and runs every test: natively with g++ and with clang++, again under AddressSanitizer
# and UndefinedBehaviorSanitizer, the line reader's fuzzer for a bounded time, clang-tidy and
# cppcheck, the Windows build under Wine where the cross compiler and Wine are installed (in CI
# they must be), and the format check.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

configure() {  # build directory, then cmake options
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" \
    >/dev/null
  cmake --build "$dir" -j "$jobs"
}

tests() {  # build directory, then cmake options
  configure "$@"
  ctest --test-dir "$1" -j "$jobs" --output-on-failure --no-tests=error
}

fuzz() {
  configure build-test-fuzz -DCMAKE_CXX_COMPILER=clang++ -DOBJECTS2D_FUZZ=ON -DOBJECTS2D_TESTS=OFF
  local corpus=build-test-fuzz/corpus
  rm -rf "$corpus" && mkdir -p "$corpus"
  build-test-fuzz/tests/fuzz/line_reader_fuzz -max_total_time="$fuzz_seconds" -max_len=512 \
    -print_final_stats=1 "$corpus" tests/fuzz/corpus 2>&1 | grep -E '^(Done|stat::)'
  echo "fuzz corpus: $(find "$corpus" -type f | wc -l) inputs"
}

analyse() {
  local sources
  sources=$(git ls-files 'src/*.cpp' 'tests/*.cpp' | grep -v -e os_win32 -e tests/win32/)
  echo "$sources" | xargs -P "$jobs" -n 1 clang-tidy -p build-test-clang --quiet 2>&1 |
    { grep -E 'warning:|error:' && exit 1 || true; }
  echo "clang-tidy: clean"
  cppcheck --enable=warning,performance,portability,style --std=c++20 --library=googletest \
    --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem \
    '--suppress=unusedStructMember:tests/*' -I src --quiet src tests
  echo "cppcheck: clean"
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
  configure build-test-win32 --toolchain cmake/i686-w64-mingw32.cmake
  ctest --test-dir build-test-win32 -j 4 --output-on-failure --no-tests=error
  (cd build-test-win32 && cpack >/dev/null)
  python3 - build-test-win32/objects2d-win32.zip <<'PY'
import sys, zipfile
names = sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))
assert names == ["README.md", "bin/objects2d.exe"], names
print("package:", sys.argv[1], names)
PY
}

tests build-test-gcc -DCMAKE_CXX_COMPILER=g++
build-test-gcc/tests/e2e_tests --gtest_filter='FaultInjectionTest.*' --gtest_brief=1 |
  grep 'failure cases tried'
tests build-test-clang -DCMAKE_CXX_COMPILER=clang++
tests build-test-sanitize -DCMAKE_CXX_COMPILER=clang++ -DOBJECTS2D_SANITIZE=ON
fuzz
analyse
windows

git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
echo "formatting: clean"
