#!/usr/bin/env bash
# Builds and runs the tests, in legs: scripts/test.sh LEG... runs the legs named, in that order,
# and with none every leg; --help lists them. What they call is installed first. The build legs
# are workflow presets of CMakePresets.json, each in its build-test-* folder; what stays here is
# what no tool does: the arguments, the legs' order, the fuzzer's run, the analysis, formatting,
# the .deb's installation, the benchmark's run and the roots.
set -euo pipefail
# A command that fails within $(...) stops the script as it would outside.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/test.sh [LEG...]   the legs named, in that order; with none, every leg
  format        the C++ sources against .clang-format
  gcc           g++, Release: the unit, contract, POSIX, seam and end-to-end tests (ctest)
  debug         the same tests built with g++, Debug
  clang         the same tests built with clang++
  sanitize      the same tests built with clang++ under AddressSanitizer and UBSan
  fuzz          the line reader's seeds, then its fuzzer for FUZZ_SECONDS (10; 60 in CI)
  analyse       clang-tidy and cppcheck over src and tests, for Linux and Windows; shellcheck;
                pyflakes
  windows       the Windows build's tests under Wine, with a home that must stay empty
  arm64         the tests cross-built for 64-bit Arm (aarch64), run under qemu-aarch64-static
  s390x         the tests cross-built for IBM Z (s390x, big-endian), run under qemu-s390x-static
  packages      the .deb, the tarball and the zip checked; the .deb installed by apt-get only
                in CI (CI=true) or with OBJECTS2D_INSTALL_DEB=1
  reproducible  the packages and executables of this commit the same bytes: reprotest's two
                builds of a clone, varied; root's checkout built by nobody; git archive's
                tree; dated by the changelog's top entry, or SOURCE_DATE_EPOCH
  bench         bench/startup.sh built and run once, its figures printed, not judged
  roots         the README's run and test commands in fresh minimal roots of Debian 12 and
                13 (as root; in CI, or when named)
In CI (CI=true) whatever would be skipped fails instead.
EOF
}
all_legs=(format gcc debug clang sanitize fuzz analyse windows arm64 s390x packages reproducible
  bench roots)

case "${1:-}" in -h | --help) usage && exit 0 ;; esac
for leg in "$@"; do
  known=no
  for name in "${all_legs[@]}"; do
    [ "$leg" != "$name" ] || known=yes
  done
  if [ "$known" = no ]; then
    echo "scripts/test.sh: no leg '$leg'" >&2
    usage >&2
    exit 2
  fi
