#!/usr/bin/env bash
# Builds and runs the tests, in legs: scripts/test.sh LEG... runs the legs named, in that order,
# and with none every leg; --help lists them. What they call is installed first. The builds are
# the presets of CMakePresets.json, each in its build-test-* folder.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/test.sh [LEG...]   the legs named, in that order; with none, every leg
  gcc           g++, Release: the unit, contract, POSIX, seam and end-to-end tests (ctest)
  debug         the same tests built with g++, Debug
  clang         the same tests built with clang++
  sanitize      the same tests built with clang++ under AddressSanitizer and UBSan
  fuzz          the line reader's seeds, then its fuzzer for FUZZ_SECONDS (10; 60 in CI)
  analyse       clang-tidy and cppcheck over src and tests, for Linux and Windows; shellcheck
  windows       the Windows build's tests under Wine, with a home that must stay empty
  packages      the .deb, the tarball and the zip checked; the .deb installed by apt-get only
                in CI (CI=true) or with OBJECTS2D_INSTALL_DEB=1
  reproducible  two builds of this commit in two clones, by two builders (user, umask, time
                zone, file system): the same bytes
  format        the C++ sources against .clang-format
  roots         the README's run and test commands in fresh minimal roots of Debian 12 and
                13 (as root; in CI, or when named)
EOF
}
all_legs=(gcc debug clang sanitize fuzz analyse windows packages reproducible format roots)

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

jobs=$(nproc)
ctest=(ctest)
in_ci=$([ "${CI:-}" = true ] && echo yes || echo no)
fuzz_seconds=${FUZZ_SECONDS:-$([ "$in_ci" = yes ] && echo 60 || echo 10)}

# Everything the tests call is installed first, where it is missing (see scripts/setup.sh).
scripts/setup.sh test
# Elsewhere than on Debian the Windows leg may be missing; it is then skipped, except in CI.
windows=$([ -z "$(scripts/setup.sh --missing windows)" ] && echo yes || echo no)

build() {  # preset, its build directory
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs" >"$2/build.log" 2>&1 || { cat "$2/build.log"; exit 1; }
}

# The summary, or everything on a failure.
run_ctest() {  # preset, its build directory, then ctest options
  local preset=$1 dir=$2
  shift 2
  if ! "${ctest[@]}" --preset "$preset" "$@" >"$dir/ctest.log" 2>&1; then
    cat "$dir/ctest.log"
    exit 1
  fi
  echo "$dir: $(grep -E 'tests passed' "$dir/ctest.log")"
}

tests() {  # preset, its build directory
  build "$1" "$2"
  run_ctest "$1" "$2" -j "$jobs"
}

# In CI the model-checked run takes its long form in one native leg and the Windows leg.
model_long=$([ "$in_ci" = yes ] && echo 1 || echo 0)
leg_gcc() { MODEL_LONG=$model_long tests gcc build-test-gcc; }
leg_debug() { tests debug build-test-debug; }
leg_clang() { tests clang build-test-clang; }
leg_sanitize() { tests sanitize build-test-sanitize; }

