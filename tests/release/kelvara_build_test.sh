#!/usr/bin/env bash
# kelvara_build as a MATLAB or Octave user runs it: in Octave, on a copy of the
# working tree (committed or not) in a folder whose name holds a space. The
# module it builds must load, give the same bits as this build tree's module,
# and refuse a bad call; its help must document every error identifier the
# gateway raises. Output folders, sources and temporary folders named with
# what a shell would run or split must change nothing of that, and run nothing.
#   kelvara_build_test.sh SOURCE_DIR BUILT_MODULE_DIR WORK_ROOT OCTAVE_COMMAND...
set -uo pipefail
src=$1 built_module_dir=$2 work_root=$3
shift 3
octave=("$@")
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work_root"
work=$(mktemp -d "$(cd "$work_root" && pwd)/build script XXXXXX")
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }

# The files a user's copy would hold: what git tracks or would track.
project="$work/my project"
mkdir -p "$project"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$src" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$project")
else
  cp -r "$src/toolbox" "$src/gateway" "$src/solver" "$src/kernels" "$src/cmake" "$project/"
fi
module="$project/toolbox/kelvara_mex.mex"
# The build's own temporary folder has a space in its name too: the link's
# output path is the one mkoctfile does not quote.
mkdir -p "$work/tmp dir"
export TMPDIR="$work/tmp dir"

# As a user does it: build, then call the module in the same session (where the
# help file of the same name was already on the path).
session="kelvara_build; assert(strcmp(which('kelvara_mex'), '$module'));
         GB = kelvara_mex([1 2 1 0.5], [0; 0], [0; 1], 1e-3, 1, 10, []); assert(size(GB), [2 1])"
if (cd "$project/toolbox" && "${octave[@]}" --eval "$session") >"$work/build.txt" 2>&1 &&
   grep -qxF "kelvara_build: the module is $module" "$work/build.txt"; then
  pass "kelvara_build builds the module beside itself, says so, and it is callable"
else
  fail "kelvara_build builds the module beside itself, says so, and it is callable"
  cat "$work/build.txt"
fi

if (cd "$work" && "${octave[@]}" --path "$project/toolbox" --eval "m = kelvara_build('$work/else where'); assert(strcmp(m, '$work/else where/kelvara_mex.mex'))") \
     >"$work/build2.txt" 2>&1 && [ -f "$work/else where/kelvara_mex.mex" ] && [ -f "$work/else where/kelvara_mex.m" ]; then
  pass "kelvara_build(OUTDIR) builds there, with the help beside it, and returns the file name"
else
  fail "kelvara_build(OUTDIR) builds there, with the help beside it, and returns the file name"
  cat "$work/build2.txt"
fi

leftovers=$(cd "$project" && git -C "$src" ls-files -co --exclude-standard | sort > "$work/before.txt";
            find . -type f ! -path './toolbox/kelvara_mex.mex' ! -path './toolbox/kelvara_core.mex' ! -path './toolbox/kelvara_core.oct' | sed 's|^\./||' | sort | comm -13 "$work/before.txt" -)
if [ -z "$leftovers" ]; then
  pass "kelvara_build writes nothing into the sources but the modules it was asked for"
else
  fail "kelvara_build writes nothing into the sources but the modules it was asked for: $leftovers"
fi

if (cd "$work" && "${octave[@]}" --path "$project/toolbox" "$here/module_outputs.m" "$work/fresh.bin") \
     >"$work/run.txt" 2>&1 && grep -qF "module_outputs: $module" "$work/run.txt"; then
  pass "the built module runs and refuses six inputs with kelvara:tooFewInputs"
else
  fail "the built module runs and refuses six inputs with kelvara:tooFewInputs"; cat "$work/run.txt"
fi

if (cd "$work" && "${octave[@]}" --path "$built_module_dir" "$here/module_outputs.m" "$work/built.bin") \
     >"$work/run2.txt" 2>&1 && cmp -s "$work/fresh.bin" "$work/built.bin"; then
  pass "outputs bit-identical to this build tree's Octave module"
else
  fail "outputs bit-identical to this build tree's Octave module"; cat "$work/run2.txt"
fi

# Intel's compilers are refused with a reason, before anything is compiled; the
# output folder made for the build goes again.
if (cd "$work" && CXX=/opt/intel/oneapi/compiler/latest/bin/icpx "${octave[@]}" --path "$project/toolbox" \
      --eval "try, kelvara_build('$work/intel/module'); catch err, disp(err.identifier); disp(err.message); end") \
     >"$work/intel.txt" 2>&1 && grep -qx 'kelvara:unsupportedCompiler' "$work/intel.txt" &&
   grep -q "Intel's compilers (/opt/intel" "$work/intel.txt" && [ ! -e "$work/intel" ]; then
  pass "kelvara_build refuses Intel's compilers with kelvara:unsupportedCompiler, leaving no folder"
