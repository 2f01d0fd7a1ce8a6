#!/usr/bin/env bash
# The cost of a whole run of objects2d, start to exit, against a C program making the same
# system calls (bench/baseline.c) built as each program is: the static executable (the
# tarball's, a static PIE) against the C program as a static PIE, the .deb's executable
# (linked against the system's C library) against the C program as a dynamic PIE, both floors
# hardened and linked as the programs are (CMakeLists.txt); the C program linked statically at
# a fixed address, the least a run can cost, stands beside them. Instructions counted by
# callgrind, from the loader's first to the exit, and peak resident size read from /proc while
# each program waits at its last pause.
#
# Every program runs with no environment at all (glibc reads its tunables from each variable,
# some 480 instructions a variable) and from one path, the same for all. What is measured is
# checked, no figure judged: each program is the kind it is named (its ELF type and loader, and
# objects2d's runtime in it or not), each run exits with 0 and writes the transcript, and each
# ratio agrees with its excess.
set -euo pipefail
# A command that fails within $(...) stops the script as it would outside.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind=$(command -v valgrind)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DOBJECTS2D_TESTS=OFF >/dev/null
cmake --build "$build" --target objects2d objects2d_deb >/dev/null

# The programs' hardening and link, as CMakeLists.txt gives them on this machine.
case $(uname -m) in
  x86_64 | i?86) control_flow=-fcf-protection ;;
  aarch64) control_flow=-mbranch-protection=standard ;;
  *) control_flow= ;;
esac
hardened=(-O2 -g -D_FORTIFY_SOURCE=2 -fPIE -fstack-protector-strong -fstack-clash-protection
  ${control_flow:+"$control_flow"} -Wformat -Werror=format-security -z relro
  "-Wl,--gc-sections")
cc "${hardened[@]}" -static-pie -z pack-relative-relocs -o "$work/floor-static-pie" \
  bench/baseline.c
cc "${hardened[@]}" -pie -Wl,--as-needed -o "$work/floor-dynamic-pie" bench/baseline.c
cc -O2 -static -o "$work/floor-static" bench/baseline.c

fail() {
  echo "startup.sh: $*" >&2
  exit 1
}

# Checks that `file` is the kind of program that the measure of it says: static PIE, dynamic PIE
# or static (at a fixed address), objects2d (its runtime's class names in it) or the C floor.
check_kind() {  # file, kind, objects2d|floor
  local header
  header=$(readelf --wide --file-header --program-headers --dynamic "$1")
  local type=EXEC loader=no pie=no runtime=no
  [[ $header =~ Type:\ +DYN ]] && type=DYN
  [[ $header =~ "program interpreter" ]] && loader=yes
  [[ $header =~ \(FLAGS_1\)\ +Flags:\ [^$'\n']*PIE ]] && pie=yes
  grep -q -a EInOutError "$1" && runtime=yes
  local expected
  case $2 in
    static-pie) expected="DYN no yes" ;;
    dynamic-pie) expected="DYN yes yes" ;;
    static) expected="EXEC no no" ;;
  esac
  [ "$type $loader $pie" = "$expected" ] ||
    fail "$1 is not a $2 program: type $type, loader $loader, PIE $pie"
  [ "$runtime" = "$([ "$3" = objects2d ] && echo yes || echo no)" ] ||
    fail "$1: objects2d's runtime in it: $runtime, but it is measured as $3"
}

# Every program runs as this one path.
measured=$work/run/program
mkdir "$work/run"

instructions() {  # program, kind, objects2d|floor, output file: its count
  check_kind "$1" "$2" "$3"
  cp "$1" "$measured"
  local status=0 count
  env -i "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "$measured" \
    </dev/null >"$4" 2>"$work/log" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/log" >&2; fail "$1 exited with $status under valgrind"; }
  [ "$(sed -n 's/^==[0-9]*== Command: //p' "$work/log")" = "$measured" ] ||
    { cat "$work/log" >&2; fail "valgrind did not run $measured"; }
  count=$(sed -n 's/.*Collected : \([0-9]*\)$/\1/p' "$work/log")
  [[ $count =~ ^[1-9][0-9]*$ ]] || { cat "$work/log" >&2; fail "no count for $1"; }
  if [ -f "$4" ]; then
    cmp -s "$4" tests/transcript.txt || fail "$1 did not write the transcript"
  fi
  echo "$count"
}

