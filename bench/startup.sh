#!/usr/bin/env bash
# The cost of a whole run of objects2d, start to exit, against a static C program making the
# same system calls: instructions counted by callgrind, and peak resident size read from /proc
# while each program waits at its last pause.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DOBJECTS2D_TESTS=OFF >/dev/null
cmake --build "$build" --target objects2d >/dev/null
cc -O2 -static -o "$work/baseline" bench/baseline.c
program=$build/objects2d

instructions() {  # program, output file
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" </dev/null >"$2" 2>"$work/log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/log"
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

for output in /dev/null "$work/out"; do
  ours=$(instructions "$program" "$output")
  theirs=$(instructions "$work/baseline" "$output")
  kind=$([ -c "$output" ] && echo console || echo file)
  echo "instructions ($kind output): objects2d $ours, C $theirs, ratio $(echo "scale=3; $ours / $theirs" | bc)"
done
ours=$(peak_kib "$program")
theirs=$(peak_kib "$work/baseline")
echo "peak resident: objects2d $ours KiB, C $theirs KiB, ratio $(echo "scale=3; $ours / $theirs" | bc)"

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
