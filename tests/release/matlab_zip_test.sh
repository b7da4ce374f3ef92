#!/usr/bin/env bash
# The MATLAB release archive as its user meets it: cmake/dist.cmake writes it
# (the Windows modules stood in for by files of their own: `make windows` builds
# the real ones, tests/windows tests them; the Linux modules as built here), and
# it is unpacked outside the sources. One folder, kelvara/, holds the toolbox
# with its table of contents, both modules for each host, the data, the
# examples, the users' README, the licence and the sources; the Linux modules
# there, as built, run in the stand-in host laid out as MATLAB is; in Octave
# with that folder alone on the path, help kelvara lists exactly the functions
# there, every See also resolves, each function has a demo and tests, the
# examples of the help run, and kelvara_build builds the module from the
# sources inside it.
#   matlab_zip_test.sh SOURCE_DIR BUILT_MODULE_DIR WORK_ROOT LINUX_MODULE_DIR \
#                      MATLAB_STANDIN OCTAVE_COMMAND...
# LINUX_MODULE_DIR and MATLAB_STANDIN are "none" where the build makes no Linux
# modules (another processor): files stand in for them then.
set -uo pipefail
src=$1 built=$2 work_root=$3 linux_built=$4 matlab_standin=$5
shift 5
octave=("$@")
mkdir -p "$work_root"
work=$(mktemp -d "$(cd "$work_root" && pwd)/matlab-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit; }

windows=$work/kelvara_mex.mexw64 windows_core=$work/kelvara_core.mexw64
echo "stand-in for the Windows module" >"$windows"
echo "stand-in for the Windows core module" >"$windows_core"
if [ "$linux_built" = none ]; then
  linux_built=$work/linux
  mkdir -p "$linux_built"
  echo "stand-in for the Linux module" >"$linux_built/kelvara_mex.mexa64"
  echo "stand-in for the Linux core module" >"$linux_built/kelvara_core.mexa64"
fi
if cmake -DSOURCE_DIR="$src" -DWINDOWS_MODULE="$windows" -DOCTAVE_MODULE="$built/kelvara_mex.mex" \
     -DWINDOWS_CORE_MODULE="$windows_core" -DOCTAVE_CORE_MODULE="$built/kelvara_core.mex" \
     -DOCTAVE_CORE_OCT="$built/kelvara_core.oct" \
     -DLINUX_MODULE="$linux_built/kelvara_mex.mexa64" \
     -DLINUX_CORE_MODULE="$linux_built/kelvara_core.mexa64" \
     -DOUT_DIR="$work/dist" -P "$src/cmake/dist.cmake" >"$work/dist.log" 2>&1; then
  pass "dist.cmake writes the archive"
else
  fail "dist.cmake writes the archive"; cat "$work/dist.log"; finish
fi
version=$(sed -n "s/^v = '\([0-9.]*\)';$/\1/p" "$src/toolbox/kelvara_version.m")
archive=$work/dist/kelvara-$version.zip
mkdir -p "$work/unpacked" "$work/run"
(cd "$work/unpacked" && cmake -E tar xf "$archive")

tops=$(ls -A "$work/unpacked")
top=$work/unpacked/kelvara
missing=""
for f in Contents.m README.md LICENSE kelvara_mex.m kelvara_mex.mexw64 kelvara_mex.mex private \
         kelvara_mex.mexa64 kelvara_core.m kelvara_core.mexw64 kelvara_core.mex kelvara_core.mexa64 \
         kelvara_core.oct src/gateway/core_gateway.cpp src/gateway/octave/core_entry.cpp \
         src/pipeline/factor.cpp \
         data/iris.csv data/README.md examples/wine_demo.m src/gateway/mex_gateway.cpp \
         src/kernels/x86/simd_kernels.h src/cmake/compile_flags.txt; do
  [ -e "$top/$f" ] || missing="$missing $f"
done
for f in "$src"/toolbox/*.m "$src"/toolbox/private/*.m; do
  [ -e "$top/${f#"$src"/toolbox/}" ] || missing="$missing ${f#"$src"/}"
done
if [ "$tops" = kelvara ] && [ -z "$missing" ] && cmp -s "$top/README.md" "$src/tools/package/README.md"; then
  pass "the archive holds one folder, kelvara/, with the toolbox, its contents, modules, data, examples, the users' README, sources"
else
  fail "the archive holds one folder, kelvara/ (top: $tops; missing:$missing)"
fi

# The Linux modules as built, and loadable: the stand-in host in MATLAB's
# layout runs its fixtures through each.
same=yes
for name in kelvara_mex kelvara_core; do
  cmp -s "$linux_built/$name.mexa64" "$top/$name.mexa64" || same=no
done
if [ "$same" = yes ]; then
  pass "the archive's Linux modules are the ones built"
else
  fail "the archive's Linux modules are the ones built"
fi
if [ "$matlab_standin" != none ]; then
  mkdir -p "$work/mexa64" "$work/mexa64_core"
  if "$matlab_standin" "$top/kelvara_mex.mexa64" "$work/mexa64" >"$work/mexa64.log" 2>&1 &&
     "$matlab_standin" --core "$top/kelvara_core.mexa64" "$work/mexa64_core" >>"$work/mexa64.log" 2>&1; then
    pass "the archive's Linux modules load in the stand-in MATLAB host and run its fixtures"
  else
    fail "the archive's Linux modules load in the stand-in MATLAB host and run its fixtures"
    tail -20 "$work/mexa64.log"
  fi
fi

# Octave started elsewhere with the release's folder alone on the path.
run_octave() {
  (cd "$work/run" && HOME="$work/run" "${octave[@]}" --path "$top" --eval "$1")
}
if run_octave "addpath ('$src/tests/toolbox', '-end'); check_catalogue ();" >"$work/catalogue.log" 2>&1 &&
   grep -q "functions checked" "$work/catalogue.log" && ! grep -q '^BAD' "$work/catalogue.log"; then
  pass "help kelvara lists every function of the folder, every See also resolves, each has a demo and tests"
else
  fail "help kelvara lists every function of the folder, every See also resolves, each has a demo and tests"
  cat "$work/catalogue.log"
fi

if run_octave "D = kelvara_data ('wine'); model = kelvara_fit (D.X, D.y); assert (model.info.converged);
               m = kelvara_build (); assert (strcmp (m, fullfile ('$top', ['kelvara_mex.' mexext()])));
               assert (strcmp (which ('kelvara_mex'), m)); D = kelvara_data ('iris'); model = kelvara_fit (D.X, D.y);
               assert (model.info.converged); printf ('built from the release\n');" >"$work/build.log" 2>&1 &&
   grep -q "built from the release" "$work/build.log"; then
  pass "the release's functions run, and kelvara_build builds the module from the sources inside it"
else
  fail "the release's functions run, and kelvara_build builds the module from the sources inside it"
  cat "$work/build.log"
fi
finish
