#!/usr/bin/env bash
# The fit cases through the Windows build of the pipeline under wine, at 1, 4
# and every core: each run's outputs must be the expected bits.
#   run_wine_cases.sh WINE WINDOWS_BUILD_DIR CASES DATADIR EXPECTED WORK_ROOT
set -uo pipefail
wine=$1 windows_build=$2 cases=$3 datadir=$4 expected=$5 work_root=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_prefix.sh"
wine_prefix "$wine" "$work_root" wine-cases

failed=0
for threads in 1 4 "$(nproc)"; do
  out="$work/out_$threads"
  if "$here/../cases/run_and_check.sh" "$expected" "$out" "$wine" \
       "$windows_build/tests/cases/case_bits.exe" "$(winpath "$cases")" "$(winpath "$datadir")" \
       "$(winpath "$out")" "$threads"; then
    echo "PASS wine, $threads threads: the expected bits"
  else
    echo "FAIL wine, $threads threads"
    failed=1
  fi
done
exit $failed
