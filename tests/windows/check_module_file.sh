#!/usr/bin/env bash
# Reads the module's PE headers and fails on any export but mexFunction, on any
# DLL beyond the host's two and the system's, and on any host import that is
# not on our lists. Also checks that the lists name exactly the host operations
# the gateway's code calls (the undefined mx/mex symbols of the Linux module
# built from the same sources), and that the code has no aligned vector moves.
#   check_module_file.sh OBJDUMP MODULE.mexw64 DEF_DIR LINUX_MODULE.so
set -uo pipefail
objdump=$1 module=$2 def_dir=$3 linux_module=$4

# Besides the host's libraries, only what every 64-bit Windows has.
system_dlls="KERNEL32.dll msvcrt.dll"

passed=0 failed=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "PASS $1"; passed=$((passed + 1))
  else
    echo "FAIL $1"; diff <(echo "$2") <(echo "$3") | sed 's/^/    /'; failed=$((failed + 1))
  fi
}
def_names() { awk '/^EXPORTS/{on=1; next} on && /^[ \t]*[A-Za-z_]/{print $1}' "$1" | sort; }

headers=$("$objdump" -p "$module") || { echo "FAIL cannot read $module"; exit 1; }

# "DLL Name: X" opens a block of "vma hint name" lines; a blank line closes it.
imports=$(awk '
  /^\tDLL Name: / { dll = $3; next }
  dll != "" && /^[ \t]*$/ { dll = ""; next }
  dll != "" && /^\t[0-9a-f]+\t/ { n = split($0, f, /[ \t]+/); print dll, f[n] }
' <<<"$headers")
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\t\[/{print $NF; next} on{exit}' <<<"$headers")
export_slots=$(awk '/^Export Address Table -- Ordinal Base/{on=1; next} on && /^\t\[/{n++; next} on{exit} END{print n+0}' <<<"$headers")

check "exports: mexFunction only" "mexFunction" "$exports"
check "exports: none by ordinal alone" "1" "$export_slots"

dlls=$(awk '{print $1}' <<<"$imports" | sort -u)
allowed=$(printf '%s\n' libmx.dll libmex.dll $system_dlls | sort)
check "imported DLLs: the host's two and the system's" "" "$(comm -23 <(echo "$dlls") <(echo "$allowed"))"
check "no C++ runtime or libgcc DLL" "" "$(grep -iE 'libstdc|libgcc|winpthread' <<<"$dlls")"

mx_def=$(def_names "$def_dir/libmx.def")
mex_def=$(def_names "$def_dir/libmex.def")
check "imports from libmx.dll = libmx.def" "$mx_def" "$(awk '$1 == "libmx.dll" {print $2}' <<<"$imports" | sort)"
check "imports from libmex.dll = libmex.def" "$mex_def" "$(awk '$1 == "libmex.dll" {print $2}' <<<"$imports" | sort)"
check "mx operations come from libmx.dll only" "" \
  "$(awk '$1 != "libmx.dll" && $2 ~ /^mx[A-Z]/' <<<"$imports")"
check "mex operations come from libmex.dll only" "" \
  "$(awk '$1 != "libmex.dll" && $2 ~ /^mex[A-Z]/' <<<"$imports")"
check "output arrays through the 32-bit-dimension variant" "mxCreateDoubleMatrix_700" \
  "$(grep -o 'mxCreateDoubleMatrix[A-Za-z0-9_]*' <<<"$imports" | sort -u)"
check "struct and text operations through the 32-bit variants too" "" \
  "$(awk '$2 ~ /_730$/ || $2 ~ /^mx(GetField|GetString|CreateStructMatrix|SetField)$/' <<<"$imports")"

# Text is formatted by mingw's own C99 printf, which spells %zu, inf and nan as
# glibc does; the C runtime's msvcrt formatting differs on real Windows (wine's
# does not, so the run under wine cannot show it).
check "no string formatting from the C runtime" "" \
  "$(awk '$1 == "msvcrt.dll" && $2 ~ /^_*v?s[n]?w?printf|^_*vsc?n?printf|^printf$/' <<<"$imports")"

used=$(nm -D --undefined-only "$linux_module" | awk '{print $NF}' | grep -E '^mx[A-Z]|^mex[A-Z]' | sort)
check "the lists name exactly the operations the gateway calls" "$used" "$(printf '%s\n' $mx_def $mex_def | sort)"

# GCC for Windows cannot realign the stack for wide vector spills; an aligned
# move there faults on Windows only when the stack happens to be misaligned.
check "no aligned vector moves" "0" \
  "$("$objdump" -d --no-show-raw-insn "$module" | grep -cE '\s(v?movap[sd]|v?movdqa(32|64)?)\s')"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
