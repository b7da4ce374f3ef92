#!/usr/bin/env bash
# Runs the libFuzzer target for a while; its progress goes to a log file, and
# only the end of that log is shown when the run finds something.
#   run_fuzzer.sh FUZZER OUT_DIR SECONDS SEED_DIR
set -uo pipefail
fuzzer=$1 out=$2 seconds=$3 seeds=$4
mkdir -p "$out/corpus" "$out/artifacts"
log="$out/fuzz.log"
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/corpus" "$seeds" >"$log" 2>&1
status=$?
runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$')
if [ "$status" -ne 0 ]; then
  echo "fuzz: the fuzzer stopped with status $status; the end of $log:" >&2
  tail -40 "$log" >&2
  exit 1
fi
echo "fuzz: ${runs:-?} calls in $seconds s, nothing found (log: $log)"
