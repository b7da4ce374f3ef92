#!/usr/bin/env bash
# The gateways built as MATLAB's mex builds them (MATLAB_MEX_FILE, the host's own
# mex.h) must call, the modules together, the host operations of our lists,
# except that those with size or index arguments come through whichever variant
# the header maps them to (the suffix of EXPECTED_CREATE_VARIANT).
#   check_matlab_shape.sh DEF_DIR EXPECTED_CREATE_VARIANT MODULE.so...
set -uo pipefail
def_dir=$1 variant=$2
shift 2
expected=$(awk 'FNR == 1 {on = 0} /^EXPORTS/{on=1; next} on && /^[ \t]*[A-Za-z_]/{print $1}' \
             "$def_dir/libmx.def" "$def_dir/libmex.def" |
           sed "s/_700$/_${variant##*_}/" | sort)
actual=$(for module in "$@"; do nm -D --undefined-only "$module"; done | awk '{print $NF}' |
         grep -E '^mx[A-Z]|^mex[A-Z]' | sort -u)
if [ "$expected" == "$actual" ]; then
  echo "PASS host operations in the MATLAB configuration"; echo "1 passed, 0 failed"
else
  echo "FAIL host operations in the MATLAB configuration"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'; echo "0 passed, 1 failed"; exit 1
fi
