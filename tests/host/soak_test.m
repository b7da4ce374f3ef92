## soak_test (calls, bound_kib)
## Makes `calls` calls of kelvara_mex in this one session, cycling through every
## case of host_cases (valid runs, the warning, every refused input), and exits
## non-zero unless each call gives exactly what the first call of its case gave
## (outputs bit for bit, console text, identifier) and resident memory grows by
## at most bound_kib between the first and the last thousand calls (medians).
function soak_test (calls, bound_kib)
  ## Sizes chosen so that every array the module obtains or creates for a run
  ## (B: r*r, bhat and the duals: c, v and w: r, the outputs) is at least 1 KiB.
  cases = host_cases (160, 128, 128);
  ncases = numel (cases);
  first = cell (ncases, 3);
  rss = zeros (calls, 1);
  failures = 0;
  warning ("off", "backtrace");
  for k = 1:calls
    j = mod (k - 1, ncases) + 1;
    [outs, text, id] = call_case (cases(j));
    if (k <= ncases)
      first(j,:) = {outs, text, id};
      if (! strcmp (id, cases(j).id))
        failures += 1;
        printf ("call %d (%s): identifier '%s', expected '%s'\n", k, cases(j).name, id, cases(j).id);
      endif
    elseif (! (same_bits (outs, first{j,1}) && strcmp (text, first{j,2}) && strcmp (id, first{j,3})))
      failures += 1;
      if (failures <= 10)
        printf ("call %d (%s) differs from the first call of its case\n", k, cases(j).name);
      endif
    endif
    rss(k) = rss_kib ();
  endfor
  window = min (1000, floor (calls / 2));
  early = median (rss(1:window));
  late = median (rss(end-window+1:end));
  growth = late - early;
  printf ("soak: %d calls over %d cases, %d differing; VmRSS median %d KiB in the first %d calls, %d KiB in the last %d (growth %d KiB, bound %d KiB; peak %d KiB)\n",
          calls, ncases, failures, early, window, late, window, growth, bound_kib, max (rss));
  if (failures > 0 || growth > bound_kib)
    exit (1);
  endif
  exit (0);
endfunction
