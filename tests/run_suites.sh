#!/usr/bin/env bash
# Runs each suite in turn, then prints how each one ended and how long it took.
# Exits non-zero when any suite failed; every suite runs either way.
#   run_suites.sh NAME=COMMAND...
set -uo pipefail
names=() results=() times=()
failed=0
for suite in "$@"; do
  name=${suite%%=*} command=${suite#*=}
  echo "=== suite $name: $command"
  start=$(date +%s)
  if bash -c "$command"; then result=passed; else result=failed; failed=$((failed + 1)); fi
  names+=("$name") results+=("$result") times+=($(( $(date +%s) - start )))
done
echo
echo "=== summary"
for k in "${!names[@]}"; do
  printf '  %-12s %-7s %5d s\n' "${names[$k]}" "${results[$k]}" "${times[$k]}"
done
echo "suites: $(( ${#names[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
