#!/usr/bin/env bash
# The gateway built as MATLAB's mex builds it (MATLAB_MEX_FILE, the host's own
# mex.h) must call the host operations of our lists, except that output arrays
# come through whichever mxCreateDoubleMatrix variant the header maps to (and the
# dimension count through the same interface's variant).
#   check_matlab_shape.sh MODULE.so DEF_DIR EXPECTED_CREATE_VARIANT
set -uo pipefail
module=$1 def_dir=$2 variant=$3
expected=$(awk 'FNR == 1 {on = 0} /^EXPORTS/{on=1; next} on && /^[ \t]*[A-Za-z_]/{print $1}' \
             "$def_dir/libmx.def" "$def_dir/libmex.def" |
           sed -e "s/^mxCreateDoubleMatrix_700$/$variant/" \
               -e "s/^mxGetNumberOfDimensions_700$/${variant/mxCreateDoubleMatrix/mxGetNumberOfDimensions}/" | sort)
actual=$(nm -D --undefined-only "$module" | awk '{print $NF}' | grep -E '^mx[A-Z]|^mex[A-Z]' | sort)
if [ "$expected" == "$actual" ]; then
  echo "PASS host operations in the MATLAB configuration"; echo "1 passed, 0 failed"
else
  echo "FAIL host operations in the MATLAB configuration"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'; echo "0 passed, 1 failed"; exit 1
fi
