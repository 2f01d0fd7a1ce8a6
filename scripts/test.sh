#!/usr/bin/env bash
# Builds and runs every test: natively with g++ (Release and Debug) and with clang++, again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the line reader's fuzzer for a bounded
# time, clang-tidy and cppcheck, the Windows build under Wine, the packages, two builds that
# must be byte-identical, and the format check. What they call is installed before anything is
# built.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
in_ci=$([ "${CI:-}" = true ] && echo yes || echo no)
fuzz_seconds=${FUZZ_SECONDS:-$([ "$in_ci" = yes ] && echo 60 || echo 10)}

# Everything the tests call is installed first, where it is missing (see scripts/setup.sh).
scripts/setup.sh test
# Elsewhere than on Debian the Windows leg may be missing; it is then skipped, except in CI.
windows=$([ -z "$(scripts/setup.sh --missing windows)" ] && echo yes || echo no)

configure() {  # build directory, then cmake options
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DOBJECTS2D_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
}

run_ctest() {  # build directory, then ctest options: the summary, or everything on a failure
  local dir=$1
  shift
  if ! ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" >"$dir/ctest.log" 2>&1; then
    cat "$dir/ctest.log"
    exit 1
  fi
  echo "$dir: $(grep -E 'tests passed' "$dir/ctest.log")"
}

tests() {  # build directory, then cmake options
  configure "$@"
  run_ctest "$1" -j "$jobs"
}

fuzz() {
  configure build-test-fuzz -DCMAKE_CXX_COMPILER=clang++ -DOBJECTS2D_FUZZ=ON -DOBJECTS2D_TESTS=OFF
  local corpus=build-test-fuzz/corpus
  rm -rf "$corpus" && mkdir -p "$corpus"
  build-test-fuzz/tests/fuzz/line_reader_fuzz -max_total_time="$fuzz_seconds" -max_len=512 \
    -print_final_stats=1 "$corpus" tests/fuzz/corpus >build-test-fuzz/fuzz.log 2>&1 ||
    { tail -50 build-test-fuzz/fuzz.log; exit 1; }
  echo "fuzz: $(grep -E '^stat::number_of_executed_units' build-test-fuzz/fuzz.log | tr -s ' ')," \
    "$(find "$corpus" -type f | wc -l) inputs in ${fuzz_seconds} s"
}

# The project's own sources that a build compiles, one a line, from its compile commands.
project_sources() {  # compile_commands.json
  python3 - "$PWD" "$1" <<'PY'
import json, sys
root, commands = sys.argv[1:]
files = {command["file"] for command in json.load(open(commands))}
print("\n".join(sorted(f for f in files if f.startswith((root + "/src/", root + "/tests/")))))
PY
}

analyse() {
  project_sources build-test-clang/compile_commands.json |
    xargs -P "$jobs" -n 1 clang-tidy -p build-test-clang --quiet 2>&1 |
    { grep -E -A3 'warning:|error:' && exit 1 || true; }
  echo "clang-tidy: clean"
  cppcheck --enable=warning,performance,portability,style --std=c++20 --library=googletest \
    --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem \
    '--suppress=unusedStructMember:tests/*' -I src --quiet src tests
  echo "cppcheck: clean"
  analyse_windows
}

# The same analysers over the Windows build's commands, os_win32.cpp and the Windows tests among
# them.
analyse_windows() {
  if [ "$windows" = no ]; then
    echo "Windows analysis skipped: g++-mingw-w64-i686 is not installed"
    return
  fi
  local dir=build-test-win32 commands=build-test-win32/analysis
  cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DOBJECTS2D_WERROR=ON --toolchain cmake/i686-w64-mingw32.cmake >/dev/null
  # The commands for the project's own files only: GoogleTest's and the resource's are not ours.
  mkdir -p "$commands"
  python3 - "$PWD" "$dir/compile_commands.json" "$commands/compile_commands.json" <<'PY'
import json, sys
root, source, target = sys.argv[1:]
ours = [command for command in json.load(open(source))
        if command["file"].startswith((root + "/src/", root + "/tests/"))]
# GCC's block layout option (CMakeLists.txt says why it is there) is not clang's.
for command in ours:
    command["command"] = command["command"].replace(" -freorder-blocks-algorithm=simple", "")
json.dump(ours, open(target, "w"), indent=1)
PY
  # clang reads them as mingw-w64's GCC would, with its C++ library and the Windows headers,
  # but with clang's own intrinsics in place of GCC's.
  local cross=(--extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdinc) include
  for include in $(echo | i686-w64-mingw32-g++-posix -x c++ -E -v - 2>&1 | grep '^ /.*/c++'); do
    cross+=("--extra-arg=-isystem$include")
  done
  cross+=("--extra-arg=-isystem$(clang++ -print-resource-dir)/include")
  for include in $(echo | i686-w64-mingw32-g++-posix -x c++ -E -v - 2>&1 |
    grep '^ /.*mingw32/include$'); do
    cross+=("--extra-arg=-isystem$include")
  done
  project_sources "$commands/compile_commands.json" |
    xargs -P "$jobs" -n 1 clang-tidy -p "$commands" --quiet "${cross[@]}" 2>&1 |
    { grep -E -A3 'warning:|error:' && exit 1 || true; }
  echo "clang-tidy (Windows build): clean"
  cppcheck --enable=warning,performance,portability,style --std=c++20 --library=googletest \
    --platform=win32A --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem \
    '--suppress=unusedStructMember:tests/*' '--suppress=*:/usr/*' --quiet \
    --project="$commands/compile_commands.json"
  echo "cppcheck (Windows build): clean"
}

