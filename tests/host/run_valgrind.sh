#!/usr/bin/env bash
# The Octave module under valgrind's memcheck in the real host: valgrind_calls.m
# in octave-cli. Fails on any memory error (valgrind's exit code) and on a
# definite leak from the module (check_memcheck.py on the XML log).
# usage: tests/host/run_valgrind.sh OUT_DIR MODULE_DIR OCTAVE_COMMAND...
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1/valgrind module_dir=$2
shift 2
octave=("$@")
mkdir -p "$out"
cd "$out" || exit 1   # a folder of our own, so that nothing there shadows the module

start=$(date +%s)
# The limit only stops a hung run; it is far beyond the usual ten seconds.
timeout 900 valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=none --keep-debuginfo=yes --num-callers=30 \
  --xml=yes --xml-file=memcheck.xml \
  "${octave[@]}" --path "$module_dir" --path "$root/toolbox" --path "$root/tests/host" --eval "valgrind_calls ()" \
  > octave.log 2>&1
status=$?
echo "valgrind: octave-cli under memcheck took $(( $(date +%s) - start )) s (exit status $status)"
grep '^valgrind-calls:' octave.log || true

python3 "$root/tests/host/check_memcheck.py" memcheck.xml
verdict=$?
if [ "$status" -eq 124 ]; then
  echo "valgrind: stopped after 900 s: the run hung (see $out/octave.log)" >&2
  exit 1
elif [ "$status" -eq 99 ]; then
  echo "valgrind: memory errors reported (see $out/memcheck.xml)" >&2
  exit 1
elif [ "$status" -ne 0 ]; then
  echo "valgrind: the calls did not all behave as expected (see $out/octave.log)" >&2
  tail -20 octave.log >&2
  exit 1
fi
exit "$verdict"
