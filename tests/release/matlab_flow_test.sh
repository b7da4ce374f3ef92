#!/usr/bin/env bash
# Runs matlab_flow_test.m on a copy of the sources, so that the stand-in mex's
# empty objects never land in the project's own build folder.
#   matlab_flow_test.sh SOURCE_DIR WORK_ROOT
set -euo pipefail
src=$1 work_root=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work_root"
work=$(mktemp -d "$(cd "$work_root" && pwd)/matlab-flow-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/project" "$work/out"
cp -r "$src/kelvara_build.m" "$src/gateway" "$src/solver" "$src/kernels" "$work/project/"
octave-cli --no-gui --norc --no-history --path "$here/matlab_sim" "$here/matlab_flow_test.m" \
  "$work/project" "$work/out"
