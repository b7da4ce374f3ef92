#!/usr/bin/env bash
# Reads each module's PE headers and fails on any export but mexFunction, on
# any DLL beyond the host's two and the system's, and on any host import that
# is not on our lists. Also checks that each module imports exactly the host
# operations its gateway's code calls (the undefined mx/mex symbols of the
# Linux module built from the same sources), that the lists name no operation
# no module imports, and that the code has no aligned vector moves.
#   check_module_file.sh OBJDUMP MODULE.mexw64 DEF_DIR LINUX_MODULE.so \
#                        [MODULE.mexw64 LINUX_MODULE.so]...
set -uo pipefail
objdump=$1 def_dir=$3
modules=("$2") linux_modules=("$4")
for ((k = 5; k < $#; k += 2)); do
  next=$((k + 1))
  modules+=("${!k}") linux_modules+=("${!next}")
done

# Besides the host's libraries, only what every 64-bit Windows has.
system_dlls="KERNEL32.dll msvcrt.dll"

# shellcheck source=../support/module_file_checks.sh
source "$(dirname "$0")/../support/module_file_checks.sh"

check_one() {  # check_one MODULE.mexw64 LINUX_MODULE.so
  local module=$1 linux_module=$2 headers imports exports export_slots dlls allowed used
  headers=$("$objdump" -p "$module") || { echo "FAIL cannot read $module"; failed=$((failed + 1)); return; }

  # "DLL Name: X" opens a block of "vma hint name" lines; a blank line closes it.
  imports=$(awk '
    /^\tDLL Name: / { dll = $3; next }
    dll != "" && /^[ \t]*$/ { dll = ""; next }
    dll != "" && /^\t[0-9a-f]+\t/ { n = split($0, f, /[ \t]+/); print dll, f[n] }
  ' <<<"$headers")
  exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\t\[/{print $NF; next} on{exit}' <<<"$headers")
  export_slots=$(awk '/^Export Address Table -- Ordinal Base/{on=1; next} on && /^\t\[/{n++; next} on{exit} END{print n+0}' <<<"$headers")

  check "$(basename "$module"): exports: mexFunction only" "mexFunction" "$exports"
  check "$(basename "$module"): exports: none by ordinal alone" "1" "$export_slots"

  dlls=$(awk '{print $1}' <<<"$imports" | sort -u)
  allowed=$(printf '%s\n' libmx.dll libmex.dll $system_dlls | sort)
  check "$(basename "$module"): imported DLLs: the host's two and the system's" "" "$(comm -23 <(echo "$dlls") <(echo "$allowed"))"
  check "$(basename "$module"): no C++ runtime or libgcc DLL" "" "$(grep -iE 'libstdc|libgcc|winpthread' <<<"$dlls")"

  check "$(basename "$module"): imports from libmx.dll on libmx.def" "" \
    "$(comm -13 <(echo "$mx_def") <(awk '$1 == "libmx.dll" {print $2}' <<<"$imports" | sort))"
  check "$(basename "$module"): imports from libmex.dll on libmex.def" "" \
    "$(comm -13 <(echo "$mex_def") <(awk '$1 == "libmex.dll" {print $2}' <<<"$imports" | sort))"
  all_imports+=$(awk '$1 ~ /^lib(mx|mex)\.dll$/ {print $2}' <<<"$imports")$'\n'
  check "$(basename "$module"): mx operations come from libmx.dll only" "" \
    "$(awk '$1 != "libmx.dll" && $2 ~ /^mx[A-Z]/' <<<"$imports")"
  check "$(basename "$module"): mex operations come from libmex.dll only" "" \
    "$(awk '$1 != "libmex.dll" && $2 ~ /^mex[A-Z]/' <<<"$imports")"
  check "$(basename "$module"): output arrays through the 32-bit-dimension variant" "mxCreateDoubleMatrix_700" \
    "$(grep -o 'mxCreateDoubleMatrix[A-Za-z0-9_]*' <<<"$imports" | sort -u)"
  check "$(basename "$module"): struct and text operations through the 32-bit variants too" "" \
    "$(awk '$2 ~ /_730$/ || $2 ~ /^mx(GetField|GetString|CreateStructMatrix|SetField)$/' <<<"$imports")"

  # Text is formatted by mingw's own C99 printf, which spells %zu, inf and nan as
  # glibc does; the C runtime's msvcrt formatting differs on real Windows (wine's
  # does not, so the run under wine cannot show it).
  check "$(basename "$module"): no string formatting from the C runtime" "" \
    "$(awk '$1 == "msvcrt.dll" && $2 ~ /^_*v?s[n]?w?printf|^_*vsc?n?printf|^printf$/' <<<"$imports")"

  used=$(nm -D --undefined-only "$linux_module" | awk '{print $NF}' | grep -E '^mx[A-Z]|^mex[A-Z]' | sort)
  check "$(basename "$module"): imports exactly the operations the gateway calls" "$used" \
    "$(awk '$1 ~ /^lib(mx|mex)\.dll$/ {print $2}' <<<"$imports" | sort)"

  # GCC for Windows cannot realign the stack for wide vector spills; an aligned
  # move there faults on Windows only when the stack happens to be misaligned.
  check "$(basename "$module"): no aligned vector moves" "0" \
    "$("$objdump" -d --no-show-raw-insn "$module" | grep -cE '\s(v?movap[sd]|v?movdqa(32|64)?)\s')"

}

mx_def=$(def_names "$def_dir/libmx.def")
mex_def=$(def_names "$def_dir/libmex.def")
all_imports=""
for k in "${!modules[@]}"; do
  check_one "${modules[$k]}" "${linux_modules[$k]}"
done
check "the lists name no operation that no module imports" "" \
  "$(comm -23 <(printf '%s\n' $mx_def $mex_def | sort) <(sort -u <<<"$all_imports" | grep .))"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
