#!/usr/bin/env bash
# usage: scripts/clone_tree_test.sh SCRATCH
# scripts/clone_tree.sh, on a checkout of its own in SCRATCH: a tracked file's change and a new
# file are taken, and a FIFO where a tracked file was is refused, with its name, before any
# copy is made and without opening it.
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")" && pwd)
work=$1/clone_tree_test
rm -rf "$work" && mkdir -p "$work/checkout/scripts"
cd "$work/checkout"
cp "$here/clone_tree.sh" scripts/
printf 'one\n' >tracked
git init -q . && git add -A &&
  git -c user.name=t -c user.email=t@example.invalid commit -q -m one
printf 'two\n' >tracked && printf 'new\n' >untracked
scripts/clone_tree.sh "$work/copy"
if [ "$(cat "$work/copy/objects2d/tracked")" != two ] || [ ! -f "$work/copy/objects2d/untracked" ]
then
  echo "clone_tree.sh did not take the working tree's files" >&2
  exit 1
fi
rm tracked && mkfifo tracked
status=0
said=$(scripts/clone_tree.sh "$work/refused" 2>&1) || status=$?
if [ "$status" = 0 ] || [ "$said" != "tracked is neither a file nor a link: git cannot take it" ] ||
  [ -e "$work/refused" ]; then
  echo "clone_tree.sh took a FIFO where a tracked file was: status $status, said: $said" >&2
  exit 1
fi
echo "clone_tree.sh: takes the working tree's files, refuses a FIFO where a tracked file was"
