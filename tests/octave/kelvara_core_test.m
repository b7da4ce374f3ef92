## Tests of the kelvara_core module loaded into Octave: each command gives
## what today's toolbox functions give (to rounding: the core does not go
## through the BLAS, the toolbox does), the same bits at 1, 4 and all threads,
## its refusals named after the caller, and a user kernel's own error passed on.
## The toolbox's private functions are called from their folder,
## KELVARA_TOOLBOX/private.

%!function out = in_private (f)
%!  here = pwd ();
%!  cd (fullfile (getenv ("KELVARA_TOOLBOX"), "private"));
%!  unwind_protect
%!    out = f ();
%!  unwind_protect_cleanup
%!    cd (here);
%!  end_unwind_protect
%!endfunction

%!function X = points (n, d, seed)
%!  ## Fixed values from a Lehmer stream, so that no two distances tie.
%!  x = seed;
%!  X = zeros (n, d);
%!  for k = 1:n*d
%!    x = mod (48271 * x, 2147483647);
%!    X(k) = x / 2147483647 * 8 - 4;
%!  endfor
%!endfunction

%!function assert_close (a, b, tol)
%!  assert (size (a), size (b));
%!  assert (max (abs (a(:) - b(:))) <= tol * max (1, max (abs (b(:)))));
%!endfunction

%!test
%! ## scaling: kelvara_scaling's centre and scale, either way.
%! X = points (40, 5, 7);
%! for standardize = [0 1]
%!   [c, s] = kelvara_core ("scaling", X, standardize, "fit");
%!   ref = in_private (@() {nthargout(1:2, @kelvara_scaling, X, logical (standardize))});
%!   assert_close (c, ref{1}{1}, 1e-14);
%!   assert_close (s, ref{1}{2}, 1e-14);
%! endfor

