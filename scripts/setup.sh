#!/usr/bin/env bash
# Installs what steps need, from scripts/packages.txt, where it is missing:
#   scripts/setup.sh STEP...             install the missing packages (Debian, as root or with
#                                        sudo); silent, with no call to the package manager,
#                                        when nothing is missing
#   scripts/setup.sh --list STEP...      print the steps' packages, one a line
#   scripts/setup.sh --missing STEP...   print those of them that are missing
# A step is the README's build, package or test (every leg's), a leg of scripts/test.sh, or
# windows-parts (what the Windows parts of the analyse, packages and reproducible legs add); each
# needs the groups of packages.txt that it calls. Elsewhere than on Debian it names what to
# install and fails; only the groups of the Windows build and of the other machines may be
# missing there, outside CI, and the tests then skip what needs them.
set -euo pipefail
cd "$(dirname "$0")/.."

groups() {  # step
  case "$1" in
    build) echo build ;;
    package) echo build package ;;
    format) echo build presets format ;;
    gcc) echo build presets package tests packages ;;
    debug) echo build presets package tests ;;
    clang) echo build presets package tests packages clang ;;
    sanitize) echo build presets package tests clang sanitize ;;
    fuzz) echo build presets clang sanitize ;;
    analyse) echo build presets package tests clang sanitize analyse windows ;;
    windows) echo build presets package tests packages windows ;;
    windows-parts) echo windows ;;
    arm64 | s390x) echo build presets package tests packages "$1" ;;
    packages) echo build presets package tests packages windows ;;
    reproducible) echo build package reproducible windows ;;
    bench) echo build bench ;;
    roots) echo roots ;;
    test) echo build presets package tests packages clang sanitize analyse format windows arm64 \
      s390x reproducible bench roots ;;
    *) return 1 ;;
  esac
}
optional=" windows arm64 s390x "

mode=install
case "${1:-}" in --list | --missing) mode=${1#--} && shift ;; esac
needs=" "
for step in "$@"; do
  needs+="$(groups "$step") " || {
    echo "usage: scripts/setup.sh [--list|--missing] STEP...: no step '$step'" >&2
    exit 2
  }
done
[ $# -gt 0 ] || { echo "usage: scripts/setup.sh [--list|--missing] STEP..." >&2; exit 2; }

present() {  # a command, or an absolute path that may be a glob
  if [ "${1#/}" != "$1" ]; then
    compgen -G "$1" >/dev/null
  else
    PATH=$PATH:/usr/sbin:/sbin command -v "$1" >/dev/null
  fi
}

packages=() missing=() optional_missing=() looked_for_missing=()
while read -r group looked_for package; do
  case "$group" in '#'* | '') continue ;; esac
  [[ "$needs" == *" $group "* ]] || continue
  packages+=("$package")
  present "$looked_for" && continue
  looked_for_missing+=("$looked_for $package")
  if [[ "$optional" == *" $group "* ]]; then
    optional_missing+=("$package")
  else
    missing+=("$package")
  fi
done <scripts/packages.txt

case "$mode" in
  list) printf '%s\n' "${packages[@]}" | sort -u && exit 0 ;;
  missing) printf '%s\n' "${missing[@]}" "${optional_missing[@]}" | sort -u | sed '/^$/d' && exit 0 ;;
esac

sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
if command -v apt-get >/dev/null && { [ ${#sudo[@]} = 0 ] || command -v sudo >/dev/null; }; then
  missing+=("${optional_missing[@]}")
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

[ "${CI:-}" = true ] && missing+=("${optional_missing[@]}")
[ ${#missing[@]} = 0 ] && exit 0
echo "setup: missing; install these (as Debian 12 and 13 name them):" \
  "$(printf '%s\n' "${missing[@]}" | sort -u | xargs)" >&2
exit 1
