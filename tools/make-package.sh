#!/usr/bin/env bash
# Writes the Octave package OUT_DIR/kelvara-<version>.tar.gz: DESCRIPTION,
# COPYING, NEWS, CITATION, INDEX (from the table of contents), inst/ (the
# toolbox, the module's help, the shipped data, the examples, the README for
# Octave's users, the table of
# contents in inst/kelvara/ with the PKG_ADD that puts it on the path) and src/
# (the module's sources, kelvara_build and a Makefile that `pkg install` runs).
# The version is the one kelvara_version.m returns.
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
mkdir -p "$top/inst/private" "$top/inst/data" "$top/inst/examples" "$top/inst/kelvara" "$top/src"

# The toolbox, without its build script: the package builds the module itself.
find "$src/toolbox" -maxdepth 1 -name '*.m' ! -name kelvara_build.m ! -name kelvara.m \
  -exec cp -t "$top/inst/" {} +
cp "$src"/toolbox/private/*.m "$top/inst/private/"
cp -r "$src"/data/. "$top/inst/data/"
cp "$src"/examples/*.m "$top/inst/examples/"
cp "$src/tools/package/README.octave.md" "$top/inst/README.md"
cp "$src/LICENSE" "$top/COPYING"
# news kelvara and citation kelvara read these from the installed package.
cp "$src/NEWS" "$src/CITATION" "$top/"
# help kelvara reads Contents.m of a folder named kelvara on the path; the
# package's own folder is named after its version. The table is kelvara.m's
# in the sources, without the build script.
grep -v '^%   kelvara_build ' "$src/toolbox/kelvara.m" >"$top/inst/kelvara/Contents.m"
cp "$src/tools/package/PKG_ADD" "$src/tools/package/PKG_DEL" "$top/inst/"

for dir in gateway gateway/octave solver kernels kernels/scalar kernels/x86 pipeline; do
  mkdir -p "$top/src/$dir"
  cp "$src/$dir"/*.cpp "$src/$dir"/*.h "$top/src/$dir/" 2>/dev/null || true
done
# What kelvara_build needs beside the sources: itself, the help it puts beside
# the modules, and the flag table.
mkdir -p "$top/src/toolbox" "$top/src/cmake"
cp "$src/toolbox/kelvara_build.m" "$src/toolbox/kelvara_mex.m" "$src/toolbox/kelvara_core.m" \
  "$top/src/toolbox/"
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

# The index: the table of contents' sections and the functions listed there
# that the package ships.
{
  echo "kelvara >> Metric and kernel learning"
  sed -n 's/^% \([A-Z][A-Za-z ]*\)$/\1/p; s/^%   \(kelvara_[a-z_]*\) .*/ \1/p' "$top/inst/kelvara/Contents.m" |
    while IFS= read -r line; do
      name=${line# }
      if [ "$name" = "$line" ] || [ -e "$top/inst/$name.m" ]; then echo "$line"; fi
    done
} >"$top/INDEX"

archive=$out/kelvara-$version.tar.gz
rm -f "$archive"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$archive" kelvara
echo "Octave package: $archive"
