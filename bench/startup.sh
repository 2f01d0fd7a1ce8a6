#!/usr/bin/env bash
# The cost of a whole run of objects2d, start to exit, against a C program making the same
# system calls: the static executable (the tarball's) against the C program linked statically,
# the .deb's executable (linked against the system's C library) against the C program linked
# dynamically. Instructions counted by callgrind, from the loader's first to the exit, and peak
# resident size read from /proc while each program waits at its last pause.
set -euo pipefail
# A command that fails within $(...) stops the script as it would outside.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DOBJECTS2D_TESTS=OFF >/dev/null
cmake --build "$build" --target objects2d objects2d_deb >/dev/null
cc -O2 -static -o "$work/baseline-static" bench/baseline.c
cc -O2 -o "$work/baseline-dynamic" bench/baseline.c
program=$build/objects2d
deb_program=$build/deb/objects2d

instructions() {  # program, output file
  local count
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" </dev/null >"$2" 2>"$work/log" ||
    { cat "$work/log" >&2; echo "valgrind failed on $1" >&2; return 1; }
  count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/log")
  [ -n "$count" ] || { cat "$work/log" >&2; echo "callgrind counted nothing for $1" >&2; return 1; }
  echo "$count"
}

peak_kib() {  # program
  python3 - "$1" <<'PY'
import subprocess, sys, time
child = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
child.stdin.write(b"\n\n\n")
child.stdin.flush()
time.sleep(0.3)  # the run now waits at its fourth pause, all its work done
with open(f"/proc/{child.pid}/status") as status:
    peak = next(line.split()[1] for line in status if line.startswith("VmHWM:"))
child.stdin.close()
child.wait()
print(peak)
PY
}

ratio() {  # ours, theirs
  echo "scale=3; $1 / $2" | bc
}

for output in /dev/null "$work/out"; do
  kind=$([ -c "$output" ] && echo console || echo file)
  ours=$(instructions "$program" "$output")
  theirs=$(instructions "$work/baseline-static" "$output")
  deb_ours=$(instructions "$deb_program" "$output")
  deb_theirs=$(instructions "$work/baseline-dynamic" "$output")
  echo "instructions ($kind output): static objects2d $ours, static C $theirs," \
    "ratio $(ratio "$ours" "$theirs"); .deb's objects2d $deb_ours, dynamic C $deb_theirs," \
    "ratio $(ratio "$deb_ours" "$deb_theirs")"
done
ours=$(peak_kib "$program")
theirs=$(peak_kib "$work/baseline-static")
deb_ours=$(peak_kib "$deb_program")
deb_theirs=$(peak_kib "$work/baseline-dynamic")
echo "peak resident: static objects2d $ours KiB, static C $theirs KiB," \
  "ratio $(ratio "$ours" "$theirs"); .deb's objects2d $deb_ours KiB, dynamic C $deb_theirs KiB," \
  "ratio $(ratio "$deb_ours" "$deb_theirs")"

# A 1 GiB line without a line end against an empty input: the same memory.
peak_line=$(python3 - "$program" <<'PY'
import subprocess, sys
child = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
block = b"x" * (1 << 20)
for _ in range(1024):
    child.stdin.write(block)
child.stdin.flush()
with open(f"/proc/{child.pid}/status") as status:
    peak = next(line.split()[1] for line in status if line.startswith("VmHWM:"))
child.stdin.close()
child.wait()
print(peak)
PY
)
echo "peak resident with a 1 GiB line: objects2d $peak_line KiB (empty input: $ours KiB)"
