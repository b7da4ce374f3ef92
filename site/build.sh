#!/usr/bin/env bash
# Builds the user documentation into OUT/html (OUT/doctrees, OUT/gallery and
# OUT/runs beside it), warnings as errors, every page read anew: the examples
# run and the docstrings are read from the package built in PYTHON_DIR.
#   site/build.sh OUT PYTHON_DIR OCTAVE_DIR [OCTAVE_CLI]
# Exits 77 (a skip, for the test) when Sphinx or myst-parser is missing.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OUT PYTHON_DIR OCTAVE_DIR [OCTAVE_CLI]" >&2; exit 2; }
out=$1 python_dir=$2 octave_dir=$3 octave_cli=${4:-octave-cli}
python=${PYTHON:-/usr/bin/python3}
# Importing the extensions in site/_ext must leave no cache in the sources.
export PYTHONDONTWRITEBYTECODE=1
here=$(cd "$(dirname "$0")" && pwd)

if ! "$python" -c "import sphinx, myst_parser" 2>/dev/null; then
  echo "site: skipped: Sphinx or myst-parser is not installed for $python" \
       "(tools/install-deps.sh docs installs them)"
  exit 77
fi
for needed in "$python_dir/kelvara/__init__.py" "$octave_dir/kelvara_mex.mex"; do
  [ -e "$needed" ] || { echo "site: $needed is missing: build it first (make python build)" >&2; exit 1; }
done

mkdir -p "$out"
out=$(cd "$out" && pwd) python_dir=$(cd "$python_dir" && pwd) octave_dir=$(cd "$octave_dir" && pwd)
KELVARA_PYTHON_DIR=$python_dir KELVARA_OCTAVE_DIR=$octave_dir KELVARA_OCTAVE_CLI=$octave_cli \
  "$python" -m sphinx -E -W --keep-going -b html -d "$out/doctrees" "$here" "$out/html"
echo "site: $out/html/index.html"
