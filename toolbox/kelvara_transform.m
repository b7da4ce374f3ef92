function [Z, Z0] = kelvara_transform(model, Xnew, varargin)
%KELVARA_TRANSFORM  Map points into the space of a learnt metric.
%   Z = kelvara_transform(MODEL, XNEW) maps the points in the rows of XNEW
%   (with the features of the training data) into the learnt space of MODEL,
%   from kelvara_fit: Euclidean distances between rows of Z are the learnt
%   distances, and Z*Z' the learnt kernel. Each point x is standardised as
%   the training points were, xs = (x - MODEL.center) ./ MODEL.scale, then
%   centred by the factor's own centre (see kelvara_factor); its row g of the
%   starting factor solves g*L' = k(xs, pivot points) with the lower
%   triangular L = G(pivots, :), and x maps to g*B. For the training points Z
%   equals G*B (MODEL.Z) to rounding.
%   [Z, Z0] = kelvara_transform(MODEL, XNEW) also returns the rows g, the
%   points in the starting kernel's space (distances before learning).
%   kelvara_transform(MODEL, XNEW, 'Display', D): other than 'off', a run
%   lasting more than about 10 seconds prints how far it is every 10 seconds
%   (the name, and D, char rows or string scalars: Display="iter" works too).
%   kelvara_transform(MODEL, XNEW, 'Threads', T) maps on T threads; 0, the
%   default, uses every core. The result is the same bit for bit at any T.
%
%   The points are mapped by the module kelvara_core in blocks of rows, so
%   that the memory used beyond Z (and Z0) stays within a few tens of MB
%   whatever their number; every product and sum is taken in a fixed order
%   (not by the BLAS), so a point maps to the same bits alone or among
%   others, on any host, and the 'rbf' kernel is taken from the points'
%   differences (not |x|^2 + |y|^2 - 2x.y, which loses digits far from the
%   origin). A model whose fields do not fit together, or are not the
%   doubles a fit makes (an int8 B), is refused (kelvara:badModel), as is
%   one whose kernel does not give its factor's
%   values at the factor's own points (a factor of another kernel, a centre
%   removed); points whose image holds Inf or NaN (a kernel overflowing far
%   from the training points) give the warning kelvara:nonFinite.
%
%   Example:
%     D = kelvara_data('iris');
%     model = kelvara_fit(D.X, D.y);
%     [Z, Z0] = kelvara_transform(model, D.X(1:5, :));
%     sum((Z(1, :) - Z(2, :)) .^ 2)     % learnt squared distance of points 1, 2
%
%   See also kelvara_fit, kelvara_factor, kelvara_metric, kelvara_knn.

fname = kelvara_caller('kelvara_transform');
if nargin < 2
  error('kelvara:missingInput', '%s: needs MODEL and XNEW.', fname);
end
map = kelvara_point_map(fname, model);
kelvara_check_data(fname, Xnew, 'XNEW');
opts = kelvara_options(fname, struct('Display', 'off', 'Threads', 0), varargin);
kelvara_progress(fname, opts.Display);
threads = kelvara_threads(fname, opts.Threads);
d = numel(map.center);
if size(Xnew, 2) ~= d
  error('kelvara:sizeMismatch', '%s: XNEW must have %d columns (features), not %d.', ...
        fname, d, size(Xnew, 2));
end

caller = kelvara_core_caller(fname);
if nargout > 1
  [Z, Z0] = kelvara_core('transform', map, double(Xnew), threads, opts.Display, caller);
else
  Z = kelvara_core('transform', map, double(Xnew), threads, opts.Display, caller);
end
if ~kelvara_all_finite(Z)
  bad = find(~all(isfinite(Z), 2));
  warning('kelvara:nonFinite', ...
          ['%s: %d of %d points map to values that are not finite (Inf or NaN), the first ' ...
           'row %d: the kernel overflows for them (standardise, or use points nearer the ' ...
           'training data).'], fname, numel(bad), size(Z, 1), bad(1));
end
end

