function D = kelvara_distance(model, A, varargin)
%KELVARA_DISTANCE  Learnt distances between points.
%   D = kelvara_distance(MODEL, A, B) returns the M-by-N matrix of learnt
%   distances (not squared) between the M rows of A and the N rows of B,
%   points with the features of MODEL's training data (MODEL from
%   kelvara_fit): D(i, j) is the Euclidean distance between the rows i of A
%   and j of B mapped by kelvara_transform.
%   D = kelvara_distance(MODEL, A) is kelvara_distance(MODEL, A, A): square,
%   symmetric, zero on the diagonal.
%
%   kelvara_distance(MODEL, A, B, 'Threads', T) and kelvara_distance(MODEL,
%   A, 'Threads', T) work on T threads; 0, the default, uses every core. D
%   is the same bit for bit at any T.
%
%   The distances are those of the differences, sqrt(sum((z - w) .^ 2)) in
%   double (not of |z|^2 + |w|^2 - 2 z.w, which loses digits far from the
%   origin), as kelvara_knnsearch finds them; a distance whose square would
%   overflow or underflow is taken from the differences scaled by a power of
%   two, so every representable distance comes out as such. The module
%   kelvara_core maps the points and takes the distances, with no working
%   memory beyond D and the mapped points. Points that map to coordinates
%   that are not finite are refused (kelvara:nonFinite).
%
%   Example:
%     D = kelvara_data('iris');
%     model = kelvara_fit(D.X, D.y);
%     kelvara_distance(model, D.X([1 51 101], :))      % one of each class
%
%   See also kelvara_knnsearch, kelvara_transform, kelvara_predict.

fname = kelvara_caller('kelvara_distance');
if nargin < 2
  error('kelvara:missingInput', '%s: needs MODEL and A (and B, A when left out).', fname);
end
features = kelvara_model_features(fname, model);
map = kelvara_point_map(fname, model);
% B, when given, comes before the name/value options.
options = varargin;
B = [];
if mod(numel(options), 2) == 1
  B = options{1};
  options = options(2:end);
  kelvara_check_data(fname, B, 'B');
end
kelvara_check_data(fname, A, 'A');
opts = kelvara_options(fname, struct('Threads', 0), options);
threads = kelvara_threads(fname, opts.Threads);
check_features(fname, A, 'A', features);
if ~isempty(B)
  check_features(fname, B, 'B', features);
end
D = kelvara_core('mappedDistances', map, double(A), double(B), threads, kelvara_core_caller(fname));
end

function check_features(fname, X, name, features)
if size(X, 2) ~= features
  error('kelvara:sizeMismatch', '%s: %s must have %d columns (features), not %d.', ...
        fname, name, features, size(X, 2));
end
end

%!shared X, y, model
%! X = [0 0 1; 1 0 0; 0 1 2; 1 1 1; 2 2 0; -1 0.5 3; 0.5 0.5 0.5; 3 0 1];
%! y = [1; 1; 1; 2; 2; 2; 1; 2];
%! model = kelvara_fit (X, y, 'Count', 30, 'Kernel', 'rbf', 'Sigma', 2);

