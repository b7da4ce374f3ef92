#!/usr/bin/env bash
# The fit cases under wine, at 1, 4 and every core: through the Windows build
# of the pipeline, and through the Windows module kelvara_core.mexw64 in the
# stand-in host, as kelvara_fit and kelvara_transform call it; each run's
# outputs must be the expected bits.
#   run_wine_cases.sh WINE WINDOWS_BUILD_DIR CASES DATADIR EXPECTED WORK_ROOT
set -uo pipefail
wine=$1 windows_build=$2 cases=$3 datadir=$4 expected=$5 work_root=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_prefix.sh"
wine_prefix "$wine" "$work_root" wine-cases

failed=0
check() {
  local name=$1 out=$2
  shift 2
  if "$here/../cases/run_and_check.sh" "$expected" "$out" "$@"; then
    echo "PASS wine, $name: the expected bits"
  else
    echo "FAIL wine, $name"
    failed=1
  fi
}
for threads in 1 4 "$(nproc)"; do
  out="$work/pipeline_$threads"
  check "the pipeline at $threads threads" "$out" "$wine" \
    "$windows_build/tests/cases/case_bits.exe" "$(winpath "$cases")" "$(winpath "$datadir")" \
    "$(winpath "$out")" "$threads"
  out="$work/module_$threads"
  check "kelvara_core.mexw64 at $threads threads" "$out" "$wine" \
    "$windows_build/standin/kelvara_standin.exe" --cases \
    "$(winpath "$windows_build/kelvara_core.mexw64")" "$(winpath "$cases")" \
    "$(winpath "$datadir")" "$(winpath "$out")" "$threads"
done
exit $failed
