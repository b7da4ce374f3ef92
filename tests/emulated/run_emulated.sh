#!/usr/bin/env bash
# Runs the Octave module and the Linux twin of the Windows module (on the
# stand-in host) natively and under qemu user-mode emulating another processor,
# and requires the same console text and the same output bits; only the elapsed
# time in the timing message may differ. Also checks which kernel path a process
# on that processor selects.
#   run_emulated.sh QEMU CPU EXPECTED_PATH PROBE STANDIN MODULE PATHS_MODULE
#                   PROBLEMS_DIR OCTAVE_DIR WORK_ROOT -- OCTAVE_COMMAND...
# With no Octave (OCTAVE_COMMAND empty) only the stand-in runs are compared.
set -uo pipefail
qemu=$1 cpu=$2 expected_path=$3 probe=$4 standin=$5 module=$6 paths_module=$7
problems_dir=$8 octave_dir=$9 work_root=${10}
shift 10
[ "${1:-}" = "--" ] && shift
octave=("$@")

mkdir -p "$work_root"
work=$(mktemp -d "$(cd "$work_root" && pwd)/$cpu-XXXXXX")
trap 'rm -rf "$work"' EXIT
emulate=("$qemu" -cpu "$cpu")

passed=0 failed=0
pass() { echo "PASS $cpu: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $cpu: $1"; failed=$((failed + 1)); }
# Exit status in words: a processor fault shows as "killed by signal 4".
status_text() { if [ "$1" -gt 128 ]; then echo "killed by signal $(($1 - 128))"; else echo "exit $1"; fi; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
timing='^total time taken in C\+\+ =  [0-9]+\.[0-9]{4}$'
mask() { sed -E "s/$timing/total time taken in C++ =  <seconds>/" "$1"; }

# run NAME COMMAND...: runs it natively and emulated, stdout to NAME.native and
# NAME.emulated in $work; statuses in native_status and emulated_status.
run_both() {
  local name=$1
  shift
  "$@" >"$work/$name.native" 2>"$work/$name.native.err"
  native_status=$?
  local start
  start=$(now)
  "${emulate[@]}" "$@" >"$work/$name.emulated" 2>"$work/$name.emulated.err"
  emulated_status=$?
  echo "time $cpu: $name emulated in $(elapsed "$start") s"
}

# check_same NAME: both ran cleanly and printed the same text but for the time.
check_same() {
  local name=$1
  if [ "$native_status" -ne 0 ]; then
    fail "$name natively: $(status_text "$native_status")"; cat "$work/$name.native.err"
  elif [ "$emulated_status" -ne 0 ]; then
    fail "$name emulated: $(status_text "$emulated_status")"; tail -20 "$work/$name.emulated.err"
  elif diff -u <(mask "$work/$name.native") <(mask "$work/$name.emulated") >"$work/$name.diff"; then
    pass "$name: same text and bits ($(grep -c '^== ' "$work/$name.native") runs)"
  else
    fail "$name: text or bits differ"; head -40 "$work/$name.diff" | cut -c1-160
  fi
}

# The path a process picks on this processor.
"${emulate[@]}" "$probe" >"$work/probe.txt" 2>"$work/probe.err"
status=$?
sed "s/^/$cpu /" "$work/probe.txt"
if [ "$status" -ne 0 ]; then
  fail "kernel path probe: $(status_text "$status")"
elif grep -qx "selected: $expected_path" "$work/probe.txt"; then
  pass "selects the $expected_path kernels"
else
  fail "selects the $expected_path kernels"
fi

if [ "${#octave[@]}" -gt 0 ]; then
  run_both octave "${octave[@]}" --path "$octave_dir" --path "$problems_dir" --eval emulated_problems
  check_same octave
fi

# The shipped module on the path it picks itself, its outputs written as files.
mkdir -p "$work/out.native" "$work/out.emulated"
"$standin" "$module" "$work/out.native" >"$work/standin.native" 2>"$work/standin.native.err"
native_status=$?
start=$(now)
"${emulate[@]}" "$standin" "$module" "$work/out.emulated" >"$work/standin.emulated" \
  2>"$work/standin.emulated.err"
emulated_status=$?
echo "time $cpu: stand-in emulated in $(elapsed "$start") s"
check_same standin
if [ "$native_status" -eq 0 ] && [ "$emulated_status" -eq 0 ]; then
  if diff -r "$work/out.native" "$work/out.emulated" >/dev/null &&
    [ -n "$(ls "$work/out.native")" ]; then
    pass "stand-in: output files bit-identical ($(ls "$work/out.native" | wc -l))"
  else
    fail "stand-in: output files differ"; diff -r "$work/out.native" "$work/out.emulated" | head
  fi
fi

# The test copy on every path the emulated processor has: each path must give
# the first path's bits, and the native run's.
mkdir -p "$work/paths.native" "$work/paths.emulated"
"$standin" "$paths_module" "$work/paths.native" >/dev/null 2>&1
"${emulate[@]}" "$standin" "$paths_module" "$work/paths.emulated" >"$work/paths.txt" 2>&1
status=$?
ran=$(grep -o '^== converges\.[a-z0-9]*' "$work/paths.txt" | sed 's/^== converges\.//' | tr '\n' ' ')
if [ "$status" -ne 0 ]; then
  fail "every kernel path it has ($ran): $(status_text "$status")"; grep -B3 UNEXPECTED "$work/paths.txt" | head -20
else
  different=""
  for f in "$work/paths.emulated"/*; do
    cmp -s "$f" "$work/paths.native/$(basename "$f")" || different="$different $(basename "$f")"
  done
  if [ -z "$different" ]; then
    pass "every kernel path it has (${ran% }): the native bits"
  else
    fail "every kernel path it has: bits differ from native:$different"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
