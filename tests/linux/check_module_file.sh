#!/usr/bin/env bash
# Reads each MATLAB module for Linux with the binutils and fails on anything a
# host could trip over: an export but mexFunction, a library needed beyond the
# host's two and the system's (the C++ runtime above all), a search path, a
# symbol version newer than the floors, a name left for whatever happens to be
# loaded. Also checks that each module imports exactly the host operations its
# gateway's code calls (the undefined mx/mex names of the stand-in's module
# built from the same sources), each on its library's list, and that the lists
# name no operation no module imports.
#   check_module_file.sh FLOORS DEF_DIR MODULE.mexa64 STANDIN_MODULE.so \
#                        [MODULE.mexa64 STANDIN_MODULE.so]...
# FLOORS: the newest version allowed per version family, comma-separated
# (GLIBC_2.17,GCC_4.2.0); a family not named there is not allowed at all.
set -uo pipefail
floors=$1 def_dir=$2
shift 2

# The host's libraries and what every glibc system has.
allowed_needed="libmx.so libmex.so libc.so.6 libm.so.6 libpthread.so.0 libgcc_s.so.1
ld-linux-x86-64.so.2"

# shellcheck source=../support/module_file_checks.sh
source "$(dirname "$0")/../support/module_file_checks.sh"
host_names() { grep -E '^mx[A-Z]|^mex[A-Z]' | sort; }

# The versions above their family's floor, of a family with none, or not
# numbered (GLIBC_PRIVATE).
too_new() {
  local version family floor
  while read -r version; do
    family=${version%%_*}
    floor=$(tr ',' '\n' <<<"$floors" | grep "^${family}_" || true)
    if [ -z "$floor" ] || ! [[ $version =~ ^[A-Z]+_[0-9]+(\.[0-9]+)*$ ]] ||
       [ "$(printf '%s\n%s\n' "$floor" "$version" | sort -V | tail -1)" != "$floor" ]; then
      echo "$version"
    fi
  done
}

check_one() {  # check_one MODULE.mexa64 STANDIN_MODULE.so
  local module=$1 standin=$2 name header dynamic symbols imports
  name=$(basename "$module")
  header=$(readelf -h "$module") || { echo "FAIL cannot read $module"; failed=$((failed + 1)); return; }
  dynamic=$(readelf -d "$module")
  symbols=$(objdump -T "$module")

  check "$name: a 64-bit x86-64 shared object" "ELF64 DYN X86-64" \
    "$(awk -F: '/Class:/{c=$2} /Type:/{t=$2} /Machine:/{m=$2} END{
         gsub(/ /, "", c); split(t, tt, " "); gsub(/ +/, " ", m);
         print c, (t ~ /DYN/ ? "DYN" : t), (m ~ /X86-64/ ? "X86-64" : m)}' <<<"$header")"
  check "$name: exports: mexFunction only" "mexFunction" \
    "$(nm -D --defined-only "$module" | awk '{print $NF}')"

  local needed
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic" | sort)
  check "$name: needs the host's libmx.so and libmex.so" "libmex.so libmx.so" \
    "$(grep -E '^libme?x\.so$' <<<"$needed" | tr '\n' ' ' | sed 's/ $//')"
  check "$name: needs no library but the host's and the system's" "" \
    "$(comm -23 <(echo "$needed") <(tr ' ' '\n' <<<"$allowed_needed" | sort))"
  check "$name: no C++ runtime needed" "" "$(grep -E 'libstdc\+\+|libc\+\+' <<<"$needed")"
  check "$name: no search path of its own" "" "$(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic")"
  check "$name: no relocations in its code" "" "$(grep -E '\(TEXTREL\)|TEXTREL' <<<"$dynamic")"

  check "$name: symbol versions at most $floors" "" \
    "$(readelf -V "$module" | sed -n 's/.*Name: \([^ ]*\) .*/\1/p' | sort -u | too_new)"
  # objdump -T: "address flags [w] section size version name" per symbol.
  check "$name: every import but the host's is versioned by glibc or libgcc_s" "" \
    "$(awk '/\*UND\*/ && !/ w / && $NF !~ /^me?x[A-Z]/ && $(NF-1) !~ /^\((GLIBC|GCC)_/ {print $NF}' \
         <<<"$symbols")"

  imports=$(nm -D --undefined-only "$module" | awk '{print $NF}' | host_names)
  check "$name: imports exactly the operations the gateway calls" \
    "$(nm -D --undefined-only "$standin" | awk '{print $NF}' | host_names)" "$imports"
  check "$name: mx operations on libmx.def" "" \
    "$(comm -13 <(echo "$mx_def") <(grep '^mx[A-Z]' <<<"$imports"))"
  check "$name: mex operations on libmex.def" "" \
    "$(comm -13 <(echo "$mex_def") <(grep '^mex[A-Z]' <<<"$imports"))"
  all_imports+=$imports$'\n'
}

mx_def=$(def_names "$def_dir/libmx.def")
mex_def=$(def_names "$def_dir/libmex.def")
all_imports=""
while [ $# -ge 2 ]; do
  check_one "$1" "$2"
  shift 2
done
check "the lists name no operation that no module imports" "" \
  "$(comm -23 <(printf '%s\n' $mx_def $mex_def | sort) <(sort -u <<<"$all_imports" | grep .))"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
