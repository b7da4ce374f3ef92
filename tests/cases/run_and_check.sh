#!/usr/bin/env bash
# Runs a host's runner of the fit cases into a fresh folder, then compares
# what it wrote with the expected bits.
#   run_and_check.sh EXPECTED OUTDIR COMMAND...
set -euo pipefail
expected=$1 outdir=$2
shift 2
rm -rf "$outdir"
mkdir -p "$outdir"
"$@"
exec /usr/bin/python3 "$(dirname "$0")/check_bits.py" "$expected" "$outdir"
