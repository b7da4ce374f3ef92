#!/usr/bin/env bash
# Runs the stand-in host's fixtures through the MATLAB modules for Linux, in
# the stand-in laid out as MATLAB is (libmx.so and libmex.so loaded, the module
# opened with dlopen), and through the stand-in's own build of the same
# gateways, and requires the same report (console text, refreshes, errors,
# outcomes) and the same output bytes. The elapsed time in the timing message
# is the only text allowed to differ. First kelvara_mex, then kelvara_core on
# its own fixtures (--core).
#   run_standin_fixtures.sh MATLAB_STANDIN MODULE.mexa64 CORE_MODULE.mexa64
#                           STANDIN STANDIN_MODULE STANDIN_CORE_MODULE WORK_ROOT
set -uo pipefail
matlab_standin=$1 module=$2 core_module=$3 standin=$4 standin_module=$5 standin_core=$6
work_root=$7
mkdir -p "$work_root"
work=$(mktemp -d "$(cd "$work_root" && pwd)/mexa64-XXXXXX")
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
timing='^total time taken in C\+\+ =  [0-9]+\.[0-9]{4}$'
mask() { sed -E "s/$timing/total time taken in C++ =  <seconds>/" "$1"; }

# compare NAME MODE MODULE.mexa64 STANDIN_MODULE; MODE is "" or --core.
compare() {
  local name=$1 mode=$2 mexa64=$3 reference=$4 out="$work/$1" status
  mkdir -p "$out/standin" "$out/mexa64"
  if "$standin" $mode "$reference" "$out/standin" >"$out/standin.txt"; then
    pass "$name, the stand-in's own module: every fixture as expected"
  else
    fail "$name, the stand-in's own module: every fixture as expected"; cat "$out/standin.txt"
  fi
  "$matlab_standin" $mode "$mexa64" "$out/mexa64" >"$out/mexa64.txt" 2>"$out/stderr.txt"
  status=$?
  if [ "$status" -eq 0 ]; then
    pass "$name, $(basename "$mexa64") through libmx.so and libmex.so: every fixture as expected"
  else
    fail "$name, $(basename "$mexa64") through libmx.so and libmex.so: every fixture as expected (exit $status)"
    cat "$out/mexa64.txt" "$out/stderr.txt"
  fi
  if diff -u <(mask "$out/standin.txt") <(mask "$out/mexa64.txt") >"$out/report.diff"; then
    pass "$name: reports identical ($(grep -c '^== ' "$out/standin.txt") fixtures)"
  else
    fail "$name: reports identical"; cat "$out/report.diff"
  fi
  local files different="" f
  files=$(cd "$out/standin" && ls)
  if [ -n "$files" ] && [ "$files" == "$(cd "$out/mexa64" && ls)" ]; then
    pass "$name: same output files ($(wc -w <<<"$files"))"
  else
    fail "$name: same output files"; diff <(ls "$out/standin") <(ls "$out/mexa64")
  fi
  for f in $files; do
    cmp -s "$out/standin/$f" "$out/mexa64/$f" || different="$different $f"
  done
  if [ -z "$different" ]; then
    pass "$name: outputs bit-identical"
  else
    fail "$name: outputs bit-identical:$different"
  fi
}

compare kelvara_mex "" "$module" "$standin_module"
# The host's error unwinds through the module's frames when it interrupts a
# run: the module's cleanups must run under the host's unwinder.
if grep -A3 '^== interrupted$' "$work/kelvara_mex/mexa64.txt" | grep -q '^-> interrupted$'; then
  pass "an interrupt unwinds through kelvara_mex.mexa64, the host alive"
else
  fail "an interrupt unwinds through kelvara_mex.mexa64, the host alive"
fi
compare kelvara_core --core "$core_module" "$standin_core"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