# The executables in a package carry no debugging sections.
expect_stripped() {  # objdump, executable
  if "$1" -h "$2" | grep -q '\.debug'; then
    echo "$2 is not stripped" >&2
    exit 1
  fi
}

windows() {
  if [ "$windows" = no ]; then
    echo "Windows leg skipped: g++-mingw-w64-i686 or wine (wine32:i386) is not installed"
    return
  fi
  configure build-test-win32 --toolchain cmake/i686-w64-mingw32.cmake
  # In a new Wine prefix, with a home of their own that must stay empty.
  local home=build-test-win32/home
  rm -rf build-test-win32/wineprefix "$home" && mkdir "$home"
  HOME=$PWD/$home run_ctest build-test-win32 -j 4
  if [ -n "$(ls -A "$home")" ]; then
    echo "the Windows tests wrote into their home:" >&2
    find "$home" >&2
    exit 1
  fi
  echo "build-test-win32: nothing written into the home"
  (cd build-test-win32 && cpack >cpack.log 2>&1) || { cat build-test-win32/cpack.log; exit 1; }
  local zip=build-test-win32/objects2d-1.0.0-win32.zip unpacked=build-test-win32/unpacked
  python3 scripts/check_package.py zip "$zip" "$unpacked" README.md LICENSE bin/objects2d.exe
  expect_stripped i686-w64-mingw32-objdump "$unpacked/bin/objects2d.exe"
  python3 scripts/check_package.py pe-resources "$unpacked/bin/objects2d.exe" 1.0.0
  echo "package: $zip ($(stat -c %s "$zip") bytes; objects2d.exe" \
    "$(stat -c %s "$unpacked/bin/objects2d.exe") bytes)"
}

# Linked as each package promises: the tarball's executable statically, the .deb's against the
# system's C library and nothing else.
expect_linked() {  # executable, the shared libraries it needs ("" for none)
  local needed
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)
  if [ "$needed" != "$2" ] || { [ -z "$2" ] && readelf -l "$1" | grep -q 'program interpreter'; }; then
    echo "$1 needs '$needed', not '$2'" >&2
    exit 1
  fi
}

