#!/usr/bin/env bash
# Builds and runs the tests, in legs: scripts/test.sh LEG... runs the legs named, in that order,
# and with none every leg; --help lists them. Each leg sets up what it calls (scripts/setup.sh)
# and runs with those packages' commands alone on its PATH (scripts/step_path.py); the build
# legs are workflow presets of CMakePresets.json, each in build/ and its preset's name. A run
# goes on past a failing leg, and ends with every leg's verdict; it fails if any leg failed.
set -euo pipefail
# A command that fails within $(...) stops the script as it would outside.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
source scripts/skip_or_fail.sh
source scripts/mount_namespace.sh

usage() {
  cat <<'EOF_USAGE'
usage: scripts/test.sh [LEG...]   the legs named, in that order; with none, every leg
  format        the lint entries (ctest -L lint): clang-format, shellcheck, pyflakes; and the
                tree copy's own test
  gcc           g++, Release: the unit, contract, POSIX, seam, end-to-end and packages tests
  debug         the same tests built with g++, Debug
  clang         the same tests built with clang++
  sanitize      the same tests built with clang++ under AddressSanitizer and UBSan
  fuzz          the line reader's seeds, then its fuzzer for FUZZ_SECONDS (10)
  analyse       clang-tidy and cppcheck over every file that the Linux builds compile, as they
                compile it; and over the Windows build's
  windows       the Windows build's tests under Wine, with a home that must stay empty
  arm64         the tests cross-built for 64-bit Arm (aarch64), run under qemu-user
  s390x         the tests cross-built for IBM Z (s390x, big-endian), run under qemu-user
  packages      the .deb, the tarball and the zip checked; the .deb installed by apt-get only
                in CI (CI=true) or with OBJECTS2D_INSTALL_DEB=1
  reproducible  the packages and executables of this commit the same bytes (scripts/reproducible.sh)
  bench         bench/startup.sh built and run once, its figures printed, not judged
  roots         the README's run and test commands in fresh minimal roots of Debian 12 and
                13 (scripts/roots.sh; as root; in CI, or when named)
In CI (CI=true) whatever would be skipped fails instead, and GoogleTest's and the model
check's debugging variables (GTEST_*, MODEL_SEED, MODEL_CASE) are refused. MODEL_LONG_LEGS
names the legs that run the model check's long form (MODEL_LONG=1; CI's: gcc windows).
EOF_USAGE
}
all_legs=(format gcc debug clang sanitize fuzz analyse windows arm64 s390x packages reproducible
  bench roots)

case "${1:-}" in -h | --help) usage && exit 0 ;; esac
for leg in "$@"; do
  if [[ " ${all_legs[*]} " != *" $leg "* ]]; then
    echo "scripts/test.sh: no leg '$leg'" >&2
    usage >&2
    exit 2
  fi
