#!/usr/bin/env bash
# kelvara_build as a MATLAB or Octave user runs it: in Octave, from a fresh clone
# holding only the committed sources. The module it builds must load, give the
# same bits as the module of the CMake build, and refuse a bad call; its help
# must document every error identifier the gateway raises.
#   kelvara_build_test.sh SOURCE_DIR CMAKE_OCTAVE_MODULE_DIR WORK_ROOT
set -uo pipefail
src=$1 cmake_module_dir=$2 work_root=$3
octave=(octave-cli --no-gui --norc --no-history)
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work_root"
work=$(mktemp -d "$(cd "$work_root" && pwd)/build-script-XXXXXX")
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }

git clone --quiet "$src" "$work/clone" || { echo "FAIL cannot clone $src"; exit 1; }

# As a user does it: build, then call the module in the same session (where the
# help file of the same name was already on the path).
session="kelvara_build; assert(strcmp(which('kelvara_mex'), '$work/clone/kelvara_mex.mex'));
         GB = kelvara_mex([1 2 1 0.5], [0; 0], [0; 1], 1e-3, 1, 10, []); assert(size(GB), [2 1])"
if (cd "$work/clone" && "${octave[@]}" --eval "$session") >"$work/build.txt" 2>&1 &&
   grep -qx "kelvara_build: the module is $work/clone/kelvara_mex.mex" "$work/build.txt"; then
  pass "kelvara_build builds the module in the project folder, says so, and it is callable"
else
  fail "kelvara_build builds the module in the project folder, says so, and it is callable"
  cat "$work/build.txt"
fi

if (cd "$work/clone" && "${octave[@]}" --eval "m = kelvara_build('$work/elsewhere'); assert(strcmp(m, '$work/elsewhere/kelvara_mex.mex'))") \
     >"$work/build2.txt" 2>&1 && [ -f "$work/elsewhere/kelvara_mex.mex" ]; then
  pass "kelvara_build(OUTDIR) builds there and returns the file name"
else
  fail "kelvara_build(OUTDIR) builds there and returns the file name"; cat "$work/build2.txt"
fi

if (cd "$work" && "${octave[@]}" --path "$work/clone" "$here/module_outputs.m" "$work/fresh.bin") \
     >"$work/run.txt" 2>&1 && grep -q "module_outputs: $work/clone/kelvara_mex.mex" "$work/run.txt"; then
  pass "the built module runs and refuses six inputs with kelvara:tooFewInputs"
else
  fail "the built module runs and refuses six inputs with kelvara:tooFewInputs"; cat "$work/run.txt"
fi

if [ -f "$cmake_module_dir/kelvara_mex.mex" ]; then
  if (cd "$work" && "${octave[@]}" --path "$cmake_module_dir" "$here/module_outputs.m" "$work/cmake.bin") \
       >"$work/run2.txt" 2>&1 && cmp -s "$work/fresh.bin" "$work/cmake.bin"; then
    pass "outputs bit-identical to the CMake-built Octave module"
  else
    fail "outputs bit-identical to the CMake-built Octave module"; cat "$work/run2.txt"
  fi
fi

help=$(cd "$work" && "${octave[@]}" --path "$work/clone" --eval "help kelvara_mex" 2>&1)
missing=""
for id in $(grep -ohE '"kelvara:[A-Za-z]+"' "$src/gateway/"*.h "$src/gateway/"*.cpp | tr -d '"' | sort -u); do
  grep -q -- "$id" <<<"$help" || missing="$missing $id"
done
if [ -n "$help" ] && [ -z "$missing" ] && grep -q 'kelvara_mex(C, X, G, THRESH, GAMMA, MAXITERS, OPTIONS)' <<<"$help"; then
  pass "help kelvara_mex shows the call and every error identifier"
else
  fail "help kelvara_mex shows the call and every error identifier (missing:$missing)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
