#!/usr/bin/env bash
# Cross-builds the Windows module and the stand-in host with mingw-w64:
#   windows/cross-build.sh [BUILD_DIR]      (default build/windows)
# The same CMake build as on Linux, so per-file flags of the kernels come along.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$src/build/windows}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF
cmake --build "$build" -j "$jobs"
