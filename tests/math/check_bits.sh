#!/usr/bin/env bash
# The digest of kernels/exact_math.cpp's results (tests/math/exact_math_bits.cpp)
# from one compiler against EXPECTED, and its object read for what would tie
# the bits to a platform: a symbol from outside (a library call), a fused or
# approximate instruction, an x87 instruction.
#   check_bits.sh native EXPECTED PROGRAM OBJECT
#   check_bits.sh clang  EXPECTED SOURCE_DIR WORK_DIR
#   check_bits.sh mingw  EXPECTED SOURCE_DIR WORK_DIR
# clang and mingw build tests/math/portable; mingw runs the program under wine.
# Exits 77, CTest's skip, where clang++, mingw-w64 or wine is not installed.
set -uo pipefail
mode=$1 expected=$2
here=$(cd "$(dirname "$0")" && pwd)
passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
skip() { echo "SKIP $1"; exit 77; }

# build WORK_DIR CMAKE_ARGUMENTS...: the portable project, its log on failure.
build() {
  local work=$1
  shift
  mkdir -p "$work"
  if cmake -S "$here/portable" -B "$work" "$@" >"$work/build.log" 2>&1 &&
     cmake --build "$work" -j 2 >>"$work/build.log" 2>&1; then
    pass "$mode: built"
  else
    fail "$mode: built"; cat "$work/build.log"
    echo "$passed passed, $failed failed"; exit 1
  fi
  program=$work/exact_math_bits object=$(cat "$work/object.txt")
}

# run_wine PROGRAM: in a throw-away prefix, without a display.
run_wine() {
  local wine prefix status
  wine=$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || command -v wine)
  prefix=$(mktemp -d "$work/prefix-XXXXXX")
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= WAYLAND_DISPLAY= \
    "$wine" "$1" 2>"$work/wine-stderr.txt"
  status=$?
  local wineserver
  wineserver=$(dirname "$wine")/wineserver
  [ -x "$wineserver" ] && WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
  rm -rf "$prefix"
  return $status
}

case "$mode" in
  native)
    program=$3 object=$4 nm=nm objdump=objdump run=() ;;
  clang)
    src=$3 work=$4
    command -v clang++ >/dev/null || skip "clang++ is not installed (tools/install-deps.sh fuzz)"
    nm=nm objdump=objdump run=()
    build "$work" -DCMAKE_CXX_COMPILER=clang++ ;;
  mingw)
    src=$3 work=$4
    command -v x86_64-w64-mingw32-g++ >/dev/null ||
      skip "mingw-w64 is not installed (tools/install-deps.sh windows)"
    command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] || command -v wine >/dev/null ||
      skip "wine is not installed (tools/install-deps.sh windows)"
    nm=x86_64-w64-mingw32-nm objdump=x86_64-w64-mingw32-objdump run=(run_wine)
    build "$work" -DCMAKE_TOOLCHAIN_FILE="$src/windows/mingw-w64-x86_64.cmake"
    program=$program.exe ;;
  *) echo "check_bits.sh: unknown mode '$mode'" >&2; exit 2 ;;
esac

if actual=$("${run[@]}" "$program" | tr -d '\r') &&
   diff -u <(grep -v '^#' "$expected") <(echo "$actual"); then
  pass "$mode: the expected bits ($(echo "$actual" | wc -l) digests)"
else
  fail "$mode: the expected bits"
fi

# A sanitizer's own imports and the linker's table are no library call.
imports=$("$nm" -u "$object" | grep -vE '__(asan|ubsan|sanitizer|lsan)_|_GLOBAL_OFFSET_TABLE_' |
          grep -v '^\s*$')
if [ -z "$imports" ]; then
  pass "$mode: the object calls no library"
else
  fail "$mode: the object calls no library:"; echo "$imports"
fi
if cmake -DOBJDUMP="$objdump" -DLIBRARY="$object" -P "$here/../kernels/no_fused_operations.cmake"; then
  pass "$mode: no fused or approximate instruction"
else
  fail "$mode: no fused or approximate instruction"
fi
x87=$("$objdump" -d --no-show-raw-insn "$object" | awk -F'\t' 'NF >= 2 { split($2, a, " "); print a[1] }' |
      grep '^f' | sort -u)
if [ -z "$x87" ]; then
  pass "$mode: no x87 instruction"
else
  fail "$mode: no x87 instruction:" $x87
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
