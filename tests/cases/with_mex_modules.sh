#!/usr/bin/env bash
# Runs an Octave command with only the MEX modules of MODULE_DIR on the path,
# copied into a folder of their own (Octave prefers the .oct module beside them).
#   with_mex_modules.sh MODULE_DIR WORK_DIR OCTAVE [ARGS...]
set -euo pipefail
modules=$1 work=$2 octave=$3
shift 3
mkdir -p "$work/mex"
cp "$modules"/kelvara_*.mex "$modules"/kelvara_*.m "$work/mex/"
exec "$octave" --path "$work/mex" "$@"
