#!/usr/bin/env bash
# Writes the Octave package OUT_DIR/kelvara-<version>.tar.gz: DESCRIPTION,
# COPYING, INDEX, inst/ (the toolbox, the module's help, the shipped data) and
# src/ (the module's sources, kelvara_build and a Makefile that `pkg install`
# runs). The
# version is the one kelvara_version.m returns.
#   make-package.sh SOURCE_DIR OUT_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

version=$(sed -n "s/^v = '\([0-9][0-9.]*\)';$/\1/p" "$src/toolbox/kelvara_version.m")
if [ -z "$version" ]; then
  echo "make-package: no version in toolbox/kelvara_version.m" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/kelvara
mkdir -p "$top/inst/private" "$top/inst/data" "$top/src"

# The toolbox, without its build script: the package builds the module itself.
find "$src/toolbox" -maxdepth 1 -name '*.m' ! -name kelvara_build.m -exec cp -t "$top/inst/" {} +
cp "$src"/toolbox/private/*.m "$top/inst/private/"
cp "$src/data/iris.csv" "$src/data/wine_data.csv" "$src/data/digits.csv" "$src/data/README.md" "$top/inst/data/"
cp "$src/LICENSE" "$top/COPYING"

for dir in gateway solver kernels kernels/scalar kernels/x86; do
  mkdir -p "$top/src/$dir"
  cp "$src/$dir"/*.cpp "$src/$dir"/*.h "$top/src/$dir/" 2>/dev/null || true
done
# What kelvara_build needs beside the sources: itself, the help it puts beside
# the module, and the flag table.
mkdir -p "$top/src/toolbox" "$top/src/cmake"
cp "$src/toolbox/kelvara_build.m" "$src/toolbox/kelvara_mex.m" "$top/src/toolbox/"
cp "$src/cmake/compile_flags.txt" "$top/src/cmake/"
cp "$src/tools/package/Makefile" "$top/src/Makefile"
cp "$src/tools/package/post_install.m" "$top/post_install.m"

cat >"$top/DESCRIPTION" <<DESCRIPTION
Name: kelvara
Version: $version
Date: $(date -u -r "$src/toolbox/kelvara_version.m" +%Y-%m-%d)
Author: The kelvara developers
Maintainer: The kelvara developers
Title: Metric and kernel learning by cyclic Bregman projections
Description: Learns a metric or a kernel from class labels or pairwise distance
 constraints by information-theoretic metric learning on a low-rank factor of
 the starting kernel: the module kelvara_mex and the functions around it, from
 a data matrix and labels to points in the learnt space (kelvara_fit,
 kelvara_transform), with constraints drawn from labels, kernel factors by
 pivoted incomplete Cholesky, k-nearest-neighbour error and cross-validation.
Depends: octave (>= 5.2.0)
License: MIT
DESCRIPTION

{
  echo "kelvara >> Metric and kernel learning"
  echo "Learning"
  echo " kelvara_fit kelvara_transform kelvara_cv"
  echo "Building blocks"
  echo " kelvara_factor kelvara_constraints kelvara_knn kelvara_mex"
  echo "Data and version"
  echo " kelvara_data kelvara_version"
} >"$top/INDEX"

archive=$out/kelvara-$version.tar.gz
rm -f "$archive"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$archive" kelvara
echo "Octave package: $archive"