else
  fail "kelvara_build refuses Intel's compilers with kelvara:unsupportedCompiler, leaving no folder"
  cat "$work/intel.txt"; ls -R "$work/intel" 2>/dev/null
fi

if (cd "$work" && "${octave[@]}" --path "$project/toolbox" --eval "[p, n] = test('kelvara_build'); assert(p == n && n > 0)") \
     >"$work/blocks.txt" 2>&1; then
  pass "kelvara_build's own test blocks: bad output folders refused with kelvara:badFolder"
else
  fail "kelvara_build's own test blocks"; cat "$work/blocks.txt"
fi

# Folder names a shell would run: any that reached one would make the canary
# file (its folder has no space, so the payload's word stays whole).
canary_dir=$(mktemp -d "$(cd "$work_root" && pwd)/canary-XXXXXX")
trap 'rm -rf "$work" "$canary_dir"' EXIT
export KV_CANARY=$canary_dir/PWNED
mkdir -p "$work/run"
if (cd "$work/run" && "${octave[@]}" --path "$project/toolbox" "$here/hostile_folders.m" all) \
     >"$work/hostile.txt" 2>&1 && grep -q "^hostile_folders: " "$work/hostile.txt" && [ ! -e "$KV_CANARY" ]; then
  pass "kelvara_build into folders named with \$(), backticks, quotes, ;, |, patterns, non-ASCII, control characters: each lands there and runs, no shell ran"
else
  fail "kelvara_build into folders whose names a shell would run (canary: $(ls "$canary_dir"))"
  grep -v '^kelvara_build: ' "$work/hostile.txt"
fi

# The sources and the temporary folder named so too: neither reaches a shell,
# and the build's temporary folder goes.
hostile_project="$work/p [1] \$(touch \$KV_CANARY) \`touch \$KV_CANARY\` \"q\" 'x' ;é"
hostile_tmp="$work/tmp \$(touch \$KV_CANARY) \"';"
mkdir -p "$hostile_project" "$hostile_tmp" "$work/run2"
cp -r "$project/toolbox" "$project/gateway" "$project/solver" "$project/kernels" "$project/pipeline" \
  "$project/cmake" "$hostile_project/"
rm -f "$hostile_project/toolbox/kelvara_mex.mex" "$hostile_project/toolbox/kelvara_core.mex" \
  "$hostile_project/toolbox/kelvara_core.oct"
if (cd "$work/run2" && TMPDIR="$hostile_tmp" "${octave[@]}" --path "$hostile_project/toolbox" "$here/hostile_folders.m" first) \
     >"$work/hostile2.txt" 2>&1 && grep -q "^hostile_folders: " "$work/hostile2.txt" && [ ! -e "$KV_CANARY" ] &&
   [ -z "$(ls -A "$hostile_tmp")" ]; then
  pass "kelvara_build from sources and a temporary folder whose names a shell would run"
else
  fail "kelvara_build from sources and a temporary folder whose names a shell would run"
  grep -v '^kelvara_build: ' "$work/hostile2.txt"; ls -A "$hostile_tmp" "$canary_dir"
fi

# missing_ids HELP FILE...: the identifiers the files raise that HELP does not name.
missing_ids() {
  local help=$1 id missing=""
  shift
  for id in $(grep -ohE '"kelvara:[A-Za-z]+"' "$@" | tr -d '"' | sort -u); do
    grep -q -- "$id" <<<"$help" || missing="$missing $id"
  done
  echo "$missing"
}
core_files=$(cd "$src/gateway" && ls core_* handle_kernel.*)
mex_files=()
for f in "$src/gateway/"*.h "$src/gateway/"*.cpp; do
  grep -qxF "$(basename "$f")" <<<"$core_files" || mex_files+=("$f")
done
help=$(cd "$work" && "${octave[@]}" --path "$project/toolbox" --eval "help kelvara_mex" 2>&1)
missing=$(missing_ids "$help" "${mex_files[@]}")
if [ -n "$help" ] && [ -z "$missing" ] && grep -q 'kelvara_mex(C, X, G, THRESH, GAMMA, MAXITERS, OPTIONS)' <<<"$help"; then
  pass "help kelvara_mex shows the call and every error identifier"
else
  fail "help kelvara_mex shows the call and every error identifier (missing:$missing)"
fi
help=$(cd "$work" && "${octave[@]}" --path "$project/toolbox" --eval "help kelvara_core" 2>&1)
missing=$(missing_ids "$help" "$src/gateway/"core_* "$src/gateway/"handle_kernel.*)
if [ -n "$help" ] && [ -z "$missing" ] && grep -q 'kelvara_core(COMMAND, IN1, IN2, ..., CALLER)' <<<"$help"; then
  pass "help kelvara_core shows the call and every error identifier of its gateway"
else
  fail "help kelvara_core shows the call and every error identifier of its gateway (missing:$missing)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
