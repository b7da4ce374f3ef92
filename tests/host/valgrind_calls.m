## valgrind_calls ()
## The calls run under valgrind: every case of host_cases once on a small
## problem (the valid runs, the warning, one call per refused input), then the
## warning turned into an error, so that the host abandons a call whose outputs
## are already in place; then kelvara_fit's calls of kelvara_core. Exits
## non-zero when any call raises other than expected.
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
  ## kelvara_fit through kelvara_core: fits, its search of the defaults, a
  ## function handle's error passed on, and a refusal before any work.
  t = (1:24)';
  X = [mod(t, 3) + 0.1 * sin(t), cos(3 * t), t / 24];
  y = mod (t, 3);
  fits = {@() kelvara_fit (X, y, "Gamma", 1, "Count", 60), ""
          @() kelvara_fit (X, y, "Count", 60, "Kernel", "rbf"), ""
          @() kelvara_fit (X, y, "Gamma", 1, "Kernel", @(A, B) error ("user:kernel", "no")), "user:kernel"
          @() kelvara_fit (X, [], "Pairs", [1 99 1]), "kelvara:badPairs"};
  for k = 1:rows (fits)
    id = "";
    try
      fits{k, 1} ();
    catch err
      id = err.identifier;
    end_try_catch
    if (! strcmp (id, fits{k, 2}))
      wrong += 1;
      printf ("fit %d: identifier '%s', expected '%s'\n", k, id, fits{k, 2});
    endif
  endfor
  printf ("valgrind-calls: %d calls, %d not as expected\n", numel (cases) + 1 + rows (fits), wrong);
  exit (wrong > 0);
endfunction
