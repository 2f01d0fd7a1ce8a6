#!/usr/bin/env bash
# usage: scripts/reproducible.sh   (the reproducible leg of scripts/test.sh)
# The packages and executables of this commit, the same bytes: from reprotest's two builds of a
# clone, the second varied in all that this machine varies; from root's checkout that nobody
# builds; and from `git archive`'s tree; each built by the package workflows, as the README has
# them. The packages dated by the sources' date (packaging/source_date.py), or, from another
# tree of `git archive`, by SOURCE_DATE_EPOCH in every entry. All in build/reproducible.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
source scripts/skip_or_fail.sh
source scripts/mount_namespace.sh
windows=$([ -z "$(scripts/setup.sh --missing windows-parts)" ] && echo yes || echo no)
version=$(sed -n -E 's/^project\(objects2d VERSION ([^ )]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "CMakeLists.txt: no version in project()" >&2; exit 1; }

# The executables and packages that the package workflows make, as globs from the sources' top.
built_files() {
  echo build/package/objects2d build/package/deb/objects2d 'build/package/*.deb' \
    'build/package/*.tar.gz'
  [ "$windows" = no ] || echo build/package-windows/objects2d.exe 'build/package-windows/*.zip'
}

# How every copy is built, a command a line for `sh -e`: the package workflows.
package_copy() {
  echo "cmake --workflow --preset package"
  [ "$windows" = no ] || echo "cmake --workflow --preset package-windows"
}

# The sources of `clone`'s commit as `git archive` gives them, built in `folder` by this user,
# with SOURCE_DATE_EPOCH as given ("" for none).
build_copy() {  # clone, folder, SOURCE_DATE_EPOCH
  mkdir -p "$2"
  git -C "$1" archive --prefix="objects2d-$version/" HEAD | tar -x -C "$2"
  local date=(-u SOURCE_DATE_EPOCH)
  [ -z "$3" ] || date=(SOURCE_DATE_EPOCH="$3")
  (cd "$2/objects2d-$version" && env "${date[@]}" sh -ec "$(package_copy)")
}

# Root's checkout of `clone`, in `fs` on a tmpfs mounted there (in the caller's mount namespace),
# built by nobody, who owns only its build folder, with umask 077 in Tokyo's time; its files
# copied into `out`. Not as root: this user's own checkout, in `fs` as it is.
build_other_copy() {  # fs, clone, out, as root (yes|no)
  local as=()
  mkdir -p "$1"
  [ "$4" = no ] || mount -t tmpfs objects2d-repro "$1"
  (umask 022 && git clone -q "$2" "$1/objects2d")
  if [ "$4" = yes ]; then
    mkdir "$1/objects2d/build"
    chown nobody:nogroup "$1/objects2d/build"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    # This leg's PATH, a folder of this checkout's (scripts/test.sh), may be in root's home,
    # which nobody cannot enter: nobody's is a copy of it, beside the checkout.
    if [[ "$PATH" != *:* ]]; then
      cp -a "$PATH" "$1/path"
      as+=(env PATH="$1/path")
    fi
  fi
  (cd "$1/objects2d" && umask 077 &&
    TZ=Asia/Tokyo "${as[@]}" env -u SOURCE_DATE_EPOCH HOME=/nonexistent sh -ec "$(package_copy)")
  # shellcheck disable=SC2046 # the globs expand in the checkout
  (cd "$1/objects2d" && cp --parents -t "$3" $(built_files))
}

# What of reprotest's variations this machine can make, into `variations` as --variations takes
# them; each one that it cannot make is skipped.
reprotest_variations() {  # a folder for trials
  local varied=(environment build_path kernel aslr time home exec_path timezone umask) error
  if [ "$(nproc)" -gt 1 ]; then
    varied+=(num_cpus)
  else
    skip_or_fail "reproducible: reprotest's num_cpus" "one CPU"
  fi
  if locale -a | grep -ix 'et_EE\.utf-\?8' >/dev/null; then
    varied+=(locales)
  else
    skip_or_fail "reproducible: reprotest's locales" "et_EE.UTF-8 is not installed (locales-all)"
  fi
  mkdir -p "$1/files" "$1/shuffled"
  if error=$(disorderfs -q --shuffle-dirents=yes "$1/files" "$1/shuffled" 2>&1); then
    fusermount -u "$1/shuffled" 2>/dev/null || fusermount3 -u "$1/shuffled"
    varied+=(fileordering)
  else
    skip_or_fail "reproducible: reprotest's fileordering" "disorderfs cannot mount here (FUSE): $error"
  fi
  # Root names the host in a namespace through sudo; another user, in a namespace of its own.
  if [ "$(id -u)" = 0 ] && error=$(unshare --uts true 2>&1); then
    varied+=(domain_host domain_host.use_sudo=1)
  elif [ "$(id -u)" != 0 ] && error=$(unshare -r --uts true 2>&1); then
    varied+=(domain_host)
  else
    skip_or_fail "reproducible: reprotest's domain_host" "no namespace for the host's name: $error"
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

# Every entry of the packages that the package workflows made in `tree` dated `date`, as the
# packages level checks its own (tests/packages/package_test.py, EntriesTest).
packages_dated() {  # tree, date
  local folder platform log values
  for folder in build/package build/package-windows; do
    platform=$([ "$folder" = build/package ] && echo linux || echo win32)
    [ "$platform" = linux ] || [ "$windows" = yes ] || continue
    log=$1/$folder/entries.log values=$1/$folder/entries.json
    # The build's values that the test reads, as the tests' build writes them for ctest. Whether
    # a static PIE was made is not known here, where reprotest kept the built files alone (no
    # cache): only s390x's packages ask it, and these are x86-64's and Windows'.
    printf '{"shipped": "%s", "source_dir": "%s", "version": "%s", "packages_platform": "%s",
      "compiler": "GNU", "static_pie": null}\n' "$1/$folder" "$1" "$version" "$platform" \
      >"$values"
    SOURCE_DATE_EPOCH=$2 PYTHONPATH=tests/harness:packaging OBJECTS2D_TEST_BUILD=$values \
      python3 tests/packages/package_test.py EntriesTest >"$log" 2>&1 || { cat "$log"; exit 1; }
    echo "reproducible: ${1#"$root/"}/$folder: every entry of its packages" \
      "dated $(date -u -d "@$2" +%FT%TZ)"
  done
}

started=$SECONDS root=$PWD/build/reproducible
as_root=$([ "$(id -u)" = 0 ] && echo yes || echo no)
# What an interrupted run left mounted (reprotest's shuffled tree, its host's namespace).
findmnt -rn -o TARGET | { grep "^$root/" || true; } | sort -r | while IFS= read -r mount; do
  fusermount -u "$mount" 2>/dev/null || umount "$mount"
done
rm -rf "$root" && mkdir -p "$root/clone" "$root/nobody" "$root/tmp" "$root/bin"
[ "$windows" = yes ] ||
  skip_or_fail "reproducible: the zip (package-windows)" "g++-mingw-w64-i686 or wine (wine32:i386) is not installed"
export -f package_copy built_files build_other_copy
export windows
scripts/clone_tree.sh "$root/clone"
clone=$root/clone/objects2d
patterns=$(built_files | xargs)
reprotest_variations "$root/trial"

# reprotest's `sudo -h localhost` asks sudo 1.9 for the privileges on a host; it goes without.
cat >"$root/bin/sudo" <<'SUDO'
#!/bin/sh
[ "$1 $2" != "-h localhost" ] || shift 2
exec /usr/bin/sudo "$@"
SUDO
chmod +x "$root/bin/sudo"
(cd "$clone" && env -u SOURCE_DATE_EPOCH PATH="$root/bin:$PATH" TMPDIR="$root/tmp" \
  reprotest --verbosity 1 --store-dir "$root/reprotest" --variations="$variations" \
  -c "$(package_copy)" . "$patterns") >"$root/reprotest.log" 2>&1 &
declare -A runs=([reprotest]=$!)
build_copy "$clone" "$root/archive" "" >"$root/archive.log" 2>&1 &
runs[archive]=$!
build_copy "$clone" "$root/dated" 1700000000 >"$root/dated.log" 2>&1 &
runs[dated]=$!
if [ "$as_root" = yes ]; then
  # The tmpfs is mounted in the temporary folder, which nobody can reach where this tree's own
  # path (as in root's home) cannot be.
  fs=$(mktemp -d) && chmod 755 "$fs"
  other="root's checkout built by nobody (umask 077, Asia/Tokyo, on a tmpfs)"
  mount_namespace_note reproducible
  unshare "${mount_namespace[@]}" bash -c "folder=\$1 && $in_private && build_other_copy \"\$@\"" \
    _ "$fs" "$clone" "$root/nobody" yes >"$root/nobody.log" 2>&1 &
else
  skip_or_fail "reproducible: the build as nobody" "not root"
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
failures=()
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
names=${variations#-all,}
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
control=$root/reprotest/control/source-root
# shellcheck disable=SC2086 # the globs expand in the tree
mapfile -t files < <(cd "$control" && printf '%s\n' $patterns)
mapfile -t executables < <(printf '%s\n' "${files[@]}" | grep -v -E '\.(deb|tar\.gz|zip)$')
same=yes
same_bytes "$control" "$root/nobody" "${files[@]}" || same=no
same_bytes "$control" "$root/archive/objects2d-$version" "${files[@]}" || same=no
same_bytes "$control" "$root/dated/objects2d-$version" "${executables[@]}" || same=no
[ "$same" = yes ] || { echo "reproducible: builds of the same sources differ" >&2; exit 1; }
echo "reproducible: the same bytes from $other and from git archive's tree; the executables" \
  "the same with SOURCE_DATE_EPOCH=1700000000 too"

sources_date=$(env -u SOURCE_DATE_EPOCH python3 packaging/source_date.py "$clone")
packages_dated "$control" "$sources_date"
packages_dated "$root/dated/objects2d-$version" 1700000000
echo "reproducible: the packages dated by the sources' date," \
  "$(date -u -d "@$sources_date" +%FT%TZ), and with SOURCE_DATE_EPOCH=1700000000 by it"
(cd "$control" && sha256sum "${files[@]}") | sed 's/^/reproducible: /'
echo "reproducible: $((SECONDS - started)) s"
