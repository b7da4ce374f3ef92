## Tests of the kelvara_mex module loaded into Octave: results bit for bit as the
## C++ core computes them, the console text, the outputs asked for, and every
## refused call with its identifier (the session going on after each).

%!function ref = read_reference (file)
%!  ## Lines "name rows cols hex..." of the doubles' bits, then "text <core text>".
%!  fid = fopen (file, "r");
%!  assert (fid >= 0, "cannot open the reference file '%s'", file);
%!  ref = struct ();
%!  while (true)
%!    line = fgetl (fid);
%!    if (! ischar (line))
%!      break;
%!    endif
%!    [name, rest] = strtok (line);
%!    if (strcmp (name, "text"))
%!      ref.text = [rest(2:end) "\n"];
%!    else
%!      parts = strsplit (strtrim (rest), " ");
%!      dims = [str2double(parts{1}), str2double(parts{2})];
%!      ref.(name) = reshape (hex2num (parts(3:end)), dims);
%!    endif
%!  endwhile
%!  fclose (fid);
%!endfunction

%!function assert_same_bits (got, want)
%!  assert (size (got), size (want));
%!  assert (typecast (got(:), "uint64"), typecast (want(:), "uint64"));
%!endfunction

%!shared ref, C, X, G
%! ref = read_reference (getenv ("KELVARA_REFERENCE"));
%! ## Four points, two violated constraints.
%! C = [1 2 1 0.5; 3 4 -1 40];
%! X = zeros (4, 1);
%! G = [0.5 1 -0.25; -1.25 0.25 1.75; 2 -1.5 0.5; 0.75 2.25 -1];

## The module and the C++ core give the same bits for the same arrays.
%!test
%! [GB, bhat, B] = kelvara_mex (ref.table, ref.X, ref.G, ref.thresh, ref.gamma, ref.maxIters, []);
%! assert_same_bits (GB, ref.GB);
%! assert_same_bits (bhat, ref.bhat);
%! assert_same_bits (B, ref.B);
%! assert (any (B(:) != reshape (eye (4), [], 1)));  # the run did change B
%! assert (B, tril (B));

## Its console text: the core's stop message, then the timing message.
%!test
%! text = evalc ("GB = kelvara_mex (ref.table, ref.X, ref.G, ref.thresh, ref.gamma, ref.maxIters, []);");
%! lines = strsplit (text, "\n");
%! assert (numel (lines), 3);
%! assert ([lines{1} "\n"], ref.text);
%! assert (! isempty (regexp (lines{2}, '^total time taken in C\+\+ =  \d+\.\d{4}$', "once")), lines{2});
%! assert (lines{3}, "");

## One output (nargout = 1), and none (the result goes to ans).
%!test
%! GB = kelvara_mex (ref.table, ref.X, ref.G, ref.thresh, ref.gamma, ref.maxIters, []);
%! assert_same_bits (GB, ref.GB);
%! evalc ("kelvara_mex (ref.table, ref.X, ref.G, ref.thresh, ref.gamma, ref.maxIters, []); result = ans;");
%! assert_same_bits (result, ref.GB);

## Input 2 counts only for its rows, input 7 not at all, columns past 4 are ignored.
%!test
%! table = [ref.table, NaN(rows (ref.table), 2)];
%! [GB, bhat] = kelvara_mex (table, int8 (ones (rows (ref.G), 7)), ref.G, ref.thresh, ...
%!                           ref.gamma, ref.maxIters, {1, "unused", sparse(3, 3)});
%! assert_same_bits (GB, ref.GB);
%! assert_same_bits (bhat, ref.bhat);

## maxIters toward zero: one constraint, thresh < 0, so the limit alone stops it.
%!test
%! for k = [2.9 2; -0.5 0; 4 4]'
%!   text = evalc ("kelvara_mex (C(1,:), X, G, -1, 1, k(1), []);");
%!   assert (! isempty (strfind (text, sprintf ("iter: %d\n", k(2)))), text);
%! endfor

## Progress lines during a long run, then the stop message, then the timing.
%!test
%! text = evalc ("kelvara_mex (C, X, G, -1, 1, 30000, []);");
%! lines = strsplit (text, "\n");
%! assert (numel (lines), 4);
%! assert (! isempty (regexp (lines{1}, '^itml iter: 25000 of 30000, conv = \d+\.\d{12}$', "once")), lines{1});
%! assert (! isempty (regexp (lines{2}, '^itml converged to tol: \d+\.\d{6}, iter: 30001$', "once")), lines{2});
%! assert (! isempty (regexp (lines{3}, '^total time taken in C\+\+ =  \d+\.\d{4}$', "once")), lines{3});

