#!/usr/bin/env bash
# Runs the stand-in host's fixtures natively on Linux and as the Windows build
# under wine, and requires the same outputs byte for byte and the same report
# (console text, refreshes, errors, outcomes). The elapsed time in the timing
# message is the only text allowed to differ; its format is not. Two modules
# each way: the shipped one, on the kernel path it picks itself, and its test
# copy, on every kernel path the processor has. Then kelvara_core, on its own
# fixtures (--core), the same way.
#   run_wine_fixtures.sh WINE WINDOWS_BUILD_DIR LINUX_STANDIN LINUX_MODULE
#                        LINUX_PATHS_MODULE WORK_ROOT LINUX_CORE_MODULE
set -uo pipefail
wine=$1 windows_build=$2 linux_standin=$3 linux_module=$4 linux_paths_module=$5 work_root=$6
linux_core_module=$7

. "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$wine" "$work_root" wine

passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
windows_build=$(cd "$windows_build" && pwd)
timing='^total time taken in C\+\+ =  [0-9]+\.[0-9]{4}$'
mask() { sed -E "s/$timing/total time taken in C++ =  <seconds>/" "$1"; }

# compare NAME LINUX_MODULE WINDOWS_MODULE
compare() {
  local name=$1 linux_module=$2 windows_module=$3 out="$work/$1"
  mkdir -p "$out/linux" "$out/windows"
  if "$linux_standin" "$linux_module" "$out/linux" >"$out/linux.txt"; then
    pass "$name, Linux: every fixture as expected"
  else
    fail "$name, Linux: every fixture as expected"; cat "$out/linux.txt"
  fi

  "$wine" "$windows_build/standin/kelvara_standin.exe" "$(winpath "$windows_module")" \
    "$(winpath "$out/windows")" >"$out/windows.txt" 2>"$out/wine-stderr.txt"
  local status=$?
  if [ "$status" -eq 0 ]; then
    pass "$name, wine: every fixture as expected"
  else
    fail "$name, wine: every fixture as expected (exit $status)"
    cat "$out/windows.txt" "$out/wine-stderr.txt"
  fi

  local shown
  shown=$(grep -c '^total time' "$out/windows.txt")
  if [ "$shown" -gt 0 ] && [ "$shown" -eq "$(grep -cE "$timing" "$out/windows.txt")" ]; then
    pass "$name: timing messages formatted as on Linux"
  else
    fail "$name: timing messages formatted as on Linux"; grep '^total time' "$out/windows.txt"
  fi
  if diff -u <(mask "$out/linux.txt") <(mask "$out/windows.txt") >"$out/report.diff"; then
    pass "$name: reports identical ($(grep -c '^== ' "$out/linux.txt") fixture runs)"
  else
    fail "$name: reports identical"; cat "$out/report.diff"
  fi

  local files different="" f
  files=$(cd "$out/linux" && ls)
  if [ -n "$files" ] && [ "$files" == "$(cd "$out/windows" && ls)" ]; then
    pass "$name: same output files ($(wc -w <<<"$files"))"
  else
    fail "$name: same output files"; diff <(ls "$out/linux") <(ls "$out/windows")
  fi
  for f in $files; do
    cmp -s "$out/linux/$f" "$out/windows/$f" || different="$different $f"
  done
  if [ -z "$different" ]; then
    pass "$name: outputs bit-identical"
  else
    fail "$name: outputs bit-identical:$different"
  fi
}

compare "shipped module" "$linux_module" "$windows_build/kelvara_mex.mexw64"
# The warning of a numerical breakdown formats no argument: a string taken for
# the argument list once faulted the host here.
if grep -q '^\[warning kelvara:nonFinite: .*the projections broke down numerically\.\]$' \
     "$work/shipped module/windows.txt"; then
  pass "wine: the breakdown's warning shown, the host alive"
else
  fail "wine: the breakdown's warning shown, the host alive"
fi
compare "every kernel path" "$linux_paths_module" "$windows_build/standin/kelvara_mex_paths.mexw64"

# A host that set a German numeric locale (decimal comma) must see the same
# text: the shipped module on Linux (a locale made with localedef where none is
# installed) and under wine, against the report in the C locale.
# german NAME: runs the stand-in in a German numeric locale, Linux or wine.
german() {
  local name=$1 out="$work/german-$1" status
  mkdir -p "$out"
  if [ "$name" = Linux ]; then
    "$linux_standin" "$linux_module" "$out" de_DE.UTF-8 >"$out.txt" 2>"$out.err"
  else
    "$wine" "$windows_build/standin/kelvara_standin.exe" "$(winpath "$windows_build/kelvara_mex.mexw64")" \
      "$(winpath "$out")" German_Germany.1252 >"$out.txt" 2>"$out.err"
  fi
  status=$?
  if [ "$status" -eq 0 ] && grep -q 'conv = 0\.' "$out.txt" &&
     diff -u <(mask "$work/shipped module/linux.txt") <(mask "$out.txt") >"$out.diff"; then
    pass "German numeric locale, $name: the report of the C locale"
  else
    fail "German numeric locale, $name: the report of the C locale (exit $status)"
    cat "$out.err"; head -20 "$out.diff"
  fi
}
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  mkdir -p "$work/locales"
  localedef -c -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" 2>/dev/null
  export LOCPATH="$work/locales"
fi
german Linux
german wine

# kelvara_core's commands: the same report and the same output bytes.
core="$work/core"
mkdir -p "$core/linux" "$core/windows"
if "$linux_standin" --core "$linux_core_module" "$core/linux" >"$core/linux.txt"; then
  pass "kelvara_core, Linux: every fixture as expected"
else
  fail "kelvara_core, Linux: every fixture as expected"; cat "$core/linux.txt"
fi
if "$wine" "$windows_build/standin/kelvara_standin.exe" --core \
     "$(winpath "$windows_build/kelvara_core.mexw64")" "$(winpath "$core/windows")" \
     >"$core/windows.txt" 2>"$core/wine-stderr.txt"; then
  pass "kelvara_core, wine: every fixture as expected"
else
  fail "kelvara_core, wine: every fixture as expected"; cat "$core/windows.txt" "$core/wine-stderr.txt"
fi
if diff -u "$core/linux.txt" "$core/windows.txt" >"$core/report.diff"; then
  pass "kelvara_core: reports identical ($(grep -c '^== ' "$core/linux.txt") fixtures)"
else
  fail "kelvara_core: reports identical"; cat "$core/report.diff"
fi
core_files=$(cd "$core/linux" && ls)
if [ -n "$core_files" ] && [ "$core_files" == "$(cd "$core/windows" && ls)" ] &&
   (cd "$core/linux" && for f in $core_files; do cmp -s "$f" "../windows/$f" || exit 1; done); then
  pass "kelvara_core: outputs bit-identical ($(wc -w <<<"$core_files") files)"
else
  fail "kelvara_core: outputs bit-identical"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