%!test
%! % Distances of the differences of the learnt coordinates, bit for bit;
%! % pdist2's shape; A alone against itself.
%! A = X(1:3, :) + 0.25;
%! ZA = kelvara_transform (model, A);  ZX = kelvara_transform (model, X);
%! D = kelvara_distance (model, A, X);
%! assert (size (D), [3 8]);
%! for i = 1:3
%!   for j = 1:8
%!     assert (D(i, j) == sqrt (sum ((ZA(i, :) - ZX(j, :)) .^ 2)));
%!   end
%! end
%! S = kelvara_distance (model, X);
%! assert (isequal (S, S') && all (diag (S) == 0));
%! assert (isequal (S, kelvara_distance (model, X, X)));

%!test
%! % Far from the origin the differences keep the digits the Gram form loses.
%! lin = kelvara_fit (X, y, 'Count', 30);
%! % A and B are mapped each on its own, as kelvara_transform maps them.
%! a = kelvara_transform (lin, [1e7 0 0]);
%! b = kelvara_transform (lin, [1e7 + 1 0 0]);
%! D = kelvara_distance (lin, [1e7 0 0], [1e7 + 1 0 0]);
%! assert (D, sqrt (sum ((a - b) .^ 2)), 0);
%! assert (D > 0);
%! % Points whose distance is representable but its square is not.
%! far = kelvara_distance (lin, [1e160 0 0], [0 0 0]);
%! assert (isfinite (far) && far > 1e159);

%!test
%! % Each distance is its pair's own, whatever the other rows, bit for bit;
%! % distances whose squares leave double, scaled by powers of two, scale
%! % exactly.
%! rand ('seed', 2);
%! ZA = rand (37, 5) * 1e3;  ZB = rand (23, 5);
%! whole = kelvara_core ('distances', ZA, ZB, 0, 'distance');
%! for i = [1 17 37]
%!   assert (isequal (whole(i, :), sqrt (sum (bsxfun (@minus, ZA(i, :), ZB) .^ 2, 2))'));
%!   assert (isequal (kelvara_core ('distances', ZA(i, :), ZB, 1, 'distance'), whole(i, :)));
%! end
%! for e = [-600 -540 540 600]
%!   assert (isequal (kelvara_core ('distances', pow2 (ZA, e), pow2 (ZB, e), 0, 'distance'), ...
%!                    pow2 (whole, e)));
%! end

%!test
%! % The same bits at 1, 4 and every thread, A against B and against itself.
%! W = mod ((1:600)' * sqrt ([2 3 5]), 1) * 4 - 2;
%! for B = {{}, {X}}
%!   D1 = kelvara_distance (model, W, B{1}{:}, 'Threads', 1);
%!   for threads = [4 0]
%!     assert (isequal (kelvara_distance (model, W, B{1}{:}, 'Threads', threads), D1));
%!   end
%! end
%! assert (isequal (kelvara_distance (model, W(1:3, :), X), kelvara_distance (model, W(1:3, :), X, 'threads', 2)));

%!test
%! % Every input is checked by kelvara_distance itself, before any work.
%! cases = {
%!   'kelvara:missingInput', {model}
%!   'kelvara:badModel',     {'model', X}
%!   'kelvara:badModel',     {rmfield(model, 'center'), X}
%!   'kelvara:badData',      {model, [1 NaN 2]}
%!   'kelvara:badData',      {model, X, []}
%!   'kelvara:badData',      {model, X, 'abc'}
%!   'kelvara:badData',      {model, X, [1 2 3] * 1i}
%!   'kelvara:sizeMismatch', {model, [1 2]}
%!   'kelvara:sizeMismatch', {model, X, [1 2 3 4]}
%!   'kelvara:badOption',    {model, X, 'Threads', -1}
%!   'kelvara:badOption',    {model, X, X, 'Threads', 'all'}
%!   'kelvara:badOption',    {model, X, X, 'Thread', 1}
%!   'kelvara:nonFinite',    {kelvara_fit(X, y, 'Kernel', 'poly', 'Count', 30), [1e160 1e160 1]}
%! };
%! for c = 1:rows (cases)
%!   try
%!     kelvara_distance (cases{c, 2}{:});
%!     error ('case %d: no error', c);
%!   catch err
%!     assert (strcmp (err.identifier, cases{c, 1}), 'case %d: %s %s', c, err.identifier, err.message);
%!     assert (strncmp (err.message, 'kelvara_distance: ', 18), 'case %d: %s', c, err.message);
%!   end
%! end

%!demo
%! % Learnt distances among the first Iris point of each class, before
%! % (Euclidean) and after learning.
%! D = kelvara_data ('iris');
%! model = kelvara_fit (D.X, D.y);
%! pick = D.X([1 51 101], :);
%! disp (sqrt (sum (bsxfun (@minus, permute (pick, [1 3 2]), permute (pick, [3 1 2])) .^ 2, 3)))
%! disp (kelvara_distance (model, pick))
