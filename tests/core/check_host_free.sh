#!/usr/bin/env bash
# Fails when a file of the core (kernels/, solver/, pipeline/) includes a host's
# header or a binding's: every host reaches the core through plain views, so
# the core builds and is tested without one.
#   check_host_free.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: check_host_free.sh SOURCE_DIR}" || exit 1
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](gateway/|python/|pybind11/|Python\.h|mex\.h|matrix\.h|octave/|mex_interface\.h)'
found=$(grep -rnE "$pattern" --include='*.cpp' --include='*.h' kernels solver pipeline)
if [ -n "$found" ]; then
  echo "the core includes a host's or a binding's header:"
  echo "$found"
  exit 1
fi
echo "core: no host header included"
