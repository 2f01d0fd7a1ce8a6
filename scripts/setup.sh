#!/usr/bin/env bash
# Installs what a step needs, from scripts/packages.txt, where it is missing:
#   scripts/setup.sh build|package|test|bench   install the missing packages (Debian, as root or
#                                               with sudo); silent, with no call to the package
#                                               manager, when nothing is missing
#   scripts/setup.sh --list STEP      print the step's packages, one a line
#   scripts/setup.sh --missing STEP   print those of them that are missing
# build is the program, package adds cpack's tools, bench the benchmark's tools, test adds the
# tests, the Windows leg (windows alone is that leg), the legs of other machines (cross alone is
# those) and the benchmark, which a leg runs. Elsewhere than on Debian it names what to install
# and fails; only the Windows leg and the other machines' may be missing there, outside CI, and
# the tests then skip them.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=install
case "${1:-}" in --list | --missing) mode=${1#--} && shift ;; esac
case "${1:-}" in
  build) needs="build" ;;
  package) needs="build package" ;;
  test) needs="build package test windows cross bench" ;;
  bench) needs="build bench" ;;
  windows) needs="windows" ;;
  cross) needs="cross" ;;
  *) echo "usage: scripts/setup.sh [--list|--missing] build|package|test|bench|windows|cross" >&2; exit 2 ;;
esac

present() {  # a command, or an absolute path that may be a glob
  if [ "${1#/}" != "$1" ]; then
    compgen -G "$1" >/dev/null
  else
    command -v "$1" >/dev/null
  fi
}

packages=() missing=() windows_missing=() looked_for_missing=()
while read -r need looked_for package; do
  case "$need" in '#'* | '') continue ;; esac
  [[ " $needs " == *" $need "* ]] || continue
  packages+=("$package")
  present "$looked_for" && continue
  looked_for_missing+=("$looked_for $package")
  if [ "$need" = windows ] || [ "$need" = cross ]; then
    windows_missing+=("$package")
  else
    missing+=("$package")
  fi
done <scripts/packages.txt

case "$mode" in
  list) printf '%s\n' "${packages[@]}" | sort -u && exit 0 ;;
  missing) printf '%s\n' "${missing[@]}" "${windows_missing[@]}" | sort -u | sed '/^$/d' && exit 0 ;;
esac

sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
if command -v apt-get >/dev/null && { [ ${#sudo[@]} = 0 ] || command -v sudo >/dev/null; }; then
  missing+=("${windows_missing[@]}")
  [ ${#missing[@]} = 0 ] && exit 0
  sorted=$(printf '%s\n' "${missing[@]}" | sort -u)
  mapfile -t missing <<<"$sorted"
  echo "setup: installing ${missing[*]}" >&2
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  # Each step chained: set -e stops nothing in a block that has a handler.
  {
    if [[ " ${missing[*]} " == *:i386* ]]; then
      foreign=$(dpkg --print-foreign-architectures) &&
        { [[ $'\n'$foreign$'\n' == *$'\n'i386$'\n'* ]] || "${sudo[@]}" dpkg --add-architecture i386; }
    fi &&
      "${sudo[@]}" apt-get update -q &&
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
  } >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  # Installed, each package must show what packages.txt looks for: else the list is wrong.
  for entry in "${looked_for_missing[@]}"; do
    if ! present "${entry%% *}"; then
      echo "setup: ${entry#* } is installed, but ${entry%% *} is not there" \
        "(scripts/packages.txt looks for it)" >&2
      exit 1
    fi
  done
  exit 0
fi

[ "${CI:-}" = true ] && missing+=("${windows_missing[@]}")
[ ${#missing[@]} = 0 ] && exit 0
echo "setup: missing; install these (as Debian 12 and 13 name them):" \
  "$(printf '%s\n' "${missing[@]}" | sort -u | xargs)" >&2
exit 1
