#!/usr/bin/env bash
# 10,000 calls of the Octave module in one octave-cli session (soak_test.m):
# results bit-identical call to call, resident memory growth bounded.
# usage: tests/host/run_soak.sh OUT_DIR MODULE_DIR CALLS OCTAVE_COMMAND...
#
# The bound, 512 KiB between the medians of the first and the last thousand
# calls: about 9,000 calls lie between the two windows, so a leak of a single
# 64-byte block per call would pass it, and every array the module obtains or
# creates in these calls is at least 1 KiB. Octave's own resident size stays
# flat over such a run (measured growth: 0 KiB).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1/soak module_dir=$2 calls=$3
shift 3
octave=("$@")
mkdir -p "$out"
cd "$out" || exit 1   # a folder of our own, so that nothing there shadows the module
# The limit only stops a hung run; the soak takes well under a minute.
timeout 900 "${octave[@]}" --path "$module_dir" --path "$root/tests/host" \
  --eval "soak_test ($calls, 512)" > soak.log 2>&1
status=$?
grep -E '^(soak|call)' soak.log
[ "$status" -eq 0 ] || { echo "soak: failed (see $out/soak.log)" >&2; tail -20 soak.log >&2; }
exit "$status"