%!function expect_bad_model (cases, X, prefix)
%! % Each model of the cases refused as kelvara:badModel, its message
%! % starting with PREFIX and holding the case's words.
%! for k = 1:rows (cases)
%!   try
%!     kelvara_transform (cases{k, 1}, X);
%!     error ('case %d accepted', k);
%!   catch err
%!     assert (err.identifier, 'kelvara:badModel', sprintf ('case %d: %s', k, err.message));
%!     assert (strncmp (err.message, prefix, numel (prefix)), sprintf ('case %d: %s', k, err.message));
%!     assert (! isempty (strfind (err.message, cases{k, 2})), sprintf ('case %d: %s', k, err.message));
%!   end
%! end
%!endfunction

%!shared model, X, y
%! X = [0 0 1; 1 0 0; 0 1 2; 1 1 1; 2 2 0; -1 0.5 3; 0.5 0.5 0.5; 3 0 1];
%! y = [1; 1; 1; 2; 2; 2; 1; 2];
%! model = kelvara_fit (X, y, 'Count', 30);

%!test
%! % The training points map onto G*B, whatever the kernel.
%! for kernel = {{'Kernel', 'linear'}, {'Kernel', 'rbf', 'Sigma', 2}, {'Kernel', 'poly', 'Degree', 2}}
%!   m = kelvara_fit (X, y, kernel{1}{:}, 'Count', 30);
%!   [Z, Z0] = kelvara_transform (m, X);
%!   GB = m.factor.G * m.B;
%!   assert (Z, GB, 1e-12 * max (abs (GB(:))));
%!   assert (Z0, m.factor.G, 1e-12 * max (abs (m.factor.G(:))));
%! end

%!test
%! % A new point: its kernel against the training points is the full centred
%! % kernel's when the factor is exact (linear kernel, full rank).
%! x = [0.3 -0.2 1.1];
%! Z = kelvara_transform (model, [X; x]);
%! Zx = kelvara_transform (model, x);
%! assert (Zx, Z(end, :), 1e-12);
%! c = model.center + model.scale .* model.factor.center;
%! [~, Z0] = kelvara_transform (model, x);
%! assert (Z0 * model.factor.G', (x - c) * (X - c)', 1e-10);