%!test
%! ## factor: kelvara_factor's factor, pivots, traces, centre and Sigma, for
%! ## every kind of kernel.
%! X = points (120, 4, 11);
%! warning ("off", "kelvara:droppedTrace", "local");
%! cases = {"linear", [], 2, 1, []
%!          "rbf",    [], 2, 1, 30
%!          "rbf",   1.5, 2, 1, []
%!          "poly",   [], 3, 1, 15
%!          @(A, B) (A * B' + 2) .^ 2, [], 2, 1, 10};
%! for k = 1:rows (cases)
%!   [kernel, sigma, degree, offset, rank] = cases{k, :};
%!   [G, piv, res, tr, c, s, dropped] = kelvara_core ("factor", X, kernel, sigma, degree, ...
%!                                                    offset, rank, [], 0, "factor");
%!   args = {"Kernel", kernel, "Degree", degree, "Offset", offset};
%!   if (! isempty (sigma)) args(end+1:end+2) = {"Sigma", sigma}; endif
%!   if (! isempty (rank)) args(end+1:end+2) = {"Rank", rank}; endif
%!   F = kelvara_factor (X, args{:});
%!   assert (piv, F.pivots);
%!   assert_close (G, F.G, 1e-10);
%!   assert_close (res, F.residual, 1e-8);
%!   assert_close (tr, F.trace, 1e-12);
%!   assert_close (c, F.center, 1e-14);
%!   if (ischar (kernel) && strcmp (kernel, "rbf"))
%!     assert_close (s, F.sigma, 1e-14);
%!   endif
%!   assert (ischar (dropped));
%! endfor

%!test
%! ## nearest: kelvara_nearest's neighbours, also among a subset and leaving
%! ## rows out; distances: the toolbox's former ones (tests/support).
%! A = points (300, 6, 13);
%! T = points (70, 6, 17);
%! among = 2:3:300;
%! exclude = mod ((1:70)', 11);
%! [idx, d2] = kelvara_core ("nearest", A, T, 5, [], [], 0, "knnsearch");
%! [idx2, d22] = kelvara_core ("nearest", A, T, 4, exclude, among, 0, "knnsearch");
%! ref = in_private (@() {nthargout(1:2, @kelvara_nearest, "f", A, T, 5, [], false), ...
%!                        nthargout(1:2, @kelvara_nearest, "f", A, T, 4, exclude, false, [], among), ...
%!                        pair_distances_reference(A, T, 2^26)});
%! assert (idx, ref{1}{1});
%! assert (d2, ref{1}{2});
%! assert (idx2, ref{2}{1});
%! assert (d22, ref{2}{2});
%! D = kelvara_core ("distances", A, T, 0, "distance");
%! assert_close (D, ref{3}, 1e-15);

%!test
%! ## pairs and bounds: kelvara_pairs's draws and kelvara_bounds's bounds, bit
%! ## for bit (no arithmetic but the distances' sums in order).
%! y = [1 1 2 2 NaN 3 3 1 2 3 1 2]';
%! G = points (12, 3, 31);
%! T = kelvara_core ("pairs", y, G, [], 40, 5, 0, "fit");
%! ref = in_private (@() kelvara_pairs ("f", y, G, [], 40, 5));
%! assert (T(:, 1:3), ref);
%! assert (all (isnan (T(:, 4))));
%! for given = {[], [0.5 9]}
%!   [C, b] = kelvara_core ("bounds", T, G, [5 95], given{1}, 0, "fit");
%!   ref = in_private (@() {nthargout(1:2, @kelvara_bounds, "f", T, G, [5 95], given{1})});
%!   assert (C, ref{1}{1});
%!   assert (b, ref{1}{2});
%! endfor

%!test
%! ## 1, 4 and every thread: the same bits.
%! X = points (700, 5, 19);
%! T = points (90, 5, 23);
%! runs = {};
%! for threads = [1 4 0]
%!   [G, piv] = kelvara_core ("factor", X, "rbf", [], 2, 1, 40, [], threads, "factor");
%!   [idx, d2] = kelvara_core ("nearest", X, T, 6, [], [], threads, "knnsearch");
%!   D = kelvara_core ("distances", T, X, threads, "distance");
%!   runs{end+1} = {G, piv, idx, d2, D};
%! endfor
%! for k = 2:numel (runs)
%!   for j = 1:numel (runs{1})
%!     assert (isequal (num2hex (runs{k}{j}(:)), num2hex (runs{1}{j}(:))));
%!   endfor
%! endfor

%!test
%! ## A user kernel's error passes on as it was raised; the module's refusals
%! ## name the function the user called.
%! X = points (20, 3, 29);
%! try
%!   kelvara_core ("factor", X, @(A, B) error ("my:kernel", "no kernel for %d", 7), [], 2, 1, ...
%!                 [], [], 0, "factor");
%!   error ("the kernel's error was lost");
%! catch err
%!   assert (err.identifier, "my:kernel");
%!   assert (err.message, "no kernel for 7");
%! end_try_catch
%! cases = {{"distances", X, X(:, 1:2), 0, "distance"}, "kelvara:sizeMismatch", "kelvara_distance: "
%!          {"factor", X, "cosine", [], 2, 1, [], [], 0, "factor"}, "kelvara:badOption", "kelvara_factor: "
%!          {"nearest", X, X, 21, [], [], 0, "knnsearch"}, "kelvara:badOption", "kelvara_knnsearch: "
%!          {"nearest", X, single(X), 2, [], [], 0, "knn"}, "kelvara:badInput", "kelvara_knn: "
%!          {"scaling", X, 1}, "kelvara:tooFewInputs", "kelvara_core: "
%!          {"factor", X, @(A, B) A * B' + 1i, [], 2, 1, [], [], 0, "factor"}, "kelvara:badKernel", "kelvara_factor: "};
%! for k = 1:rows (cases)
%!   try
%!     kelvara_core (cases{k, 1}{:});
%!     error ("case %d was not refused", k);
%!   catch err
%!     assert (err.identifier, cases{k, 2});
%!     assert (strncmp (err.message, cases{k, 3}, numel (cases{k, 3})), err.message);
%!   end_try_catch
%! endfor