leg_fuzz() {
  tests fuzz build-test-fuzz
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

# Fails where the analyser's output has a warning or an error, showing them.
no_findings() {
  if grep -E -A3 'warning:|error:'; then
    return 1
  fi
}

# The shell scripts that git tracks: by their name, or by the shell on their first line.
shell_scripts() {
  local file
  git ls-files | while IFS= read -r file; do
    if [[ "$file" == *.sh ]] || head -n 1 "$file" | grep -qE '^#!.*[/ ](ba)?sh$'; then
      echo "$file"
    fi
  done
}

leg_analyse() {
  # The clang build's compile commands: configured, not built.
  cmake --preset clang >/dev/null
  project_sources build-test-clang/compile_commands.json |
    xargs -P "$jobs" -n 1 clang-tidy -p build-test-clang --quiet 2>&1 | no_findings
  echo "clang-tidy: clean"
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
}

# The same analysers over the Windows build's commands, os_win32.cpp and the Windows tests among
# them.
analyse_windows() {
  if [ "$windows" = no ]; then
    echo "Windows analysis skipped: g++-mingw-w64-i686 is not installed"
    return
  fi
  local dir=build-test-win32 commands=build-test-win32/analysis
  cmake --preset windows >/dev/null
  # The commands for the project's own files only: GoogleTest's and the resource's are not ours.
  mkdir -p "$commands"
  python3 - "$PWD" "$dir/compile_commands.json" "$commands/compile_commands.json" <<'PY'
import json, sys
root, source, target = sys.argv[1:]
ours = [command for command in json.load(open(source))
        if command["file"].startswith((root + "/src/", root + "/tests/"))]
# GCC's own options of the statements target (src/runtime/statement.h says why) are not clang's.
for command in ours:
    for option in (" -fno-inline-small-functions", " -freorder-blocks-algorithm=simple"):
        command["command"] = command["command"].replace(option, "")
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
    xargs -P "$jobs" -n 1 clang-tidy -p "$commands" --quiet "${cross[@]}" 2>&1 | no_findings
  echo "clang-tidy (Windows build): clean"
  cppcheck --enable=warning,performance,portability,style --std=c++20 --library=googletest \
    --platform=win32A --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem \
    --suppress=normalCheckLevelMaxBranches \
    '--suppress=unusedStructMember:tests/*' '--suppress=*:/usr/*' --quiet \
    --project="$commands/compile_commands.json"
  echo "cppcheck (Windows build): clean"
}

leg_windows() {
  if [ "$windows" = no ]; then
    echo "Windows leg skipped: g++-mingw-w64-i686 or wine (wine32:i386) is not installed"
    return
  fi
  build windows build-test-win32
  # In a new Wine prefix, with a home of their own that must stay empty.
  local home=build-test-win32/home
  rm -rf build-test-win32/wineprefix build-test-win32/wine-home "$home" && mkdir "$home"
  # Wine's fontconfig writes a cache of its own where the system's cannot serve it: as root the
  # tests run with the system's cache hidden, so that the home shows where that one goes.
  local ctest=("${ctest[@]}")
  if [ ! -d /var/cache/fontconfig ]; then
    :  # no cache of the system's to hide
  elif [ "$(id -u)" = 0 ]; then
    ctest=(unshare -m sh -c 'mount -t tmpfs -o ro none /var/cache/fontconfig && exec "$@"' sh ctest)
  else
    echo "build-test-win32: the system's font cache is in view (hiding it needs root)"
  fi
  HOME=$PWD/$home MODEL_LONG=$model_long run_ctest windows build-test-win32
  if [ -n "$(ls -A "$home")" ]; then
    echo "the Windows tests wrote into their home:" >&2
    find "$home" >&2
    exit 1
  fi
  echo "build-test-win32: nothing written into the home"
}

# The working tree's files as `git add -A` would take them, copied into `folder`.
copy_working_tree() {  # folder
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
    xargs -0 cp --parents -t "$1"
}

# The date that the packages carry: SOURCE_DATE_EPOCH where it is set, else the date of the top
# entry of the changelog in the sources in `folder`.
source_date() {  # folder
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  else
    date -d "$(sed -n 's/^ -- .*  //p' "$1/packaging/debian/changelog" | head -n 1)" +%s
  fi
}

# The packages in `dir`, which the sources here made, checked as ctest checks its own
# (tests/packages/package_test.py): their files, modes, owners, order and dates (`date`), the
# executables stripped and linked as each package promises, and the .deb by Debian's tools.
check_packages() {  # dir, date, classes...
  local dir=$1 date=$2
  shift 2
  SOURCE_DATE_EPOCH=$date python3 tests/packages/package_test.py "$dir" "$PWD" 1.0.0 "$@" \
    >"$dir/package_test.log" 2>&1 || { cat "$dir/package_test.log"; exit 1; }
}
check_linux_packages() {  # dir, date
  check_packages "$1" "$2" EntriesTest ExecutableTest DebTest NoticeTest
}

# The packages are made and checked by ctest in the build (the packages level), from the one
# cpack of its run; the sizes printed are of what that run made.
linux_packages() {
  build gcc build-test-gcc
  run_ctest gcc build-test-gcc -L packages -j "$jobs"
  local file
  for file in build-test-gcc/shipped/*.tar.gz build-test-gcc/shipped/*.deb; do
    echo "package: $file ($(stat -c %s "$file") bytes), dated" \
      "$(date -u -d "@$(source_date .)" +%FT%TZ)"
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

# The zip in `dir`, checked as the Windows build's ctest checks it.
check_windows_package() {  # dir, date
  check_packages "$1" "$2" EntriesTest ExecutableTest NoticeTest ZipTest
}

windows_package() {
  if [ "$windows" = no ]; then
    echo "Windows package skipped: g++-mingw-w64-i686 or wine (wine32:i386) is not installed"
    return
  fi
  build windows build-test-win32
  run_ctest windows build-test-win32 -L packages
  local zip=build-test-win32/shipped/objects2d-1.0.0-win32.zip
  echo "package: $zip ($(stat -c %s "$zip") bytes)"
}

leg_packages() {
  linux_packages
  install_deb
  windows_package
}

package_copy() {  # preset, its build directory
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs" >/dev/null
  cpack --preset "$1" >"$2/cpack.log" 2>&1 || { cat "$2/cpack.log" >&2; exit 1; }
}

# The packages and executables that build_copy makes, in its clone.
built_files() {
  printf '%s\n' build-package/objects2d build-package/deb/objects2d build-package/*.tar.gz \
    build-package/*.deb
  [ "$windows" = no ] || printf '%s\n' build-package-win32/objects2d.exe build-package-win32/*.zip
}

# A clone of this commit in `folder`/objects2d, with the working tree's changes on it.
clone_copy() {  # folder
  git clone -q . "$1/objects2d"
  git ls-files -z --deleted | (cd "$1/objects2d" && xargs -0 -r rm -f)
  copy_working_tree "$1/objects2d"
}

# One build, in the clone in `folder`, of its commit with the working tree's changes committed
# on it (as a rebased commit: its author's date a day before its committer's, `date`), and its
# packages, dated as a user's build is, without SOURCE_DATE_EPOCH.
build_copy() {  # folder, date
  cd "$1/objects2d"
  git add -A
  GIT_AUTHOR_DATE="@$(($2 - 86400))" GIT_COMMITTER_DATE="@$2" git -c user.name=objects2d \
    -c user.email=objects2d@example.invalid -c commit.gpgsign=false commit -q --allow-empty \
    -m "The working tree"
  unset SOURCE_DATE_EPOCH
  package_copy package build-package
  [ "$windows" = no ] || package_copy package-windows build-package-win32
}

# The second copy, built in `fs` with umask 002 in Tokyo's time: on a tmpfs mounted there (in
# the caller's own mount namespace) and as nobody, where root asks; its files copied into `out`.
build_other_copy() {  # fs, date, out, as root (yes|no)
  local as=()
  mkdir -p "$1"
  if [ "$4" = yes ]; then
    mount -t tmpfs objects2d-repro "$1"
    clone_copy "$1"
    chown -R nobody:nogroup "$1"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$1")
  else
    clone_copy "$1"
  fi
  "${as[@]}" bash -c 'umask 002 && TZ=Asia/Tokyo build_copy "$@"' _ "$1" "$2"
  local files
  mapfile -t files < <(cd "$1/objects2d" && built_files)
  (cd "$1/objects2d" && cp --parents -t "$3" "${files[@]}")
}

# Two builds of the same commit from two clones: one as this user with umask 022, in UTC, on
# this disk; the other as another user (nobody) with umask 002, in Tokyo's time, on a tmpfs.
# The executables and the packages must be the same bytes, and the packages dated by the commit.
leg_reproducible() {
  local root=build-test-repro date as_root first second
  rm -rf "$root" && mkdir -p "$root/a" "$root/b/objects2d"
  date=$(git log -1 --format=%ct)
  as_root=$([ "$(id -u)" = 0 ] && echo yes || echo no)
  export -f package_copy built_files copy_working_tree clone_copy build_copy
  export jobs windows
  clone_copy "$root/a"
  (umask 022 && TZ=UTC build_copy "$root/a" "$date") >"$root/a/build.log" 2>&1 &
  first=$!
  local fs other=nobody where="on a tmpfs"
  if [ "$as_root" = yes ]; then
    # The tmpfs lasts as long as the build, in a mount namespace of its own; it is mounted in
    # the temporary folder, which nobody can reach where this tree's own path (as in root's
    # home) cannot be.
    fs=$(mktemp -d)
    export -f build_other_copy
    unshare -m --propagation private bash -c 'build_other_copy "$@"' _ "$fs" "$date" \
      "$PWD/$root/b/objects2d" yes >"$root/b/build.log" 2>&1 &
  else
    other="$(id -un) too, not being root"
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
      fs=/dev/shm/objects2d-repro.$$ where="on /dev/shm's tmpfs"
    else
      fs=$PWD/$root/b/disk where="on this disk, with no tmpfs at /dev/shm"
    fi
    (build_other_copy "$fs" "$date" "$PWD/$root/b/objects2d" no; status=$?; rm -rf "$fs"
     exit $status) >"$root/b/build.log" 2>&1 &
  fi
  second=$!
  echo "reproducible: a as $(id -un), umask 022, UTC, on this disk; b as $other, umask 002," \
    "Asia/Tokyo, $where"
  wait "$first" || { cat "$root/a/build.log"; exit 1; }
  wait "$second" || { cat "$root/b/build.log"; exit 1; }
  [ "$as_root" = no ] || rmdir "$fs"

  local files file differ=no
  mapfile -t files < <(cd "$root/a/objects2d" && built_files)
  for file in "${files[@]}"; do
    if ! cmp -s "$root/a/objects2d/$file" "$root/b/objects2d/$file"; then
      differ=yes
      echo "$file differs:" >&2
      case "$file" in
        *.deb | *.tar.gz | *.zip)
          diff <(python3 scripts/check_package.py list "$root/a/objects2d/$file") \
            <(python3 scripts/check_package.py list "$root/b/objects2d/$file") >&2 || true ;;
      esac
    fi
  done
  [ "$differ" = no ] || { echo "two builds of the same sources differ" >&2; exit 1; }
  check_linux_packages "$root/a/objects2d/build-package" "$date"
  [ "$windows" = no ] || check_windows_package "$root/a/objects2d/build-package-win32" "$date"
  # Each file as it lies in both copies.
  (cd "$root/a/objects2d" && sha256sum "${files[@]}") |
    sed "s|^\([0-9a-f]*\)  |reproducible: \1  $root/{a,b}/objects2d/|"
  echo "reproducible: the packages dated $(date -u -d "@$date" +%FT%TZ), the commit's date," \
    "not its author's"
}

leg_format() {
  git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
  echo "formatting: clean"
}

# The machine's own Debian mirror and its security mirror, from its apt sources, for a root of
# another release: "MIRROR SECURITY_MIRROR".
host_mirrors() {
  python3 - <<'PY'
import glob, re
codename = re.search(r"^VERSION_CODENAME=(\S+)", open("/etc/os-release").read(), re.M).group(1)
found = {}
def take(uri, suites):
    for suite in suites:
        for key, name in (("main", codename), ("security", codename + "-security")):
            if suite == name:
                found.setdefault(key, uri)
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        fields = dict((line.split(":", 1)[0].strip(), line.split(":", 1)[1].split())
                      for line in stanza.splitlines()
                      if ":" in line and not line.startswith(("#", " ", "\t")))
        if "deb" in fields.get("Types", []) and fields.get("Enabled", ["yes"]) != ["no"]:
            for uri in fields.get("URIs", []):
                take(uri, fields.get("Suites", []))
for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list"))]:
    for line in (open(path).read().splitlines() if glob.glob(path) else []):
        words = re.sub(r"\[[^]]*\]", "", line.split("#")[0]).split()
        if len(words) >= 3 and words[0] == "deb":
            take(words[1], words[2:3])
print(found.get("main", ""), found.get("security", ""))
PY
}

# The first command block of a section of the README, as it stands.
readme_command() {  # section heading
  python3 - "$1" <<'PY'
import sys
section = open("README.md").read().split("\n## %s\n" % sys.argv[1], 1)[1]
print(section.split("```\n", 2)[1].strip())
PY
}

# A command in a root, in a mount namespace (and a process namespace) of its own: its mounts are
# never seen outside it, and go, with every process in it, when it ends, however it ends.
in_root() {  # root, command...
  # shellcheck disable=SC2016 # the inner shell expands them
  unshare --mount --pid --fork --kill-child sh -c '
    root=$1 && shift &&
    mount --bind "$root" "$root" && mount -t proc proc "$root/proc" &&
    mount --bind /dev "$root/dev" && mount --bind /dev/pts "$root/dev/pts" &&
    mount -t sysfs sysfs "$root/sys" && mount -t tmpfs tmpfs "$root/tmp" &&
    chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 "$@"' sh "$@"
}

# One release's root made afresh from the machine's mirror, a clone of this commit in it (with
# the working tree's changes on it), and the README's two commands run there as a user runs
# them: the run command with no input, the test command with CI unset.
root_run() {  # folder of the roots, release, mirror, security mirror
  local root=$1/$2 release=$2
  if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
    echo "$root is mounted: not made again" >&2
    return 1
  fi
  rm -rf "$root"
  # debootstrap's own mounts in a namespace of their own too.
  unshare --mount --pid --fork --kill-child \
    debootstrap --variant=minbase "$release" "$root" "$3" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; return 1; }
  rm -f "$root/etc/apt/sources.list"
  printf '%s\n' "Types: deb" "URIs: $3" "Suites: $release $release-updates" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
    "Types: deb" "URIs: $4" "Suites: $release-security" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
    >"$root/etc/apt/sources.list.d/debian.sources"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  git clone -q . "$root/root/objects2d"
  git ls-files -z | xargs -0 cp --parents -t "$root/root/objects2d"
  local run test started=$SECONDS
  run=$(readme_command "Build and run") test=$(readme_command Test)
  if ! in_root "$root" bash -c "cd /root/objects2d && { $run; } </dev/null" >"$root.run.log" 2>&1
  then
    tail -40 "$root.run.log"
    return 1
  fi
  if ! tail -c "$(wc -c <tests/transcript.txt)" "$root.run.log" | cmp -s - tests/transcript.txt; then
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
    echo "roots: not run (only in CI, or named: scripts/test.sh roots)"
    return
  fi
  if [ "$(id -u)" != 0 ]; then
    [ "$in_ci" = no ] || { echo "the roots leg needs root" >&2; exit 1; }
    echo "roots: skipped (making and entering roots needs root)"
    return
  fi
  local mirrors
  read -r -a mirrors <<<"$(host_mirrors)"
  if [ ${#mirrors[@]} != 2 ]; then
    echo "no Debian mirror and security mirror in the machine's apt sources" >&2
    exit 1
  fi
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

for leg in "$@"; do
  "leg_$leg"
done