peak_kib() {  # program, kind, objects2d|floor: its peak resident size at the last pause
  check_kind "$1" "$2" "$3"
  cp "$1" "$measured"
  python3 - "$measured" <<'PY'
import subprocess, sys, time
child = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         env={})
child.stdin.write(b"\n\n\n")
child.stdin.flush()
time.sleep(0.3)  # the run now waits at its fourth pause, all its work done
with open(f"/proc/{child.pid}/status") as status:
    peak = next(line.split()[1] for line in status if line.startswith("VmHWM:"))
child.stdin.close()
if child.wait() != 0:
    sys.exit(f"{sys.argv[1]} exited with {child.returncode}")
print(peak)
PY
}

# "ratio R, excess E" of a program's figure over its floor's; the two must agree.
compare() {  # ours, floor
  local ratio excess
  ratio=$(echo "scale=3; $1 / $2" | bc)
  excess=$(($1 - $2))
  [ "$(echo "$ratio >= 1" | bc)" -eq "$((excess >= 0))" ] ||
    fail "ratio $ratio and excess $excess of $1 over $2 disagree"
  echo "ratio $ratio, excess $excess"
}

program=$build/objects2d
deb_program=$build/deb/objects2d
echo "environment: none (env -i); every program run as one path, $measured"
for output in /dev/null "$work/out"; do
  kind=$([ -c "$output" ] && echo console || echo file)
  ours=$(instructions "$program" static-pie objects2d "$output")
  floor=$(instructions "$work/floor-static-pie" static-pie floor "$output")
  deb_ours=$(instructions "$deb_program" dynamic-pie objects2d "$output")
  deb_floor=$(instructions "$work/floor-dynamic-pie" dynamic-pie floor "$output")
  least=$(instructions "$work/floor-static" static floor "$output")
  static=$(compare "$ours" "$floor")
  deb=$(compare "$deb_ours" "$deb_floor")
  echo "instructions ($kind output): static objects2d $ours, static-PIE C $floor, $static;" \
    ".deb's objects2d $deb_ours, dynamic-PIE C $deb_floor, $deb;" \
    "static C at a fixed address $least"
done
ours=$(peak_kib "$program" static-pie objects2d)
floor=$(peak_kib "$work/floor-static-pie" static-pie floor)
deb_ours=$(peak_kib "$deb_program" dynamic-pie objects2d)
deb_floor=$(peak_kib "$work/floor-dynamic-pie" dynamic-pie floor)
least=$(peak_kib "$work/floor-static" static floor)
static=$(compare "$ours" "$floor")
deb=$(compare "$deb_ours" "$deb_floor")
echo "peak resident KiB: static objects2d $ours, static-PIE C $floor, $static;" \
  ".deb's objects2d $deb_ours, dynamic-PIE C $deb_floor, $deb; static C at a fixed address $least"

# A 1 GiB line without a line end against an empty input: the same memory.
cp "$program" "$measured"
peak_line=$(python3 - "$measured" <<'PY'
import subprocess, sys
child = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         env={})
block = b"x" * (1 << 20)
for _ in range(1024):
    child.stdin.write(block)
child.stdin.flush()
with open(f"/proc/{child.pid}/status") as status:
    peak = next(line.split()[1] for line in status if line.startswith("VmHWM:"))
child.stdin.close()
if child.wait() != 0:
    sys.exit(f"{sys.argv[1]} exited with {child.returncode}")
print(peak)
PY
)
echo "peak resident with a 1 GiB line: objects2d $peak_line KiB (empty input: $ours KiB)"