done
legs_named=$([ $# -gt 0 ] && echo yes || echo no)
[ $# -gt 0 ] || set -- "${all_legs[@]}"

# One knob for the builds' parallel jobs: CMake's own, which the workflows' builds read too.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
in_ci=$([ "${CI:-}" = true ] && echo yes || echo no)
fuzz_seconds=${FUZZ_SECONDS:-$([ "$in_ci" = yes ] && echo 60 || echo 10)}

# A leg, or a part of one, that cannot run here says so; in CI it fails instead.
skip_or_fail() {  # what is skipped, and why
  if [ "$in_ci" = yes ]; then
    echo "$1: in CI nothing is skipped" >&2
    exit 1
  fi
  echo "$1"
}

# Everything the tests call is installed first, where it is missing (see scripts/setup.sh).
scripts/setup.sh test
# Elsewhere than on Debian the Windows leg may be missing; it is then skipped, except in CI.
windows_missing=$(scripts/setup.sh --missing windows)
windows=$([ -z "$windows_missing" ] && echo yes || echo no)

# unshare's options for a mount namespace of its own. Its private propagation needs / to be a
# mount point, which it is not in a chroot of a plain folder (pbuilder's): there the namespace
# keeps its parent's, and whatever is mounted in it goes onto a folder bound onto itself and
# made private first (in_private), of which only that bind can be seen outside.
if awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
  mount_namespace=(--mount)
else
  mount_namespace=(--mount --propagation unchanged)
fi
# The shell command that makes "$folder" a private mount of its own, in such a namespace.
# shellcheck disable=SC2016 # the namespace's shell expands it
in_private='mount --bind "$folder" "$folder" && mount --make-private "$folder"'
mount_namespace_note() {  # who is asking
  [ "${#mount_namespace[@]}" = 1 ] ||
    echo "$1: / is not a mount point (a chroot of a plain folder): its mount namespaces keep" \
      "their parent's propagation, each folder they mount over bound onto itself, made private"
}
# So may the cross compilers and QEMU of the other machines' legs.
cross_missing=$(scripts/setup.sh --missing cross)
cross=$([ -z "$cross_missing" ] && echo yes || echo no)

build() {  # preset, its build directory
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" >"$2/build.log" 2>&1 || { cat "$2/build.log"; exit 1; }
}

# A leg's summary (the entries passed, failed and skipped, each case skipped with its reason),
# from the JUnit file that ctest wrote in its build directory; in CI a case skipped that CI is
# meant to run fails too.
ctest_summary() {  # build directory
  python3 scripts/ctest_summary.py "$1"
}

# A command that runs ctest in a build directory, its output in the directory's ctest.log: the
# summary, and everything on a failure.
summarized() {  # build directory, command...
  local dir=$1 passed=yes
  shift
  mkdir -p "$dir"
  rm -f "$dir/ctest-junit.xml"
  "$@" >"$dir/ctest.log" 2>&1 || passed=no
  [ "$passed" = yes ] || cat "$dir/ctest.log"
  ctest_summary "$dir" || exit 1
  [ "$passed" = yes ] || exit 1
}

# A leg's workflow preset (configure, build, test), run with `command` before it. In CI the gcc
# and windows legs take the ci- workflows, with the model-checked run's long form.
tests() {  # preset, its build directory, command...
  local preset=$1 dir=$2
  shift 2
  case "$in_ci:$preset" in yes:gcc | yes:windows) preset=ci-$preset ;; esac
  summarized "$dir" "$@" cmake --workflow --preset "$preset"
}

leg_gcc() { tests gcc build-test-gcc; }
leg_debug() { tests debug build-test-debug; }
leg_clang() { tests clang build-test-clang; }
leg_sanitize() { tests sanitize build-test-sanitize; }

# Cross-built for another machine, each program of the tests run under its qemu-user.
cross_tests() {  # preset
  if [ "$cross" = no ]; then
    skip_or_fail "$1 leg skipped: ${cross_missing//$'\n'/ } not installed"
    return
  fi
  tests "$1" "build-test-$1"
}
leg_arm64() { cross_tests arm64; }
leg_s390x() { cross_tests s390x; }

leg_fuzz() {
  tests fuzz build-test-fuzz
  local corpus=build-test-fuzz/corpus log=build-test-fuzz/fuzz.log stats inputs
  rm -rf "$corpus" && mkdir -p "$corpus"
  build-test-fuzz/tests/fuzz/line_reader_fuzz -max_total_time="$fuzz_seconds" -max_len=512 \
    -print_final_stats=1 "$corpus" tests/fuzz/corpus >"$log" 2>&1 || { tail -50 "$log"; exit 1; }
  stats=$(grep -E '^stat::number_of_executed_units' "$log")
  inputs=$(find "$corpus" -type f -printf .)
  echo "fuzz: $(tr -s ' ' <<<"$stats"), ${#inputs} inputs in ${fuzz_seconds} s"
}

# The shell scripts that git tracks: by their name, or by the shell on their first line.
shell_scripts() {
  local files file first
  files=$(git ls-files)
  while IFS= read -r file; do
    first=
    # Only a regular file is opened: the tree may hold a FIFO or a device where a file was.
    [ ! -f "$file" ] || IFS= read -r first <"$file" || true
    if [[ "$file" == *.sh || "$first" =~ ^#!.*[/\ ](ba)?sh$ ]]; then
      echo "$file"
    fi
  done <<<"$files"
}

# clang-tidy reads every file that the Linux builds compile, the fuzzer's too, as the analyse
# preset's build compiles it (CMAKE_CXX_CLANG_TIDY), and a finding of its fails the build.
leg_analyse() {
  build analyse build-test-analyse
  local commands=build-test-analyse/compile_commands.json
  echo "clang-tidy: $(grep -c '"file":' "$commands") compilations of" \
    "$(grep -o '"file": "[^"]*"' "$commands" | sort -u | wc -l) files of the Linux builds, clean"
  # Newer cppchecks note where they limit their analysis of a function's branches: a note of
  # theirs, not a finding.
  cppcheck --enable=warning,performance,portability,style --std=c++20 --library=googletest \
    --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem \
    --suppress=normalCheckLevelMaxBranches \
    '--suppress=unusedStructMember:tests/*' -I src --quiet src tests
  echo "cppcheck: clean"
  analyse_windows
  shell_scripts | xargs shellcheck
  echo "shellcheck: clean"
  local python
  python=$(git ls-files '*.py')
  xargs pyflakes3 <<<"$python"
  echo "pyflakes: clean"
}

# The same analysers over the Windows build's commands, os_win32.cpp and the Windows tests among
# them (scripts/windows_analysis.py runs clang-tidy and writes the commands of the project's own
# files, which cppcheck reads after it).
analyse_windows() {
  if [ "$windows" = no ]; then
    echo "Windows analysis skipped: g++-mingw-w64-i686 is not installed"
    return
  fi
  cmake --preset windows >/dev/null
  scripts/windows_analysis.py build-test-win32 "$jobs"
  cppcheck --enable=warning,performance,portability,style --std=c++20 --library=googletest \
    --platform=win32A --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem \
    --suppress=normalCheckLevelMaxBranches \
    '--suppress=unusedStructMember:tests/*' '--suppress=*:/usr/*' --quiet \
    --project=build-test-win32/analysis/compile_commands.json
  echo "cppcheck (Windows build): clean"
}

leg_windows() {
  if [ "$windows" = no ]; then
    skip_or_fail "Windows leg skipped: ${windows_missing//$'\n'/ } not installed"
    return
  fi
  # In a new Wine prefix.
  rm -rf build-test-win32/wineprefix build-test-win32/wine-home
  # Wine's fontconfig writes a cache of its own where the system's cannot serve it: as root the
  # tests run with the system's cache hidden, so that the home shows where that one goes.
  local hidden=()
  if [ ! -d /var/cache/fontconfig ]; then
    :  # no cache of the system's to hide
  elif [ "$(id -u)" = 0 ]; then
    mount_namespace_note build-test-win32
    hidden=(unshare "${mount_namespace[@]}" sh -c "folder=/var/cache/fontconfig && $in_private &&
      mount -t tmpfs -o ro none /var/cache/fontconfig && exec \"\$@\"" sh)
  else
    skip_or_fail "build-test-win32: the system's font cache is in view (hiding it needs root)"
  fi
  tests windows build-test-win32 "${hidden[@]}"
}

# The working tree's files as `git add -A` would take them, copied into `folder`: regular files,
# and links as links, whatever they point at (a Wine prefix's link to a device, a link to a FIFO),
# opening nothing else. A FIFO, a device or a socket where git tracks a file fails, as git add
# does; one that git does not track git does not list.
copy_working_tree() {  # folder
  local list file files=() other=
  list=$(mktemp)
  git ls-files -z --cached --others --exclude-standard >"$list" || { rm -f "$list"; return 1; }
  while IFS= read -r -d '' file; do
    if [ -L "$file" ] || [ -f "$file" ]; then
      files+=("$file")
    elif [ -e "$file" ]; then
      other=$file
      break
    fi
  done <"$list"
  rm -f "$list"
  if [ -n "$other" ]; then
    echo "$other is neither a file nor a link: git cannot take it" >&2
    return 1
  fi
  [ ${#files[@]} = 0 ] || printf '%s\0' "${files[@]}" | xargs -0 cp -P --parents -t "$1"
}

# The packages are made and checked by ctest in the gcc build (the packages level), from the one
# cpack of its run: by the gcc leg's, or where that leg did not run here, by the packages level
# alone. The sizes printed are of what that run made.
linux_packages() {
  if [[ "$legs_run" != *" gcc "* ]]; then
    build gcc build-test-gcc
    summarized build-test-gcc ctest --preset gcc -L packages
  fi
  local file
  for file in build-test-gcc/shipped/*.tar.gz build-test-gcc/shipped/*.deb; do
    echo "package: $file ($(stat -c %s "$file") bytes), dated" \
      "$(date -u -d "@${SOURCE_DATE_EPOCH:-$(changelog_date .)}" +%FT%TZ)"
  done
}

# The .deb installed system-wide, only in CI or where asked for.
install_deb() {
  local deb
  deb=$(ls build-test-gcc/shipped/objects2d_1.0.0_*.deb)
  if [ "$in_ci" = no ] && [ "${OBJECTS2D_INSTALL_DEB:-}" != 1 ]; then
    echo "package: $deb not installed (only in CI, or with OBJECTS2D_INSTALL_DEB=1)"
    return
  fi
  if [ "$(id -u)" != 0 ]; then
    echo "the .deb's installation needs root" >&2
    exit 1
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

# The zip, made and checked by the Windows build's ctest as the Linux packages are by the gcc
# build's.
windows_package() {
  if [ "$windows" = no ]; then
    skip_or_fail "Windows package skipped: ${windows_missing//$'\n'/ } not installed"
    return
  fi
  if [[ "$legs_run" != *" windows "* ]]; then
    build windows build-test-win32
    summarized build-test-win32 ctest --preset windows -L packages
  fi
  local zip=build-test-win32/shipped/objects2d-1.0.0-win32.zip
  echo "package: $zip ($(stat -c %s "$zip") bytes)"
}

leg_packages() {
  linux_packages
  install_deb
  windows_package
}

# The executables and packages that the package presets make, as globs from the sources' top.
built_files() {
  echo build-package/objects2d build-package/deb/objects2d 'build-package/*.deb' \
    'build-package/*.tar.gz'
  [ "$windows" = no ] || echo build-package-win32/objects2d.exe 'build-package-win32/*.zip'
}

# How every copy is built, a command a line for `sh -e`: the package presets, as the README has
# them.
package_copy() {
  local preset
  for preset in package $([ "$windows" = no ] || echo package-windows); do
    printf '%s\n' "cmake --preset $preset" "cmake --build --preset $preset -j $jobs" \
      "cpack --preset $preset"
  done
}

# The date of the top entry of the changelog in `folder`, in seconds.
changelog_date() {  # folder
  date -d "$(sed -n '0,/^ -- /s/^ -- .*  //p' "$1/packaging/debian/changelog")" +%s
}

# A clone of this commit in `folder`/objects2d, with the working tree's changes committed on it,
# so that `git archive` takes them too.
clone_copy() {  # folder
  git clone -q . "$1/objects2d"
  git ls-files -z --deleted | (cd "$1/objects2d" && xargs -0 -r rm -f)
  copy_working_tree "$1/objects2d"
  git -C "$1/objects2d" add -A
  git -C "$1/objects2d" -c user.name=objects2d -c user.email=objects2d@example.invalid \
    -c commit.gpgsign=false commit -q --allow-empty -m "The working tree"
}

# The sources of `clone`'s commit as `git archive` gives them, built in `folder` by this user,
# with SOURCE_DATE_EPOCH as given ("" for none).
build_copy() {  # clone, folder, SOURCE_DATE_EPOCH
  mkdir -p "$2"
  git -C "$1" archive --prefix=objects2d-1.0.0/ HEAD | tar -x -C "$2"
  local date=(-u SOURCE_DATE_EPOCH)
  [ -z "$3" ] || date=(SOURCE_DATE_EPOCH="$3")
  (cd "$2/objects2d-1.0.0" && env "${date[@]}" sh -ec "$(package_copy)")
}

# Root's checkout of `clone`, in `fs` on a tmpfs mounted there (in the caller's mount namespace),
# built by nobody, who owns only its build folders, with umask 077 in Tokyo's time; its files
# copied into `out`. Not as root: this user's own checkout, in `fs` as it is.
build_other_copy() {  # fs, clone, out, as root (yes|no)
  local as=()
  mkdir -p "$1"
  [ "$4" = no ] || mount -t tmpfs objects2d-repro "$1"
  (umask 022 && git clone -q "$2" "$1/objects2d")
  if [ "$4" = yes ]; then
    mkdir "$1/objects2d/build-package" "$1/objects2d/build-package-win32"
    chown nobody:nogroup "$1/objects2d/build-package" "$1/objects2d/build-package-win32"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  (cd "$1/objects2d" && umask 077 &&
    TZ=Asia/Tokyo "${as[@]}" env -u SOURCE_DATE_EPOCH HOME=/nonexistent sh -ec "$(package_copy)")
  # shellcheck disable=SC2046 # the globs expand in the checkout
  (cd "$1/objects2d" && cp --parents -t "$3" $(built_files))
}

# What of reprotest's variations this machine can make, into `variations` as --variations takes
# them; each one that it cannot make is said.
reprotest_variations() {  # a folder for trials
  local varied=(environment build_path kernel aslr time home exec_path timezone umask) error
  if [ "$(nproc)" -gt 1 ]; then
    varied+=(num_cpus)
  else
    skip_or_fail "reproducible: reprotest's num_cpus not run: one CPU"
  fi
  if locale -a | grep -ix 'et_EE\.utf-\?8' >/dev/null; then
    varied+=(locales)
  else
    skip_or_fail "reproducible: reprotest's locales not run: et_EE.UTF-8 is not installed (locales-all)"
  fi
  mkdir -p "$1/files" "$1/shuffled"
  if error=$(disorderfs -q --shuffle-dirents=yes "$1/files" "$1/shuffled" 2>&1); then
    fusermount -u "$1/shuffled" 2>/dev/null || fusermount3 -u "$1/shuffled"
    varied+=(fileordering)
  else
    skip_or_fail "reproducible: reprotest's fileordering not run: disorderfs cannot mount here (FUSE): $error"
  fi
  # Root names the host in a namespace through sudo; another user, in a namespace of its own.
  if [ "$(id -u)" = 0 ] && error=$(unshare --uts true 2>&1); then
    varied+=(domain_host domain_host.use_sudo=1)
  elif [ "$(id -u)" != 0 ] && error=$(unshare -r --uts true 2>&1); then
    varied+=(domain_host)
  else
    skip_or_fail "reproducible: reprotest's domain_host not run: no namespace for the host's name: $error"
  fi
  rm -r "$1"
  variations="-all,$(IFS=, && echo "${varied[*]}")"
}

# Whether each of `files` in `tree` is the same bytes as in `control`; diffoscope tells how not.
same_bytes() {  # control, tree, files...
  local control=$1 tree=$2 file same=yes
  shift 2
  for file in "$@"; do
    if [ ! -f "$tree/$file" ]; then
      echo "${tree#"$PWD/"}/$file is missing" >&2
      same=no
    elif ! cmp -s "$control/$file" "$tree/$file"; then
      echo "${tree#"$PWD/"}/$file differs from ${control#"$PWD/"}/$file:" >&2
      diffoscope "$control/$file" "$tree/$file" >&2 || true
      same=no
    fi
  done
  [ "$same" = yes ]
}

# Every entry of the packages that the package presets made in `tree` dated `date`, as the
# packages level checks its own (tests/packages/package_test.py, EntriesTest).
packages_dated() {  # tree, date
  local folder platform log
  for folder in build-package build-package-win32; do
    platform=$([ "$folder" = build-package ] && echo linux || echo win32)
    [ "$platform" = linux ] || [ "$windows" = yes ] || continue
    log=$1/$folder/entries.log
    SOURCE_DATE_EPOCH=$2 python3 tests/packages/package_test.py "$1/$folder" "$1" 1.0.0 \
      "$platform" EntriesTest >"$log" 2>&1 || { cat "$log"; exit 1; }
    echo "reproducible: ${1#"$PWD/build-test-repro/"}/$folder: every entry of its packages" \
      "dated $(date -u -d "@$2" +%FT%TZ)"
  done
}

# The executables and packages, the same bytes: from reprotest's two builds of a clone, the
# second varied in all that this machine varies; from root's checkout that nobody builds; and from
# `git archive`'s tree. The packages dated by the changelog's top entry, or, from another tree of
# `git archive`, by SOURCE_DATE_EPOCH in every entry.
leg_reproducible() {
  local started=$SECONDS root=$PWD/build-test-repro as_root mount
  as_root=$([ "$(id -u)" = 0 ] && echo yes || echo no)
  # What an interrupted run left mounted (reprotest's shuffled tree, its host's namespace).
  findmnt -rn -o TARGET | { grep "^$root/" || true; } | sort -r | while IFS= read -r mount; do
    fusermount -u "$mount" 2>/dev/null || umount "$mount"
  done
  rm -rf "$root" && mkdir -p "$root/clone" "$root/nobody" "$root/tmp" "$root/bin"
  [ "$windows" = yes ] ||
    skip_or_fail "reproducible: the zip (package-windows) not run: g++-mingw-w64-i686 or wine (wine32:i386) is not installed"
  export -f package_copy built_files build_other_copy
  export jobs windows
  clone_copy "$root/clone"
  local clone=$root/clone/objects2d patterns variations
  patterns=$(built_files | xargs)
  reprotest_variations "$root/trial"

  # reprotest's `sudo -h localhost` asks sudo 1.9 for the privileges on a host; it goes without.
  cat >"$root/bin/sudo" <<'EOF'
#!/bin/sh
[ "$1 $2" != "-h localhost" ] || shift 2
exec /usr/bin/sudo "$@"
EOF
  chmod +x "$root/bin/sudo"
  (cd "$clone" && env -u SOURCE_DATE_EPOCH PATH="$root/bin:$PATH" TMPDIR="$root/tmp" \
    reprotest --verbosity 1 --store-dir "$root/reprotest" --variations="$variations" \
    -c "$(package_copy)" . "$patterns") >"$root/reprotest.log" 2>&1 &
  local -A runs=([reprotest]=$!)
  build_copy "$clone" "$root/archive" "" >"$root/archive.log" 2>&1 &
  runs[archive]=$!
  build_copy "$clone" "$root/dated" 1700000000 >"$root/dated.log" 2>&1 &
  runs[dated]=$!
  local fs other
  if [ "$as_root" = yes ]; then
    # The tmpfs is mounted in the temporary folder, which nobody can reach where this tree's own
    # path (as in root's home) cannot be.
    fs=$(mktemp -d) && chmod 755 "$fs"
    other="root's checkout built by nobody (umask 077, Asia/Tokyo, on a tmpfs)"
    mount_namespace_note reproducible
    unshare "${mount_namespace[@]}" bash -c "folder=\$1 && $in_private && build_other_copy \"\$@\"" \
      _ "$fs" "$clone" "$root/nobody" yes >"$root/nobody.log" 2>&1 &
  else
    skip_or_fail "reproducible: the build as nobody not run: not root"
    other="$(id -un)'s own checkout (umask 077, Asia/Tokyo,"
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
      fs=/dev/shm/objects2d-repro.$$ other+=" on /dev/shm's tmpfs)"
    else
      fs=$root/disk other+=" on this disk, with no tmpfs at /dev/shm)"
    fi
    (build_other_copy "$fs" "$clone" "$root/nobody" no; status=$?; rm -rf "$fs"; exit $status) \
      >"$root/nobody.log" 2>&1 &
  fi
  runs[nobody]=$!
  local part failures=()
  for part in reprotest archive dated nobody; do
    wait "${runs[$part]}" || failures+=("$part")
  done
  if [ "$as_root" = yes ]; then
    if mountpoint -q "$fs"; then
      umount "$fs"
      echo "reproducible: the tmpfs was seen outside its namespace, and is unmounted"
    fi
    rmdir "$fs"
  fi
  for part in "${failures[@]}"; do
    cat "$root/$part.log"
    echo "reproducible: $part failed (its log above)" >&2
  done
  [ ${#failures[@]} = 0 ] || exit 1
  local names=${variations#-all,}
  names=${names/,domain_host.use_sudo=1/}
  echo "reproducible: reprotest built a clone twice, the second varied in ${names//,/, }:" \
    "$(grep -x 'Reproduction successful' "$root/reprotest.log")"
  # How the second build was varied where reprotest draws it: its clock, kernel and CPUs.
  echo "reproducible: reprotest's second build: $(sed -n -E \
    "s/^INFO:reprotest.build:(FAKETIME|KERNEL|NUM_CPUS) variation: //p" "$root/reprotest.log" |
    paste -s -d ';' | sed 's/;/; /g')"
  [ "$as_root" = no ] ||
    echo "reproducible: reprotest's user_group not varied: nobody builds root's checkout instead"

  # Every other tree's files against reprotest's first build's; with SOURCE_DATE_EPOCH only the
  # executables, the packages taking its date.
  local control=$root/reprotest/control/source-root files executables same=yes
  # shellcheck disable=SC2086 # the globs expand in the tree
  mapfile -t files < <(cd "$control" && printf '%s\n' $patterns)
  mapfile -t executables < <(printf '%s\n' "${files[@]}" | grep -v -E '\.(deb|tar\.gz|zip)$')
  same_bytes "$control" "$root/nobody" "${files[@]}" || same=no
  same_bytes "$control" "$root/archive/objects2d-1.0.0" "${files[@]}" || same=no
  same_bytes "$control" "$root/dated/objects2d-1.0.0" "${executables[@]}" || same=no
  [ "$same" = yes ] || { echo "reproducible: builds of the same sources differ" >&2; exit 1; }
  echo "reproducible: the same bytes from $other and from git archive's tree; the executables" \
    "the same with SOURCE_DATE_EPOCH=1700000000 too"

  local date
  date=$(changelog_date "$clone")
  packages_dated "$control" "$date"
  packages_dated "$root/dated/objects2d-1.0.0" 1700000000
  echo "reproducible: the packages dated by the changelog's top entry," \
    "$(date -u -d "@$date" +%FT%TZ), and with SOURCE_DATE_EPOCH=1700000000 by it"
  (cd "$control" && sha256sum "${files[@]}") | sed 's/^/reproducible: /'
  echo "reproducible: $((SECONDS - started)) s"
}

# The benchmark built and run once, in its own build folder: its figures printed, not judged.
leg_bench() {
  local log=build-test-bench/bench.log
  mkdir -p build-test-bench
  BUILD_DIR=build-test-bench bench/startup.sh >"$log" 2>&1 || { cat "$log"; exit 1; }
  sed 's/^/bench: /' "$log"
}

leg_format() {
  git ls-files '*.cpp' '*.h' '*.c' '*.inc' | xargs clang-format --dry-run --Werror
  echo "formatting: clean"
}

# A command in a root, in a mount namespace (and a process namespace) of its own: its mounts are
# never seen outside it, and go, with every process in it, when it ends, however it ends.
in_root() {  # root, command...
  # shellcheck disable=SC2016 # the inner shell expands them
  unshare "${mount_namespace[@]}" --pid --fork --kill-child sh -c '
    folder=$1 && shift && '"$in_private"' && root=$folder &&
    mount -t proc proc "$root/proc" &&
    mount --bind /dev "$root/dev" && mount --bind /dev/pts "$root/dev/pts" &&
    mount -t sysfs sysfs "$root/sys" && mount -t tmpfs tmpfs "$root/tmp" &&
    chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 "$@"' sh "$@"
}

# One release's root made afresh from the machine's mirror, a clone of this commit in it (with
# the working tree's changes on it), and the README's two commands run there as a user runs
# them: the run command with no input, the test command with CI unset.
root_run() {  # folder of the roots, release, mirror, security mirror
  local root=$1/$2 release=$2 mounts target
  mounts=$(findmnt -rn -o TARGET)
  while IFS= read -r target; do
    if [ "$target" = "$root" ] || [[ "$target" == "$root"/* ]]; then
      echo "$root is mounted: not made again" >&2
      return 1
    fi
  done <<<"$mounts"
  rm -rf "$root" && mkdir -p "$root"
  # debootstrap's own mounts in a namespace of their own too.
  # shellcheck disable=SC2016 # the inner shell expands them
  unshare "${mount_namespace[@]}" --pid --fork --kill-child sh -c \
    'folder=$2 && '"$in_private"' && exec debootstrap --variant=minbase "$@"' sh \
    "$release" "$root" "$3" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; return 1; }
  rm -f "$root/etc/apt/sources.list"
  printf '%s\n' "Types: deb" "URIs: $3" "Suites: $release $release-updates" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
    "Types: deb" "URIs: $4" "Suites: $release-security" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
    >"$root/etc/apt/sources.list.d/debian.sources"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  clone_copy "$root/root"
  local run test started=$SECONDS transcript=tests/transcript.txt size
  run=$(python3 scripts/roots.py command "Build and run")
  test=$(python3 scripts/roots.py command Test)
  if ! in_root "$root" bash -c "cd /root/objects2d && { $run; } </dev/null" >"$root.run.log" 2>&1
  then
    tail -40 "$root.run.log"
    return 1
  fi
  size=$(($(stat -c %s "$root.run.log") - $(stat -c %s "$transcript")))
  if [ "$size" -lt 0 ] || ! cmp -s -i "$size:0" "$root.run.log" "$transcript"; then
    echo "$release: the run command did not end with the transcript"
    tail -20 "$root.run.log"
    return 1
  fi
  echo "roots: $release: the run command gave the transcript ($((SECONDS - started)) s)"
  started=$SECONDS
  if ! in_root "$root" bash -c "cd /root/objects2d && { $test; } </dev/null" >"$root.test.log" 2>&1
  then
    cat "$root.test.log"
    return 1
  fi
  sed "s/^/roots: $release: /" "$root.test.log"
  echo "roots: $release: the test command passed ($((SECONDS - started)) s)"
  rm -rf "$root"
}

stop_roots() {
  local run
  for run in "${roots_runs[@]}"; do
    kill -- "-$run" 2>/dev/null || true
  done
}

# The README's two commands in fresh minimal roots of Debian 12 and 13, side by side, in
# build-test-roots; a root is kept where its run failed, for a look, and removed where it passed.
leg_roots() {
  if [ "$legs_named" = no ] && [ "$in_ci" = no ]; then
    skip_or_fail "roots: not run (only in CI, or named: scripts/test.sh roots)"
    return
  fi
  if [ "$(id -u)" != 0 ]; then
    skip_or_fail "roots: skipped (making and entering roots needs root)"
    return
  fi
  local found mirrors
  found=$(python3 scripts/roots.py mirrors)
  read -r -a mirrors <<<"$found"
  mount_namespace_note roots
  local dir=$PWD/build-test-roots release failed=no
  mkdir -p "$dir"
  # Each run in a process group of its own (job control on), which an interrupted leg ends
  # whole, and with it the run's namespaces and every mount in them.
  roots_runs=()
  set -m
  for release in bookworm trixie; do
    root_run "$dir" "$release" "${mirrors[@]}" </dev/null >"$dir/$release.log" 2>&1 &
    roots_runs+=("$!")
  done
  set +m
  trap 'stop_roots' EXIT
  trap 'stop_roots; exit 130' INT TERM
  for release in bookworm trixie; do
    if wait "${roots_runs[0]}"; then
      cat "$dir/$release.log"
    else
      cat "$dir/$release.log" >&2
      echo "roots: $release failed; its root is left in $dir/$release" >&2
      failed=yes
    fi
    roots_runs=("${roots_runs[@]:1}")
  done
  trap - EXIT INT TERM
  [ "$failed" = no ] || exit 1
}

# The legs run so far, which later ones need not run again.
legs_run=" "
for leg in "$@"; do
  "leg_$leg"
  legs_run+="$leg "
done