## The fourth output: how the run went, the three ways it can stop; the first
## three outputs and the text are those of a call without it.
%!test
%! [GB, bhat, B, info] = kelvara_mex (ref.table, ref.X, ref.G, ref.thresh, ref.gamma, ref.maxIters, []);
%! assert_same_bits (GB, ref.GB);
%! assert_same_bits (bhat, ref.bhat);
%! assert_same_bits (B, ref.B);
%! assert (fieldnames (info), {"projections"; "sweeps"; "conv"; "stoppedBy"; "seconds"});
%! assert (info.stoppedBy, "threshold");
%! assert (info.conv < ref.thresh);
%! assert (info.projections, info.sweeps * rows (ref.table));
%! text = evalc ("[~, ~, ~, info2] = kelvara_mex (ref.table, ref.X, ref.G, ref.thresh, ref.gamma, ref.maxIters, []);");
%! assert (! isempty (strfind (text, sprintf ("iter: %d\n", info2.projections - 1))), text);
%! assert (info2.seconds >= 0);
%!test
%! evalc ("[~, ~, ~, info] = kelvara_mex (C, X, G, -1, 1, 9, []);");
%! assert ([info.projections, info.sweeps], [10, 5]);
%! assert (info.stoppedBy, "iterationLimit");
%! assert (isfinite (info.conv));
%!test
%! met = [1 2 1 100; 3 4 -1 1e-6];
%! evalc ("[~, ~, ~, info] = kelvara_mex (met, X, G, 1e-3, 1, 100, []);");
%! assert ([info.projections, info.sweeps], [2, 1]);
%! assert (info.stoppedBy, "noChange");
%! assert (isnan (info.conv));

## Display: 'final' keeps the stop and timing messages, 'off' prints nothing,
## and neither changes the results; other structs and fields change nothing.
%!test
%! [GB0, bhat0] = kelvara_mex (C, X, G, -1, 1, 30000, struct ("Display", "off"));
%! full = evalc ("kelvara_mex (C, X, G, -1, 1, 30000, []);");
%! assert (numel (strsplit (full, "\n")), 4);
%! text = evalc ("[GB, bhat] = kelvara_mex (C, X, G, -1, 1, 30000, struct ('Display', 'final', 'Tol', 1));");
%! lines = strsplit (text, "\n");
%! assert (numel (lines), 3);
%! assert (! isempty (regexp (lines{1}, '^itml converged to tol: \d+\.\d{6}, iter: 30001$', "once")), lines{1});
%! assert (! isempty (regexp (lines{2}, '^total time taken in C\+\+ =  \d+\.\d{4}$', "once")), lines{2});
%! assert_same_bits (GB, GB0);
%! assert_same_bits (bhat, bhat0);
%! assert (evalc ("kelvara_mex (C, X, G, -1, 1, 30000, struct ('Display', 'off'));"), "");
%! iter = evalc ("kelvara_mex (C, X, G, -1, 1, 30000, struct ('Display', 'iter'));");
%! assert (regexprep (iter, "total time.*", ""), regexprep (full, "total time.*", ""));
%!test
%! want = evalc ("GB0 = kelvara_mex (C, X, G, 1e-3, 1, 100, []);");
%! want = regexprep (want, "total time.*", "");
%! for opts = {struct("display", "off"), struct("Display", {}), struct("Verbose", 0), "off", {struct("Display", "off")}}
%!   text = evalc ("GB = kelvara_mex (C, X, G, 1e-3, 1, 100, opts{1});");
%!   assert (regexprep (text, "total time.*", ""), want);
%!   assert_same_bits (GB, GB0);
%! endfor

## A point that no constraint uses holds NaN: the outputs come back, with a warning.
%!warning id=kelvara:nonFinite
%! Gbad = G;
%! Gbad(4, 2) = NaN;
%! evalc ("GB = kelvara_mex (C(1,:), X, Gbad, 1e-3, 1, 100, []);");
%! assert (isnan (GB(4, 2)));
%! assert (! isempty (strfind (lastwarn (), "G holds non-finite values (the first is G(4, 2)")));

## Every refusal of the table tests/support/refusals.txt, with its identifier
## and message, the inputs unchanged and no output assigned.
%!test
%! cases = refusal_cases ({C, X, G, 1e-3, 1, 100, []});
%! assert (numel (cases) >= 40);
%! for k = 1:numel (cases)
%!   cs = cases(k);
%!   outs = cell (1, cs.nout);
%!   before = cs.args;
%!   try
%!     [outs{1:cs.nout}] = kelvara_mex (cs.args{:});
%!     error ("%s: not refused", cs.name);
%!   catch err
%!     assert (err.identifier, cs.id, cs.name);
%!     assert (! isempty (strfind (err.message, cs.text)), "%s: %s", cs.name, err.message);
%!   end_try_catch
%!   assert (all (cellfun ("isempty", outs)), cs.name);
%!   assert (isequaln (cs.args, before), cs.name);
%! endfor

## A direction that truncates to 0 is ignored, with one warning naming its row.
%!test
%! lastwarn ("", "");
%! evalc ("GB = kelvara_mex ([C; 1 3 0.5 1; 2 4 0 1], X, G, 1e-3, 1, 100, []);");
%! [msg, id] = lastwarn ();
%! assert (id, "kelvara:ignoredConstraint");
%! assert (! isempty (strfind (msg, "Row 3 of the constraint table (and 1 more) has direction 0.5")), msg);
%! assert (GB, kelvara_mex (C, X, G, 1e-3, 1, 100, []));

## After all the refusals, the module still answers as before.
%!test
%! GB = kelvara_mex (ref.table, ref.X, ref.G, ref.thresh, ref.gamma, ref.maxIters, []);
%! assert_same_bits (GB, ref.GB);
