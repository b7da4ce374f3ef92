#!/usr/bin/env bash
# The Octave package as a user meets it: built by tools/make-package.sh, then in
# a clean Octave session started in an empty folder outside the sources, with its
# own HOME, package prefix and package lists (nothing of the repository on the
# path): pkg install without a warning, pkg load, the examples of kelvara_fit's
# and kelvara_transform's help run as written, test and help work (help kelvara
# lists every function, every "See also" names a shipped function, every shipped
# function has its demo and tests), and the installed module gives the same
# bits as the module built here. The machine's own package lists and folders
# (global and per user) are the same afterwards, run as root or not.
#   package_test.sh SOURCE_DIR OCTAVE_CLI BUILT_MODULE_DIR WORK_DIR
set -uo pipefail
src=$1 octave=$2 built=$3 logs=$4
rm -rf "$logs" && mkdir -p "$logs"
# The session's folder, HOME and package prefix lie outside the sources.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/dist" "$work/run"
passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
# However the test ends, the machine's package state is compared with the one
# it started from (once that was taken).
finish() {
  if [ -f "$logs/state-before.txt" ]; then
    package_state >"$logs/state-after.txt"
    if diff "$logs/state-before.txt" "$logs/state-after.txt" >"$logs/state.diff"; then
      pass "the machine's package lists and folders are as they were"
    else
      fail "the machine's package lists and folders are as they were"; cat "$logs/state.diff"
    fi
  fi
  echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit
}

if "$src/tools/make-package.sh" "$src" "$work/dist" >"$logs/make-package.log" 2>&1; then
  pass "make-package writes the tarball"
else
  fail "make-package writes the tarball"; cat "$logs/make-package.log"; finish
fi
version=$(sed -n "s/^v = '\([0-9.]*\)';$/\1/p" "$src/toolbox/kelvara_version.m")
tarball=$work/dist/kelvara-$version.tar.gz
listing=$(tar tzf "$tarball")
missing=""
for f in DESCRIPTION COPYING NEWS CITATION INDEX post_install.m inst/kelvara_fit.m inst/private/kelvara_options.m \
         inst/data/iris.csv inst/data/digits.csv inst/kelvara/Contents.m inst/PKG_ADD inst/PKG_DEL inst/README.md \
         inst/examples/wine_demo.m src/Makefile src/gateway/mex_gateway.cpp src/gateway/core_gateway.cpp src/gateway/octave/core_entry.cpp src/pipeline/factor.cpp src/toolbox/kelvara_build.m \
         src/cmake/compile_flags.txt; do
  grep -qx "kelvara/$f" <<<"$listing" || missing="$missing $f"
done
if [ -z "$missing" ] && tar xzOf "$tarball" kelvara/src/cmake/compile_flags.txt | grep -- '-ffp-contract=off' >/dev/null; then
  pass "the tarball holds the package files and builds with exact arithmetic"
else
  fail "the tarball holds the package files (missing:$missing)"
fi

# A clean session: its own HOME and per-user folders, no startup files,
# started outside the sources.
run_octave() {
  (cd "$work/run" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
     XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
     timeout 600 "$octave" --no-gui --norc --no-history --no-window-system --eval "$1")
}
# Both package lists of the session are its own: run as root, pkg installs into
# the global list unless told otherwise.
setup="pkg prefix $work/pkgs $work/pkgs-arch; pkg local_list $work/octave_packages;
       pkg global_list $work/global_packages;"

# The machine's package state: the global list and folders Octave installs
# into, and the invoking user's own (their HOME, as the environment names it).
octave_dirs=$(run_octave "printf ('%s\n', pkg ('global_list'), fullfile (OCTAVE_HOME (), 'share', 'octave', 'packages'),
                                  fullfile (__octave_config_info__ ('libdir'), 'octave', 'packages'),
                                  __octave_config_info__ ('api_version'))" 2>/dev/null)
api=$(sed -n 4p <<<"$octave_dirs")
octave_dirs=$(sed -n 1,3p <<<"$octave_dirs")
user_config=${XDG_CONFIG_HOME:-$HOME/.config}/octave/$api/octave_packages
user_data=${XDG_DATA_HOME:-$HOME/.local/share}/octave/$api/packages
package_state() {
  local f
  while IFS= read -r f; do
    if [ -d "$f" ]; then
      find "$f" -printf '%p %s %T@\n' | sort
    elif [ -e "$f" ]; then
      sha256sum "$f"
    else
      echo "absent $f"
    fi
  done <<<"$octave_dirs
$user_config
$user_data
$HOME/.octave_packages"
}
if [ "$(wc -l <<<"$octave_dirs")" -eq 3 ] && [ -n "$api" ]; then
  package_state >"$logs/state-before.txt"
else
  fail "Octave names its global package list and folders"; echo "$octave_dirs"; finish
fi

if run_octave "$setup pkg install -local $tarball" >"$logs/install.log" 2>&1; then
  pass "pkg install"
else
  fail "pkg install"; cat "$logs/install.log"; finish
fi
if grep -qi 'warning' "$logs/install.log"; then
  fail "pkg install prints no warning"; cat "$logs/install.log"
else
  pass "pkg install prints no warning"
fi

