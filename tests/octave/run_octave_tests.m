## Runs the %! blocks of one test file and exits non-zero unless every one passed.
## usage: octave-cli --eval "run_octave_tests('FILE')"
function run_octave_tests (file)
  [passed, total] = test (file, "quiet", stdout);
  printf ("%s: %d of %d tests passed\n", file, passed, total);
  fflush (stdout);
  exit (ifelse_code (passed == total && total > 0));
endfunction

function code = ifelse_code (ok)
  if (ok)
    code = 0;
  else
    code = 1;
  endif
endfunction
