## Tests of the kelvara_core module loaded into Octave: each command gives
## what the toolbox's functions and their documented arithmetic give (to
## rounding where those go through the BLAS), the same bits at 1, 4 and all threads,
## its refusals named after the caller, and a user kernel's own error passed on.
## The toolbox's private functions are called from their folder,
## KELVARA_TOOLBOX/private; the Octave forms the core is checked against are in
## reference/.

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
%! ## scaling: reference_scaling's centre and scale, either way.
%! X = points (40, 5, 7);
%! for standardize = [0 1]
%!   [c, s] = kelvara_core ("scaling", X, standardize, "fit");
%!   ref = {nthargout(1:2, @reference_scaling, X, logical (standardize))};
%!   assert_close (c, ref{1}{1}, 1e-14);
%!   assert_close (s, ref{1}{2}, 1e-14);
%! endfor

%!test
%! ## factor: the factor, pivots, traces, centre and Sigma kelvara_factor
%! ## hands on, bit for bit, for every kind of kernel.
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
%!   assert (isequal (piv, F.pivots) && isequal (G, F.G) && isequal (res, F.residual) ...
%!           && isequal (tr, F.trace) && isequal (c, F.center) && isequal (s, F.sigma));
%!   assert (ischar (dropped));
%! endfor

%!test
%! ## nearest: reference_nearest's neighbours, also among a subset and leaving
%! ## rows out; distances: the toolbox's former ones (tests/support).
%! A = points (300, 6, 13);
%! T = points (70, 6, 17);
%! among = 2:3:300;
%! exclude = mod ((1:70)', 11);
%! [idx, d2] = kelvara_core ("nearest", A, T, 5, [], [], 0, "knnsearch");
%! [idx2, d22] = kelvara_core ("nearest", A, T, 4, exclude, among, 0, "knnsearch");
%! ref = {nthargout(1:2, @reference_nearest, "f", A, T, 5, [], false), ...
%!        nthargout(1:2, @reference_nearest, "f", A, T, 4, exclude, false, [], among), ...
%!        pair_distances_reference(A, T, 2^26)};
%! assert (idx, ref{1}{1});
%! assert (d2, ref{1}{2});
%! assert (idx2, ref{2}{1});
%! assert (d22, ref{2}{2});
%! D = kelvara_core ("distances", A, T, 0, "distance");
%! assert_close (D, ref{3}, 1e-15);

%!function T = drawn_pairs (y, G, count, seed)
%!  ## The draw as kelvara_constraints documents it, one try at a time.
%!  labelled = find (! isnan (y));
%!  m = numel (labelled);
%!  state = in_private (@() kelvara_seed (seed));
%!  T = zeros (0, 3);
%!  while (rows (T) < count)
%!    state = mod (48271 * state, 2147483647);
%!    p = labelled(1 + mod (state, m));
%!    state = mod (48271 * state, 2147483647);
%!    q = labelled(1 + mod (state, m));
%!    if (p != q && any (G(p, :) != G(q, :)))
%!      T(end+1, :) = [p, q, 2 * (y(p) == y(q)) - 1];
%!    endif
%!  endwhile
%!endfunction

%!function b = percentile_bounds (d, pct)
%!  ## The sorted values at 100*(i - 0.5)/c percent, linear between, the
%!  ## extremes beyond.
%!  v = sort (d(:));
%!  c = numel (v);
%!  x = min (max (c * pct / 100 + 0.5, 1), c);
%!  lo = floor (x);
%!  hi = min (lo + 1, c);
%!  b = v(lo)' + (x - lo) .* (v(hi)' - v(lo)');
%!endfunction

%!test
%! ## pairs and bounds: the documented draw bit for bit, and the bounds from
%! ## the percentiles of the pairs' squared distances (or as given).
%! y = [1 1 2 2 NaN 3 3 1 2 3 1 2]';
%! G = points (12, 3, 31);
%! G(11, :) = G(1, :);
%! T = kelvara_core ("pairs", y, G, [], 40, 5, 0, "fit");
%! assert (T(:, 1:3), drawn_pairs (y, G, 40, 5));
%! assert (all (isnan (T(:, 4))));
%! d = sum ((G(T(:, 1), :) - G(T(:, 2), :)) .^ 2, 2);
%! for given = {[], [0.5 9]}
%!   [C, b] = kelvara_core ("bounds", T, G, [5 95], given{1}, 0, "fit");
%!   expected = given{1};
%!   if (isempty (expected))
%!     expected = percentile_bounds (d, [5 95]);
%!   endif
%!   assert_close (b, expected, 1e-14);
%!   assert (C(:, 1:3), T(:, 1:3));
%!   assert (C(:, 4), b(1) * (T(:, 3) == 1) + b(2) * (T(:, 3) == -1));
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

%!function map = model_map (X, kernel, sigma, rank)
%!  ## A model's map: a standardisation, the module's own factor of the
%!  ## standardised points, and a lower-triangular B.
%!  center = mean (X) * 0.5;
%!  scale = 1 + mod (1:columns (X), 3) / 2;
%!  Xs = (X - center) ./ scale;
%!  [G, piv, ~, ~, c, s] = kelvara_core ("factor", Xs, kernel, sigma, 2, 1, rank, [], 0, "factor");
%!  r = numel (piv);
%!  B = tril (mod ((1:r)' * sqrt (3:r+2), 1)) + eye (r);
%!  map = struct ("center", center, "scale", scale, "kernel", kernel, "sigma", s, ...
%!                "degree", 2, "offset", 1, "kernelCenter", c, "points", Xs(piv, :), ...
%!                "pivotRows", G(piv, :), "B", B, "G", G);
%!endfunction

%!test
%! ## transform: the training points map onto G*B, Z0 onto G; the linear
%! ## kernel's new points as the host's own solve gives them; a function
%! ## handle's kernel as the named one's, to rounding.
%! X = points (150, 4, 37);
%! for kernel = {"linear", "rbf", "poly"}
%!   map = model_map (X, kernel{1}, [], 30);
%!   G = map.G;
%!   [Z, Z0] = kelvara_core ("transform", rmfield (map, "G"), X, 0, "off", "transform");
%!   assert_close (Z0, G, 1e-10);
%!   assert_close (Z, G * map.B, 1e-10);
%! endfor
%! map = model_map (X, "linear", [], 30);
%! T = points (20, 4, 41);
%! [~, Z0] = kelvara_core ("transform", map, T, 0, "off", "transform");
%! L = map.pivotRows;
%! Ts = (T - map.center) ./ map.scale;
%! assert_close (Z0, ((Ts - map.kernelCenter) * (map.points - map.kernelCenter)') / L', 1e-12);
%! map = model_map (X, "poly", [], 30);
%! Zn = kelvara_core ("transform", map, T, 0, "off", "transform");
%! map.kernel = @(A, B) (A * B' + 1) .^ 2;
%! assert_close (kelvara_core ("transform", map, T, 0, "off", "transform"), Zn, 1e-10);

%!test
%! ## mappedDistances and mappedNearest: 'distances' and 'nearest' of the
%! ## mapped points, bit for bit; metric: the distances of mapped points.
%! X = points (150, 4, 43);
%! T = points (60, 4, 47);
%! map = model_map (X, "rbf", 1.5, 25);
%! ZX = kelvara_core ("transform", map, X, 0, "off", "transform");
%! ZT = kelvara_core ("transform", map, T, 0, "off", "transform");
%! assert (isequal (kelvara_core ("mappedDistances", map, T, X, 0, "distance"), ...
%!                  kelvara_core ("distances", ZT, ZX, 0, "distance")));
%! assert (isequal (kelvara_core ("mappedDistances", map, T, [], 0, "distance"), ...
%!                  kelvara_core ("distances", ZT, ZT, 0, "distance")));
%! [idx, sq] = kelvara_core ("nearest", ZX, ZT, 5, [], [], 0, "knnsearch");
%! [i1, d1] = kelvara_core ("mappedNearest", map, ZX, [], T, 5, 0, "off", "knnsearch");
%! [i2, d2] = kelvara_core ("mappedNearest", map, zeros (0, columns (ZX)), X, T, 5, 0, "off", "knnsearch");
%! assert (isequal (i1, idx) && isequal (d1, sqrt (sq)) && isequal (i2, idx) && isequal (d2, sqrt (sq)));
%! lin = model_map (X, "linear", [], 25);
%! [M, C] = kelvara_core ("metric", lin, 0, "metric");
%! assert (isequal (M, M') && isequal (C, lin.center + lin.scale .* lin.kernelCenter));
%! Z = kelvara_core ("transform", lin, T(1:2, :), 0, "off", "metric");
%! v = T(1, :) - T(2, :);
%! assert_close (v * M * v', sum ((Z(1, :) - Z(2, :)) .^ 2), 1e-12);

%!test
%! ## vote and classify: the toolbox's private vote and search, bit for bit,
%! ## with unlabelled points, fewer labelled points than K, leave-one-out.
%! Z = round (points (200, 2, 53));
%! y = mod ((1:200)', 4) + 1;  y(3:7:end) = NaN;
%! C = mod (floor ((1:40)' * sqrt ([2 3 5 7 11])), 6) + 1;
%! assert (isequal (kelvara_core ("vote", C, "knn"), reference_vote (C)));
%! usable = find (! isnan (y));
%! for loo = [0 1]
%!   exclude = [];
%!   if (loo)
%!     exclude = zeros (200, 1);  exclude(usable) = 1:numel (usable);
%!   endif
%!   for k = [1 6]
%!     nb = reference_nearest ("f", Z, Z, k, exclude, false, [], usable);
%!     expected = reference_vote (reshape (y(usable(nb)), size (nb)));
%!     [class, scores] = kelvara_core ("classify", [], Z, y, Z, k, loo, 4, 0, "off", "knn");
%!     assert (isequal (class, expected), "k %d, leave-one-out %d", k, loo);
%!     counts = zeros (200, 4);
%!     for c = 1:4
%!       counts(:, c) = sum (y(usable(nb)) == c, 2);
%!     endfor
%!     assert (isequal (scores, counts / k));
%!   endfor
%! endfor
%! [class, scores] = kelvara_core ("classify", [], Z(1:3, :), [1; NaN; 2], Z, 9, 0, 2, 0, "off", "knn");
%! assert (all (sum (scores, 2) == 1) && all (scores(:) == 0.5));

%!test
%! ## The new commands give the same bits at 1, 4 and all threads.
%! X = points (300, 4, 59);
%! T = points (700, 4, 61);
%! y = mod ((1:300)', 3) + 1;
%! map = model_map (X, "rbf", 2, 30);
%! lin = model_map (X, "linear", [], 30);
%! ZX = kelvara_core ("transform", map, X, 1, "off", "transform");
%! runs = {};
%! for threads = [1 4 0]
%!   [Z, Z0] = kelvara_core ("transform", map, T, threads, "off", "transform");
%!   D = kelvara_core ("mappedDistances", map, T, X, threads, "distance");
%!   [i, d] = kelvara_core ("mappedNearest", map, ZX, [], T, 4, threads, "off", "knnsearch");
%!   [c, s] = kelvara_core ("classify", map, ZX, y, T, 4, 0, 3, threads, "off", "predict");
%!   [M, C] = kelvara_core ("metric", lin, threads, "metric");
%!   runs{end+1} = {Z, Z0, D, i, d, c, s, M, C};
%! endfor
%! for k = 2:numel (runs)
%!   for j = 1:numel (runs{1})
%!     assert (isequal (num2hex (runs{k}{j}(:)), num2hex (runs{1}{j}(:))), "run %d, output %d", k, j);
%!   endfor
%! endfor

%!test
%! ## The new commands' refusals, each named after its caller; a model's
%! ## method by its own name.
%! X = points (40, 3, 67);
%! map = model_map (X, "rbf", 2, 10);
%! tampered = map;  tampered.sigma = 4;
%! noB = rmfield (map, "B");
%! cases = {{"transform", 1, X, 0, "off", "transform"}, "kelvara:badInput", "kelvara_transform: MAP"
%!          {"transform", noB, X, 0, "off", "transform"}, "kelvara:badInput", "kelvara_transform: the model's map has no field 'B'"
%!          {"transform", tampered, X, 0, "off", "model.transform"}, "kelvara:badModel", "transform: MODEL is not a fitted model"
%!          {"transform", map, X(:, 1:2), 0, "off", "transform"}, "kelvara:sizeMismatch", "kelvara_transform: X must have 3 columns"
%!          {"transform", map, X, 0, "loud", "transform"}, "kelvara:badOption", "kelvara_transform: Display"
%!          {"metric", map, 0, "metric"}, "kelvara:notLinear", "kelvara_metric: "
%!          {"mappedNearest", map, zeros(40, 10), [], X, 41, 0, "off", "knnsearch"}, "kelvara:badOption", "kelvara_knnsearch: K (41)"
%!          {"classify", [], X, [1; 2], X, 1, 0, 2, 0, "off", "knn"}, "kelvara:sizeMismatch", "kelvara_knn: "
%!          {"classify", [], X, 3 * ones(40, 1), X, 1, 0, 2, 0, "off", "knn"}, "kelvara:badLabels", "kelvara_knn: "
%!          {"classify", [], X, NaN(40, 1), X, 1, 0, 2, 0, "off", "knn"}, "kelvara:badLabels", "kelvara_knn: too few"
%!          {"classify", [], X, ones(40, 1), X(1:3, :), 1, 1, 1, 0, "off", "knn"}, "kelvara:badOption", "kelvara_knn: LeaveOneOut"
%!          {"vote", [1 0 2], "knn"}, "kelvara:badLabels", "kelvara_knn: "
%!          {"transfrom", map, X, 0, "off", "transform"}, "kelvara:badInput", "kelvara_transform: the first input must name a command"};
%! for k = 1:rows (cases)
%!   try
%!     kelvara_core (cases{k, 1}{:});
%!     error ("case %d was not refused", k);
%!   catch err
%!     assert (strcmp (err.identifier, cases{k, 2}), "case %d: %s %s", k, err.identifier, err.message);
%!     assert (strncmp (err.message, cases{k, 3}, numel (cases{k, 3})), err.message);
%!   end_try_catch
%! endfor