linux_packages() {
  (cd build-test-gcc && cpack >cpack.log 2>&1) || { cat build-test-gcc/cpack.log; exit 1; }
  local tarball=build-test-gcc/objects2d-1.0.0-linux-x86_64.tar.gz deb
  local unpacked=build-test-gcc/unpacked top=objects2d-1.0.0-linux-x86_64
  deb=$(ls build-test-gcc/objects2d_1.0.0_*.deb)
  python3 scripts/check_package.py tar "$tarball" "$unpacked" "$top/bin/objects2d" \
    "$top/share/doc/objects2d/README.md" "$top/share/doc/objects2d/LICENSE" \
    "$top/share/man/man1/objects2d.1.gz"
  expect_stripped objdump "$unpacked/$top/bin/objects2d"
  expect_linked "$unpacked/$top/bin/objects2d" ""
  echo "package: $tarball ($(stat -c %s "$tarball") bytes; objects2d" \
    "$(stat -c %s "$unpacked/$top/bin/objects2d") bytes, static)"

  local unpacked_deb=build-test-gcc/unpacked-deb
  python3 scripts/check_package.py deb "$deb" "$unpacked_deb" usr/bin/objects2d \
    usr/share/doc/objects2d/README.md usr/share/doc/objects2d/copyright \
    usr/share/doc/objects2d/changelog.gz usr/share/man/man1/objects2d.1.gz
  expect_stripped objdump "$unpacked_deb/usr/bin/objects2d"
  expect_linked "$unpacked_deb/usr/bin/objects2d" "libc.so.6 ld-linux-x86-64.so.2"
  if [ "$(dpkg-deb -f "$deb" Package)" != objects2d ] || [ "$(dpkg-deb -f "$deb" Section)" != misc ] ||
    [ -z "$(dpkg-deb -f "$deb" Maintainer)" ] || [[ "$(dpkg-deb -f "$deb" Depends)" != libc6\ * ]]; then
    dpkg-deb -I "$deb"
    exit 1
  fi
  # lintian checks Debian's rules for the package, the manual page's rendering among them; as
  # root it says that it would rather not run so, and nothing else may it say.
  local report
  report=$(lintian "$deb" 2>&1 | grep -v -x 'running with root privileges is not recommended!' || true)
  [ -z "$report" ] || { echo "$report" >&2; exit 1; }
  echo "package: $deb ($(stat -c %s "$deb") bytes; Depends: $(dpkg-deb -f "$deb" Depends)):" \
    "lintian says nothing"
  man -l "$unpacked_deb/usr/share/man/man1/objects2d.1.gz" 2>&1 |
    grep -q 'objects2d - show, move and hide three 2D objects at the console' ||
    { man -l "$unpacked_deb/usr/share/man/man1/objects2d.1.gz"; exit 1; }

  if [ "$(id -u)" != 0 ]; then
    [ "$in_ci" = yes ] && { echo "the .deb check needs root" >&2; exit 1; }
    echo "package: $deb not installed (not root)"
    return
  fi
  # apt, as a user's `apt install ./objects2d_1.0.0_amd64.deb`, and waiting for the package
  # manager's lock where another installation on the machine holds it.
  local apt=(apt-get -y -q -o DPkg::Lock::Timeout=600)
  "${apt[@]}" install "$PWD/$deb" >build-test-gcc/apt.log 2>&1 || { cat build-test-gcc/apt.log; exit 1; }
  local status out=$PWD/build-test-gcc/installed.out
  (cd / && PATH=/usr/bin:/bin objects2d </dev/null >"$out") && status=0 || status=$?
  local manual
  manual=$(man objects2d 2>&1 || true)
  "${apt[@]}" remove objects2d >build-test-gcc/apt.log 2>&1 || { cat build-test-gcc/apt.log; exit 1; }
  if ! cmp -s "$out" tests/transcript.txt || [ "$status" != 0 ]; then
    echo "the installed objects2d wrote $(wc -c <"$out") bytes," \
      "not the transcript, status $status" >&2
    exit 1
  fi
  grep -q '^EXIT STATUS' <<<"$manual" || { echo "man objects2d: $manual" >&2; exit 1; }
  echo "package: $deb installs, runs from PATH (the transcript, status 0), shows its manual page" \
    "and is removed"
}

# One build of a clone of this commit (with the working tree's changes on it) in `folder`, and
# its packages, dated as a user's build is, without SOURCE_DATE_EPOCH; prints their hashes.
build_copy() {  # folder
  mkdir -p "$1"
  git clone -q . "$1/objects2d"
  git ls-files -z | xargs -0 cp --parents -t "$1/objects2d"
  cd "$1/objects2d"
  unset SOURCE_DATE_EPOCH
  cmake -S . -B build -G Ninja -DOBJECTS2D_TESTS=OFF >/dev/null
  cmake --build build >/dev/null
  (cd build && cpack >cpack.log 2>&1) || { cat build/cpack.log >&2; exit 1; }
  local built=(build/objects2d build/deb/objects2d build/*.tar.gz build/*.deb)
  if [ "$windows" = yes ]; then
    cmake -S . -B build-win32 -G Ninja --toolchain cmake/i686-w64-mingw32.cmake \
      -DOBJECTS2D_TESTS=OFF >/dev/null
    cmake --build build-win32 >/dev/null
    (cd build-win32 && cpack >cpack.log 2>&1) || { cat build-win32/cpack.log >&2; exit 1; }
    built+=(build-win32/objects2d.exe build-win32/*.zip)
  fi
  sha256sum "${built[@]}"
}

# Two builds of the same commit from two clones, side by side, the second started a second
# after the first, so that they pack at different times: the executables and the packages
# must be the same bytes.
reproducible() {
  local root=build-test-repro first second
  rm -rf "$root" && mkdir -p "$root"
  (build_copy "$root/a" >"$root/a.sha256") &
  first=$!
  sleep 1
  (build_copy "$root/b" >"$root/b.sha256") &
  second=$!
  wait "$first"
  wait "$second"
  if ! diff "$root/a.sha256" "$root/b.sha256"; then
    echo "two builds of the same sources differ" >&2
    exit 1
  fi
  # Each file as it lies in both copies.
  sed "s|^\([0-9a-f]*\)  |reproducible: \1  $root/{a,b}/objects2d/|" "$root/a.sha256"
}

tests build-test-gcc -DCMAKE_CXX_COMPILER=g++
tests build-test-debug -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug
tests build-test-clang -DCMAKE_CXX_COMPILER=clang++
tests build-test-sanitize -DCMAKE_CXX_COMPILER=clang++ -DOBJECTS2D_SANITIZE=ON
fuzz
analyse
windows
linux_packages
reproducible

git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
echo "formatting: clean"