%!test
%! % Many points go in blocks of rows: the same rows as one point at a time,
%! % and the training points' G*B, with a factor of high rank.
%! W = mod ((1:2500)' * sqrt (2:301), 1);
%! F = kelvara_factor (W, 'Kernel', 'rbf', 'Sigma', 3, 'Rank', 300);
%! r = columns (F.G);
%! B = tril (mod ((1:r)' * sqrt (3:r+2), 1)) + eye (r);
%! m = struct ('factor', F, 'B', B, 'center', zeros (1, 300), 'scale', ones (1, 300));
%! [Z, Z0] = kelvara_transform (m, W);
%! assert (Z0, F.G, 1e-10);
%! assert (Z, F.G * B, 1e-10 * max (abs (Z(:))));
%! for i = [1 1747 1748 2500]
%!   assert (kelvara_transform (m, W(i, :)), Z(i, :), 1e-12 * max (abs (Z(i, :))));
%! end

%!test
%! % A feature constant up to rounding is only centred: new points stay finite.
%! Xk = [X, 0.1 * ones(8, 1)];
%! m = kelvara_fit (Xk, y, 'Standardize', true, 'Count', 30);
%! assert (m.scale(4), 1);
%! Z = kelvara_transform (m, [0.2 0.3 0.4 0.1; 0.2 0.3 0.4 0.2]);
%! assert (all (abs (Z(:)) < 1e3));

%!warning id=kelvara:nonFinite kelvara_transform (kelvara_fit (X, y, 'Kernel', 'poly', 'Count', 30), [1e160 1e160 1]);

%!test
%! % Models that are not models, or whose parts do not fit, are refused.
%! s = struct ();                 % the fields, as a model saved and loaded back
%! for f = properties (model)'
%!   s.(f{1}) = model.(f{1});
%! end
%! model = s;
%! bad = @(field, value) setfield (model, field, value);
%! badf = @(field, value) setfield (model, 'factor', setfield (model.factor, field, value));
%! cases = {
%!   1,                                    'a model from kelvara_fit';
%!   'model',                              'a model from kelvara_fit';
%!   [model, model],                       'a model from kelvara_fit';
%!   struct('B', 1),                      'no factor, center, scale';
%!   containers.Map('a', 1),                  'no factor, B, center, scale';
%!   rmfield(model, 'scale'),             'no scale';
%!   bad('B', eye(2)),                   'square of the factor''s rank';
%!   bad('B', {1}),                       'square of the factor''s rank';
%!   bad('factor', 3),                    'not a struct from kelvara_factor';
%!   bad('scale', [1 0 1]),               'finite positive';
%!   bad('center', [0 NaN 0]),            'center';
%!   badf('kernel', 'rbff'),              'kernel ''rbff''';
%!   badf('kernel', 7),                   'neither a kernel name';
%!   badf('pivots', [1 2 99]),            'G and pivots';
%!   badf('points', zeros(2, 3)),        'points and centre';
%!   badf('G', -model.factor.G),          'positive diagonal';
%!   bad('B', int8(model.B)),             'B is int8, not double';
%!   bad('scale', single(model.scale)),   'scale is single, not double';
%!   badf('points', int32(model.factor.points)), 'points is int32'};
%! expect_bad_model (cases, X, 'kelvara_transform: ');

%!test
%! % Parts that fit in size but not in fact: the kernel no longer gives the
%! % factor's values at its own points, refused by the module's check.
%! s = kelvara_fit (X, y, 'Count', 30);
%! s = s.saveobj ();
%! rbf = kelvara_fit (X, y, 'Kernel', 'rbf', 'Sigma', 2, 'Count', 30).saveobj ();
%! badf = @(field, value) setfield (s, 'factor', setfield (s.factor, field, value));
%! cases = {
%!   badf('kernel', 'poly'),                             'another kernel'
%!   setfield(rbf, 'factor', setfield (rbf.factor, 'sigma', 0.5)), 'another kernel'
%!   setfield(s, 'factor', rmfield (s.factor, 'center')), 'another kernel, centre'
%!   badf('points', s.factor.points + 0.5),              'another kernel, centre or points'
%!   badf('G', s.factor.G .* (1 + tril (ones (size (s.factor.G)), -1))), 'another kernel'
%!   setfield(s, 'B', triu (ones (size (s.B)))),         'B is not a finite lower-triangular'};
%! expect_bad_model (cases, X, 'kelvara_transform: MODEL is not a fitted model');
%! % The model's method names itself.
%! try
%!   transform (kelvara_model (cases{1, 1}), X);
%!   error ('accepted');
%! catch err
%!   assert (strncmp (err.message, 'transform: MODEL is not a fitted model', 38), err.message);
%! end

%!test
%! % The same bits at 1, 4 and every thread, for each kernel, over several
%! % blocks of rows; a point alone maps to the bits it has among others.
%! W = mod ((1:700)' * sqrt ([2 3 5]), 1) * 4 - 2;
%! for kernel = {{'Kernel', 'linear'}, {'Kernel', 'rbf', 'Sigma', 1.5}, {'Kernel', 'poly', 'Degree', 3}}
%!   m = kelvara_fit (X, y, kernel{1}{:}, 'Count', 30);
%!   [Z1, G1] = kelvara_transform (m, W, 'Threads', 1);
%!   for threads = [4 0]
%!     [Z, G0] = kelvara_transform (m, W, 'threads', threads);
%!     assert (isequal (Z, Z1) && isequal (G0, G1), 'Threads %d', threads);
%!   end
%!   assert (isequal (kelvara_transform (m, W(613, :), 'Threads', 3), Z1(613, :)));
%! end
%! assert (isequal (kelvara_transform (model, W, 'Threads', int8 (2)), kelvara_transform (model, W)));

%!test
%! % The 'rbf' kernel far from the origin is taken from the differences:
%! % points near -1e4 and 1e4 with Sigma 0.01, where the Gram form
%! % |x|^2 + |y|^2 - 2x.y is off by 1e-4 and more.
%! P = [1e4 + [0 0; 0.01 0; 0 0.012; 0.013 0.011]; -1e4 - [0 0; 0.009 0; 0 0.011]];
%! [G, pivots, ~, ~, c, sigma] = kelvara_core ('factor', P, 'rbf', 0.01, 2, 1, [], 0, 1, 'factor');
%! F = struct ('G', G, 'pivots', pivots, 'points', P(pivots, :), 'center', c, 'kernel', 'rbf', ...
%!             'sigma', sigma, 'degree', 2, 'offset', 1);
%! r = numel (pivots);
%! m = struct ('factor', F, 'B', eye (r), 'center', [0 0], 'scale', [1 1]);
%! x = 1e4 * [1 1; -1 -1] + [0.004 0.006; -0.005 -0.003];
%! [~, Z0] = kelvara_transform (m, x);
%! xc = x - c;  Pc = F.points - c;
%! exact = zeros (2, r);  gram = exact;
%! for i = 1:2
%!   for j = 1:r
%!     exact(i, j) = exp (-sum ((xc(i, :) - Pc(j, :)) .^ 2) / (2 * sigma ^ 2));
%!     gram(i, j) = exp (-(sum (xc(i, :) .^ 2) + sum (Pc(j, :) .^ 2) - 2 * xc(i, :) * Pc(j, :)') / (2 * sigma ^ 2));
%!   end
%! end
%! K = Z0 * G(pivots, :)';
%! assert (max (abs (K(:) - exact(:))) < 1e-12);
%! assert (max (abs (gram(:) - exact(:))) > 1e-5);

%!test
%! % A kernel given as a function handle maps through the handle, in blocks
%! % of rows; its own error reaches the caller as it was raised.
%! k = @(A, B) (A * B' + 1) .^ 2;
%! m = kelvara_fit (X, y, 'Kernel', k, 'Count', 30);
%! [Z, Z0] = kelvara_transform (m, X);
%! assert (Z0, m.factor.G, 1e-10 * max (abs (m.factor.G(:))));
%! assert (Z, m.factor.G * m.B, 1e-10 * max (abs (Z(:))));
%! named = kelvara_fit (X, y, 'Kernel', 'poly', 'Degree', 2, 'Count', 30);
%! assert (isequal (kelvara_transform (setfield (named, 'factor', setfield (named.factor, 'kernel', k)), X, 'Threads', 1), ...
%!                  kelvara_transform (setfield (named, 'factor', setfield (named.factor, 'kernel', k)), X, 'Threads', 4)));
%! f = m.factor;
%! f.kernel = @(A, B) error ('my:kernel', 'no kernel for %d points', rows (A));
%! try
%!   kelvara_transform (setfield (m, 'factor', f), X);
%!   error ('the kernel''s error was lost');
%! catch err
%!   assert (err.identifier, 'my:kernel');
%!   assert (err.message, sprintf ('no kernel for %d points', numel (f.pivots)));
%! end
%! f.kernel = @(A, B) ones (rows (A), rows (B) + 1);
%! try
%!   kelvara_transform (setfield (m, 'factor', f), X);
%!   error ('a block of the wrong size was taken');
%! catch err
%!   assert (err.identifier, 'kelvara:badModel');
%!   assert (strncmp (err.message, 'kelvara_transform: ', 19));
%! end

%!error id=kelvara:missingInput kelvara_transform (model)
%!error id=kelvara:missingInput kelvara_transform ()
%!error <Threads must be> kelvara_transform (model, X, 'Threads', -1)
%!error <Threads must be> kelvara_transform (model, X, 'Threads', 'all')
%!error <3 columns> kelvara_transform (model, [1 2])
%!error <not finite> kelvara_transform (model, [1 NaN 2])
%!error <Display must be> kelvara_transform (model, X, 'Display', 'all')
%!error id=kelvara:sizeMismatch kelvara_transform (model, [1 2 3 4])

%!demo
%! % Distances between the first two Iris points, before and after learning.
%! D = kelvara_data ('iris');
%! model = kelvara_fit (D.X, D.y);
%! [Z, Z0] = kelvara_transform (model, D.X([1 51], :));
%! fprintf ('setosa - versicolor: %.3f before, %.3f after\n', ...
%!          norm (Z0(1, :) - Z0(2, :)), norm (Z(1, :) - Z(2, :)));
