## valgrind_calls ()
## The calls run under valgrind: every case of host_cases once on a small
## problem (the valid runs, the warning, one call per refused input), then the
## warning turned into an error, so that the host abandons a call whose outputs
## are already in place. Exits non-zero when any call raises other than expected.
function valgrind_calls ()
  cases = host_cases (12, 4, 8);
  wrong = 0;
  for k = 1:numel (cases)
    [~, ~, id] = call_case (cases(k));
    if (! strcmp (id, cases(k).id))
      wrong += 1;
      printf ("%s: identifier '%s', expected '%s'\n", cases(k).name, id, cases(k).id);
    endif
  endfor
  warning ("error", "kelvara:nonFinite");
  nonfinite = cases(strcmp ({cases.id}, "kelvara:nonFinite"));
  [~, ~, id] = call_case (nonfinite);
  warning ("on", "kelvara:nonFinite");
  if (! strcmp (id, "kelvara:nonFinite"))
    wrong += 1;
    printf ("warning as error: identifier '%s'\n", id);
  endif
  printf ("valgrind-calls: %d calls, %d not as expected\n", numel (cases) + 1, wrong);
  exit (wrong > 0);
endfunction
