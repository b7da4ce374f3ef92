#!/usr/bin/env bash
# Runs the stand-in host's fixtures twice, natively on Linux and as the Windows
# build under wine, and requires the same outputs byte for byte and the same
# report (console text, refreshes, errors, outcomes). The elapsed time in the
# timing message is the only text allowed to differ; its format is not.
#   run_wine_fixtures.sh WINE WINDOWS_BUILD_DIR LINUX_STANDIN LINUX_MODULE WORK_ROOT
set -uo pipefail
wine=$1 windows_build=$2 linux_standin=$3 linux_module=$4 work_root=$5

mkdir -p "$work_root"
work=$(mktemp -d "$(cd "$work_root" && pwd)/wine-XXXXXX")
# A throw-away prefix, no display, no debug chatter, no Mono/Gecko installers.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(dirname "$(command -v "$wine")")/wineserver
cleanup() {
  [ -x "$wineserver" ] && "$wineserver" -k 2>/dev/null
  [ -x "$wineserver" ] && "$wineserver" -w 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

mkdir -p "$work/linux" "$work/windows"
if "$linux_standin" "$linux_module" "$work/linux" >"$work/linux.txt"; then
  pass "Linux stand-in: every fixture as expected"
else
  fail "Linux stand-in: every fixture as expected"; cat "$work/linux.txt"
fi

module=$(cd "$windows_build" && pwd)/kelvara_mex.mexw64
"$wine" "$windows_build/standin/kelvara_standin.exe" "$(winpath "$module")" \
  "$(winpath "$work/windows")" >"$work/windows.txt" 2>"$work/wine-stderr.txt"
status=$?
if [ "$status" -eq 0 ]; then
  pass "wine stand-in: every fixture as expected"
else
  fail "wine stand-in: every fixture as expected (exit $status)"
  cat "$work/windows.txt" "$work/wine-stderr.txt"
fi

timing='^total time taken in C\+\+ =  [0-9]+\.[0-9]{4}$'
mask() { sed -E "s/$timing/total time taken in C++ =  <seconds>/" "$1"; }
shown=$(grep -c '^total time' "$work/windows.txt")
if [ "$shown" -gt 0 ] && [ "$shown" -eq "$(grep -cE "$timing" "$work/windows.txt")" ]; then
  pass "timing messages formatted as on Linux"
else
  fail "timing messages formatted as on Linux"; grep '^total time' "$work/windows.txt"
fi
if diff -u <(mask "$work/linux.txt") <(mask "$work/windows.txt") >"$work/report.diff"; then
  pass "reports identical ($(grep -c '^== ' "$work/linux.txt") fixtures)"
else
  fail "reports identical"; cat "$work/report.diff"
fi

files=$(cd "$work/linux" && ls)
if [ -n "$files" ] && [ "$files" == "$(cd "$work/windows" && ls)" ]; then
  pass "same output files ($(wc -w <<<"$files"))"
else
  fail "same output files"; diff <(ls "$work/linux") <(ls "$work/windows")
fi
different=""
for f in $files; do
  cmp -s "$work/linux/$f" "$work/windows/$f" || different="$different $f"
done
if [ -z "$different" ]; then
  pass "outputs bit-identical"
else
  fail "outputs bit-identical:$different"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