# The examples of the help, exactly as the help prints them.
examples='
function code = example_of (name)
  text = get_help_text (name);
  lines = strsplit (text, "\n");
  at = find (! cellfun (@isempty, regexp (lines, "^\\s*Example")), 1);
  code = "";
  for k = at + 1:numel (lines)
    if (isempty (strtrim (lines{k})) || strncmp (strtrim (lines{k}), "See also", 8))
      break;
    endif
    code = [code strtrim(lines{k}) "\n"];
  endfor
endfunction'
script="$setup pkg load kelvara;
$examples
assert (! any (strcmp (strsplit (path (), pathsep ()), '$src/toolbox')));
assert (! any (strcmp (strsplit (path (), pathsep ()), '$built')));
assert (strncmp (which ('kelvara_fit'), '$work/pkgs', numel ('$work/pkgs')));
code = [example_of('kelvara_fit') example_of('kelvara_transform')];
disp (code);
eval (code);
assert (model.info.converged);
assert (size (Z), [5 4]);
[Zall, Z0all] = kelvara_transform (model, D.X);
GB = model.factor.G * model.B;
assert (max (abs (Zall(:) - GB(:))) <= 1e-12 * max (abs (GB(:))));
save ('-binary', '$work/installed.bin', 'GB');
printf ('examples ran\n');"
if run_octave "$script" >"$logs/examples.log" 2>&1 && grep -q "examples ran" "$logs/examples.log"; then
  pass "pkg load, then the help's examples of kelvara_fit and kelvara_transform on Iris"
else
  fail "pkg load, then the help's examples"; cat "$logs/examples.log"
fi

if run_octave "$setup pkg load kelvara; [p, n] = test ('kelvara_fit'); assert (p == n && n > 0); h = evalc ('help kelvara_mex'); assert (! isempty (strfind (h, 'kelvara:badOption'))); assert (! isempty (strfind (which ('kelvara_mex'), '.mex'))); assert (! isempty (strfind (which ('kelvara_core'), '.oct'))); assert (kelvara_core ('distances', [0 0], [3 4], 1, 'distance') == 5); pkg unload kelvara; assert (isempty (dir_in_loadpath ('kelvara'))); printf ('tests ran\n');" \
     >"$logs/tests.log" 2>&1 && grep -q "tests ran" "$logs/tests.log"; then
  pass "test kelvara_fit and help kelvara_mex after pkg load, the module callable; pkg unload takes all off the path"
else
  fail "test kelvara_fit and help kelvara_mex after pkg load"; cat "$logs/tests.log"
fi

# help kelvara lists every shipped function and nothing else; every "See also"
# of their help names a shipped function; each has a demo and test blocks, and
# those of the module's help (not run with the toolbox's) pass.
catalogue="$setup pkg load kelvara; addpath ('$src/tests/toolbox', '-end'); check_catalogue ();"
if run_octave "$catalogue" >"$logs/catalogue.log" 2>&1 && grep -q "functions checked" "$logs/catalogue.log" &&
   ! grep -q '^BAD' "$logs/catalogue.log"; then
  pass "help kelvara lists every function, every See also resolves, each function has a demo and tests"
else
  fail "help kelvara lists every function, every See also resolves, each function has a demo and tests"
  cat "$logs/catalogue.log"
fi

# What the package says of itself: news and citation name this version; the
# README it installs is for Octave's users (pkg, no addpath, no build script
# to run), and its first steps run as written.
about="$setup pkg load kelvara;
news_text = evalc ('news kelvara');
assert (! isempty (strfind (news_text, ['kelvara ' kelvara_version()])), 'news kelvara: %s', news_text);
cite = evalc ('citation kelvara');
assert (! isempty (strfind (cite, ['version ' kelvara_version()])), 'citation kelvara: %s', cite);
info = pkg ('list', 'kelvara');
readme = fileread (fullfile (info{1}.dir, 'README.md'));
assert (! isempty (strfind (readme, 'pkg load kelvara')));
assert (isempty (strfind (readme, 'addpath')) && isempty (strfind (readme, 'kelvara_build')));
steps = regexp (readme, '## First steps\s+\x60\x60\x60octave\n(.*?)\x60\x60\x60', 'tokens', 'once');
eval (steps{1});
assert (size (Z, 1) == 75 && numel (label) == 75);
saving = regexp (readme, '## Saving a model.*?\x60\x60\x60octave\n(.*?)\x60\x60\x60', 'tokens', 'once');
labels = predict (model, D.X);
eval (saving{1});
assert (isequal (predict (model, D.X), labels));
printf ('the package speaks for itself\n');"
if run_octave "$about" >"$logs/about.log" 2>&1 && grep -q "the package speaks for itself" "$logs/about.log"; then
  pass "news and citation kelvara name this version; the README installed is Octave's and its steps run"
else
  fail "news and citation kelvara, the README for Octave"; cat "$logs/about.log"
fi

# The same fit with the module built here: the same bits.
compare="addpath ('$src/toolbox'); addpath ('$built');  % the module's folder first
D = kelvara_data ('iris'); model = kelvara_fit (D.X, D.y); GBhere = model.factor.G * model.B;
load ('$work/installed.bin'); assert (isequal (typecast (GB(:), 'uint64'), typecast (GBhere(:), 'uint64')));
printf ('same bits\n');"
if run_octave "$compare" >"$logs/compare.log" 2>&1 && grep -q "same bits" "$logs/compare.log"; then
  pass "the installed module's results equal the built module's, bit for bit"
else
  fail "the installed module's results equal the built module's"; cat "$logs/compare.log"
fi
finish
