#!/usr/bin/env bash
# Cross-builds the Windows module (and the stand-in host its tests run it in)
# with mingw-w64:
#   windows/cross-build.sh BUILD_DIR
# The same CMake build as on Linux, so the flag table's rules come along.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: cross-build.sh BUILD_DIR}"
jobs="${JOBS:-4}"
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/windows/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF
cmake --build "$build" -j "$jobs"
