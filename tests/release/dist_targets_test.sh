#!/usr/bin/env bash
# `make dist` writes the Octave package from the sources alone: run into a
# temporary folder it writes the tarball, and none of its commands (make -n)
# cross-compiles, runs wine or installs their packages. `make dist-matlab`
# still puts the cross-built Windows modules into the MATLAB archive, and the
# Linux ones that the build here makes.
#   dist_targets_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }

windows_words='cross-build|mingw|wine|install-deps\.sh[^|]*windows|mexw64'
commands=$(make --no-print-directory -n -C "$src" dist DIST_DIR="$work/dry" 2>&1)
if [ -n "$commands" ] && ! grep -Eq "$windows_words" <<<"$commands"; then
  pass "make dist needs no cross-compiler and no wine"
else
  fail "make dist needs no cross-compiler and no wine"; echo "$commands"
fi
commands=$(make --no-print-directory -n -C "$src" dist-matlab DIST_DIR="$work/dry" BUILD_DIR="$work/build" 2>&1)
if grep -q 'cross-build.sh' <<<"$commands" && grep -q 'WINDOWS_MODULE=.*kelvara_mex.mexw64' <<<"$commands"; then
  pass "make dist-matlab cross-builds the Windows module for the archive"
else
  fail "make dist-matlab cross-builds the Windows module for the archive"; echo "$commands"
fi
if grep -q -- '--target [^|]*kelvara_matlab_linux' <<<"$commands" &&
   grep -q 'LINUX_MODULE=.*kelvara_mex.mexa64' <<<"$commands" &&
   grep -q 'LINUX_CORE_MODULE=.*kelvara_core.mexa64' <<<"$commands"; then
  pass "make dist-matlab builds the Linux modules for the archive"
else
  fail "make dist-matlab builds the Linux modules for the archive"; echo "$commands"
fi
version=$(sed -n "s/^v = '\([0-9.]*\)';$/\1/p" "$src/toolbox/kelvara_version.m")
if make --no-print-directory -C "$src" dist DIST_DIR="$work/dist" >"$work/dist.log" 2>&1 &&
   [ -s "$work/dist/kelvara-$version.tar.gz" ]; then
  pass "make dist writes kelvara-$version.tar.gz"
else
  fail "make dist writes kelvara-$version.tar.gz"; cat "$work/dist.log"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
