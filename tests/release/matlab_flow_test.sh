#!/usr/bin/env bash
# Runs matlab_flow_test.m on a copy of the sources, so that the stand-in mex's
# empty objects never land in the project's own build folder.
#   matlab_flow_test.sh SOURCE_DIR WORK_ROOT OCTAVE_COMMAND...
set -euo pipefail
src=$1 work_root=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work_root"
work=$(mktemp -d "$(cd "$work_root" && pwd)/matlab-flow-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Spaces in every folder the build is handed, the temporary one included.
mkdir "$work/my project" "$work/out dir" "$work/tmp dir"
cp -r "$src/toolbox" "$src/gateway" "$src/solver" "$src/kernels" "$src/pipeline" "$src/cmake" \
  "$work/my project/"
TMPDIR="$work/tmp dir" "$@" --path "$here/matlab_sim" "$here/matlab_flow_test.m" \
  "$work/my project" "$work/out dir"
