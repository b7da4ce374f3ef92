# What the checks of a built module's file share (sourced, not run): a named
# check that counts and shows the difference, and the names a .def list exports.
passed=0 failed=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "PASS $1"; passed=$((passed + 1))
  else
    echo "FAIL $1"; diff <(echo "$2") <(echo "$3") | sed 's/^/    /'; failed=$((failed + 1))
  fi
}
def_names() { awk '/^EXPORTS/{on=1; next} on && /^[ \t]*[A-Za-z_]/{print $1}' "$1" | sort; }
