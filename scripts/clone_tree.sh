#!/usr/bin/env bash
# usage: scripts/clone_tree.sh FOLDER
# A clone of this checkout's commit in FOLDER/objects2d, with the working tree's changes
# committed on it (so that `git archive` takes them too): its files as `git add -A` would take
# them, regular files, and links as links, whatever they point at (a Wine prefix's link to a
# device, a link to a FIFO), opening nothing else. A FIFO, a device or a socket where git tracks
# a file fails, as git add does; one that git does not track git does not list.
set -euo pipefail
shopt -s inherit_errexit
[ $# = 1 ] || { echo "usage: scripts/clone_tree.sh FOLDER" >&2; exit 2; }
folder=$1/objects2d
cd "$(dirname "$0")/.."
list=$(mktemp)
trap 'rm -f "$list"' EXIT
git ls-files -z --cached --others --exclude-standard >"$list"
files=()
while IFS= read -r -d '' file; do
  if [ -L "$file" ] || [ -f "$file" ]; then
    files+=("$file")
  elif [ -e "$file" ]; then
    echo "$file is neither a file nor a link: git cannot take it" >&2
    exit 1
  fi
done <"$list"
git clone -q . "$folder"
git ls-files -z --deleted | (cd "$folder" && xargs -0 -r rm -f)
[ ${#files[@]} = 0 ] || printf '%s\0' "${files[@]}" | xargs -0 cp -P --parents -t "$folder"
git -C "$folder" add -A
git -C "$folder" -c user.name=objects2d -c user.email=objects2d@example.invalid \
  -c commit.gpgsign=false commit -q --allow-empty -m "The working tree"