done
legs_named=$([ $# -gt 0 ] && echo yes || echo no)
[ $# -gt 0 ] || set -- "${all_legs[@]}"
in_ci=$([ "${CI:-}" = true ] && echo yes || echo no)

# In CI every case runs, once, as the tests' own settings have it.
if [ "$in_ci" = yes ]; then
  debugging=$(compgen -e | grep -E '^(GTEST_.*|MODEL_SEED|MODEL_CASE)$' || true)
  if [ -n "$debugging" ]; then
    echo "scripts/test.sh: in CI the debugging variables do not apply: unset" \
      "${debugging//$'\n'/, }" >&2
    exit 2
  fi
fi

# One knob for the builds' parallel jobs: CMake's own, which the workflows' builds read too.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

# Where the Windows build or another machine's cannot be set up (elsewhere than on Debian), the
# legs and parts that need it are skipped (in CI they fail).
missing() {  # step
  local missing
  missing=$(scripts/setup.sh --missing "$1")
  echo "${missing//$'\n'/ }"
}

# A leg's summary from the JUnit file that ctest wrote in the build folder (the entries passed,
# failed and skipped, each case skipped with its reason), after a command that ran ctest there,
# whose output is in the folder's ctest.log: the summary, and everything on a failure.
summarized() {  # leg, preset, command...
  local leg=$1 dir=build/$2 passed=yes
  shift 2
  mkdir -p "$dir"
  rm -f "$dir/ctest-junit.xml"
  "$@" >"$dir/ctest.log" 2>&1 || passed=no
  [ "$passed" = yes ] || cat "$dir/ctest.log"
  python3 scripts/ctest_summary.py "$leg" "$dir"
  [ "$passed" = yes ]
}

# A leg's workflow preset (configure, build, test), in its preset's folder.
workflow() {  # leg, workflow, its configure preset, command before it...
  local leg=$1 preset=$2 configure=$3
  shift 3
  summarized "$leg" "$configure" "$@" cmake --workflow --preset "$preset"
}

leg_format() { workflow format format format; }
leg_gcc() { workflow gcc gcc gcc; }
leg_debug() { workflow debug debug debug; }
leg_clang() { workflow clang clang clang; }
leg_sanitize() { workflow sanitize sanitize sanitize; }

# Cross-built for another machine, each program of the tests run under its qemu-user.
cross_tests() {  # leg
  local missing
  missing=$(missing "$1")
  if [ -n "$missing" ]; then
    skip_or_fail "$1" "$missing not installed"
    return
  fi
  workflow "$1" "$1" "$1"
}
leg_arm64() { cross_tests arm64; }
leg_s390x() { cross_tests s390x; }

leg_fuzz() {
  workflow fuzz fuzz fuzz
  local corpus=build/fuzz/corpus log=build/fuzz/fuzz.log seconds=${FUZZ_SECONDS:-10} stats inputs
  rm -rf "$corpus" && mkdir -p "$corpus"
  build/fuzz/tests/fuzz/line_reader_fuzz -max_total_time="$seconds" -max_len=512 \
    -print_final_stats=1 "$corpus" tests/fuzz/corpus >"$log" 2>&1 || { tail -50 "$log"; exit 1; }
  stats=$(grep -E '^stat::number_of_executed_units' "$log")
  inputs=$(find "$corpus" -type f -printf .)
  echo "fuzz: $(tr -s ' ' <<<"$stats"), ${#inputs} inputs in $seconds s"
}

# clang-tidy and cppcheck read every file that the Linux builds compile, the fuzzer's too, as the
# analyse preset's build compiles it (CMAKE_CXX_CLANG_TIDY, CMAKE_CXX_CPPCHECK): a finding of
# theirs fails the build.
leg_analyse() {
  local log=build/analyse/build.log commands=build/analyse/compile_commands.json
  mkdir -p build/analyse
  cmake --workflow --preset analyse >"$log" 2>&1 || { cat "$log"; exit 1; }
  echo "clang-tidy, cppcheck: $(grep -c '"file":' "$commands") compilations of" \
    "$(grep -o '"file": "[^"]*"' "$commands" | sort -u | wc -l) files of the Linux builds, clean"
  analyse_windows
}

# The same analysers over the Windows build's commands, os_win32.cpp and the Windows tests among
# them (scripts/windows_analysis.py runs clang-tidy and writes the commands of the project's own
# files, which cppcheck reads after it).
analyse_windows() {
  local missing
  missing=$(missing windows-parts)
  if [ -n "$missing" ]; then
    skip_or_fail "analyse: the Windows build's analysis" "$missing not installed"
    return
  fi
  cmake --preset windows >/dev/null
  scripts/windows_analysis.py build/windows "$jobs"
  cppcheck --enable=warning,performance,portability,style --std=c++20 --library=googletest \
    --platform=win32A --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem \
    --suppress=normalCheckLevelMaxBranches \
    '--suppress=unusedStructMember:tests/*' '--suppress=*:/usr/*' --quiet \
    --project=build/windows/analysis/compile_commands.json
  echo "cppcheck (Windows build): clean"
}

leg_windows() {
  local missing
  missing=$(missing windows-parts)
  if [ -n "$missing" ]; then
    skip_or_fail windows "$missing not installed"
    return
  fi
  # In a new Wine prefix.
  rm -rf build/windows/wineprefix build/windows/wine-home
  # Wine's fontconfig writes a cache of its own where the system's cannot serve it: as root the
  # tests run with the system's cache hidden, so that the home shows where that one goes.
  local hidden=()
  if [ ! -d /var/cache/fontconfig ]; then
    :  # no cache of the system's to hide
  elif [ "$(id -u)" = 0 ]; then
    mount_namespace_note windows
    hidden=(unshare "${mount_namespace[@]}" sh -c "folder=/var/cache/fontconfig && $in_private &&
      mount -t tmpfs -o ro none /var/cache/fontconfig && exec \"\$@\"" sh)
  else
    skip_or_fail "windows: the system's font cache hidden" "hiding it needs root"
  fi
  workflow windows windows windows "${hidden[@]}"
}

# The packages are made and checked by ctest in the gcc build (the packages level), from the one
# cpack of its run: by the gcc leg's, or where that leg did not run before, by the packages
# level alone. The sizes printed are of what that run made.
linux_packages() {
  [[ "$legs_run" == *" gcc "* ]] || workflow packages packages gcc
  local file date
  date=$(python3 packaging/source_date.py .)
  for file in build/gcc/shipped/*.tar.gz build/gcc/shipped/*.deb; do
    echo "package: $file ($(stat -c %s "$file") bytes), dated $(date -u -d "@$date" +%FT%TZ)"
  done
}

# The .deb installed system-wide, only in CI or where asked for.
install_deb() {
  local debs deb
  debs=(build/gcc/shipped/objects2d_*.deb)
  deb=${debs[0]}
  if [ "$in_ci" = no ] && [ "${OBJECTS2D_INSTALL_DEB:-}" != 1 ]; then
    echo "package: $deb not installed (only in CI, or with OBJECTS2D_INSTALL_DEB=1)"
    return
  fi
  if [ "$(id -u)" != 0 ]; then
    echo "the .deb's installation needs root" >&2
    exit 1
  fi
  # apt, as a user's `apt install ./objects2d_VERSION_amd64.deb`, and waiting for the package
  # manager's lock where another installation on the machine holds it.
  local apt=(apt-get -y -q -o DPkg::Lock::Timeout=600) log=build/gcc/apt.log
  "${apt[@]}" install "$PWD/$deb" >"$log" 2>&1 || { cat "$log"; exit 1; }
  local status out=$PWD/build/gcc/installed.out
  (cd / && PATH=/usr/bin:/bin objects2d </dev/null >"$out") && status=0 || status=$?
  local manual
  manual=$(man objects2d 2>&1 || true)
  "${apt[@]}" remove objects2d >"$log" 2>&1 || { cat "$log"; exit 1; }
  if ! cmp -s "$out" tests/transcript.txt || [ "$status" != 0 ]; then
    echo "the installed objects2d wrote $(wc -c <"$out") bytes," \
      "not the transcript, status $status" >&2
    exit 1
  fi
  grep -q '^EXIT STATUS' <<<"$manual" || { echo "man objects2d: $manual" >&2; exit 1; }
  echo "package: $deb installs, runs from PATH (the transcript, status 0), shows its manual page" \
    "and is removed"
}

# The zip, made and checked by the Windows build's ctest as the Linux packages are by the gcc
# build's.
windows_package() {
  local missing zips
  missing=$(missing windows-parts)
  if [ -n "$missing" ]; then
    skip_or_fail "packages: the zip" "$missing not installed"
    return
  fi
  [[ "$legs_run" == *" windows "* ]] || workflow packages packages-windows windows
  zips=(build/windows/shipped/objects2d-*-win32.zip)
  echo "package: ${zips[0]} ($(stat -c %s "${zips[0]}") bytes)"
}

leg_packages() {
  linux_packages
  install_deb
  windows_package
}

leg_reproducible() { scripts/reproducible.sh; }

# The benchmark built and run once, in its own build folder: its figures printed, not judged.
leg_bench() {
  local log=build/bench/bench.log
  mkdir -p build/bench
  BUILD_DIR=build/bench bench/startup.sh >"$log" 2>&1 || { cat "$log"; exit 1; }
  sed 's/^/bench: /' "$log"
}

leg_roots() {
  if [ "$legs_named" = no ] && [ "$in_ci" = no ]; then
    skip_or_fail roots "only in CI, or named: scripts/test.sh roots"
    return
  fi
  if [ "$(id -u)" != 0 ]; then
    skip_or_fail roots "making and entering roots needs root"
    return
  fi
  scripts/roots.sh
}

# One leg, in a subshell of its own, which a failure ends: its packages set up, then run with
# their commands alone on PATH (with dpkg; elsewhere on PATH as it is, and /usr/sbin and /sbin).
# The folder of those commands is the leg's own, build/path/LEG, made afresh for it: the tools
# that a build folder's cache found there stay there for the next build of that folder, whatever
# leg ran in between.
run_leg() {  # leg
  local missing packages folder=$PWD/build/path/$1
  # The model-checked run's long form in the legs that MODEL_LONG_LEGS names.
  if [[ " ${MODEL_LONG_LEGS:-} " == *" $1 "* ]]; then
    export MODEL_LONG=1
  fi
  scripts/setup.sh "$1"
  missing=" $(missing "$1") "
  if command -v dpkg-query >/dev/null; then
    packages=$(scripts/setup.sh --list "$1")
    mapfile -t packages <<<"$packages"
    for package in "${!packages[@]}"; do
      [[ "$missing" != *" ${packages[$package]} "* ]] || unset "packages[$package]"
    done
    scripts/step_path.py "$folder" "${packages[@]}"
    export PATH=$folder
  else
    export PATH=$PATH:/usr/sbin:/sbin
  fi
  "leg_$1"
}

# What the legs named need, set up at once (one call to the package manager, where anything is
# missing); each leg then checks its own.
scripts/setup.sh "$@" || echo "scripts/test.sh: the set-up failed; each leg sets up its own" >&2
skips=$(mktemp -d)
trap 'rm -rf "$skips"' EXIT
# The legs run so far, which later ones need not run again.
legs_run=" "
verdicts=()
failed=no
for leg in "$@"; do
  echo "== $leg"
  started=$SECONDS
  set +e
  (set -e && OBJECTS2D_SKIPS=$skips/$leg run_leg "$leg")
  status=$?
  set -e
  took="($((SECONDS - started)) s)"
  skipped=
  [ ! -f "$skips/$leg" ] || skipped=$(sed 's/^/; /' "$skips/$leg" | tr -d '\n')
  if [ "$status" != 0 ]; then
    verdicts+=("$leg: failed $took$skipped")
    failed=yes
  elif grep -q "^$leg skipped: " "$skips/$leg" 2>/dev/null; then
    verdicts+=("$leg: skipped: $(sed -n "s/^$leg skipped: //p" "$skips/$leg")")
  else
    verdicts+=("$leg: passed $took$skipped")
    legs_run+="$leg "
  fi
done
echo "== the legs' verdicts"
printf '%s\n' "${verdicts[@]}"
[ "$failed" = no ]
