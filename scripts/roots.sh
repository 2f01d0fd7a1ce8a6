#!/usr/bin/env bash
# usage: scripts/roots.sh   (the roots leg of scripts/test.sh; as root)
# The README's run and test commands in fresh minimal roots of Debian 12 and 13, side by side,
# in build/roots: each root made afresh by debootstrap from the machine's mirror, a clone of
# this commit in it (with the working tree's changes on it), and the two commands run there as a
# user runs them: the run command with no input, the test command with CI unset. A root is kept
# where its run failed, for a look, and removed where it passed.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
source scripts/mount_namespace.sh

# A command in a root, in a mount namespace (and a process namespace) of its own: its mounts are
# never seen outside it, and go, with every process in it, when it ends, however it ends. The
# command inside by its path: this leg's PATH is of the machine outside.
in_root() {  # root, command...
  # shellcheck disable=SC2016 # the inner shell expands them
  unshare "${mount_namespace[@]}" --pid --fork --kill-child sh -c '
    folder=$1 && shift && '"$in_private"' && root=$folder &&
    mount -t proc proc "$root/proc" &&
    mount --bind /dev "$root/dev" && mount --bind /dev/pts "$root/dev/pts" &&
    mount -t sysfs sysfs "$root/sys" && mount -t tmpfs tmpfs "$root/tmp" &&
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 "$@"' sh "$@"
}

# One release's root, and the README's two commands run in it.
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
  scripts/clone_tree.sh "$root/root"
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
  for run in "${runs[@]}"; do
    kill -- "-$run" 2>/dev/null || true
  done
}

found=$(python3 scripts/roots.py mirrors)
read -r -a mirrors <<<"$found"
mount_namespace_note roots
dir=$PWD/build/roots failed=no
mkdir -p "$dir"
# Each run in a process group of its own (job control on), which an interrupted leg ends whole,
# and with it the run's namespaces and every mount in them.
runs=()
set -m
for release in bookworm trixie; do
  root_run "$dir" "$release" "${mirrors[@]}" </dev/null >"$dir/$release.log" 2>&1 &
  runs+=("$!")
done
set +m
trap 'stop_roots' EXIT
trap 'stop_roots; exit 130' INT TERM
for release in bookworm trixie; do
  if wait "${runs[0]}"; then
    cat "$dir/$release.log"
  else
    cat "$dir/$release.log" >&2
    echo "roots: $release failed; its root is left in $dir/$release" >&2
    failed=yes
  fi
  runs=("${runs[@]:1}")
done
trap - EXIT INT TERM
[ "$failed" = no ]
