function [M, c] = kelvara_metric(model, varargin)
%KELVARA_METRIC  The d-by-d matrix of a learnt linear metric.
%   M = kelvara_metric(MODEL), for a MODEL from kelvara_fit with the linear
%   kernel, returns the symmetric positive semi-definite d-by-d matrix M with
%   which the learnt squared distance between two points x and y (1-by-d
%   rows, raw: the features as given to kelvara_fit) is
%     (x - y) * M * (x - y)'
%   the squared Euclidean distance between their rows of
%   kelvara_transform(MODEL, [x; y]). The standardisation is folded in:
%   M = S * A * A' * S with S = diag(1 ./ MODEL.scale) and A the map that
%   kelvara_transform applies to the standardised, centred points, so M acts
%   on raw points and can be handed to any tool that takes a Mahalanobis
%   matrix.
%
%   MATLAB's pdist2(A, B, 'mahalanobis', C) takes the inverse: C is a
%   covariance, and its distance is sqrt((x - y) * inv(C) * (x - y)'). So M
%   is inv(C), and the learnt distances between the rows of A and B are
%     pdist2(A, B, 'mahalanobis', inv(M))
%   equal to kelvara_distance(MODEL, A, B) to rounding. This needs M of full
%   rank (inv(M) exists): a model of Rank below d has a singular M, for
%   which kelvara_distance gives the distances.
%   [M, C] = kelvara_metric(MODEL) also returns the 1-by-d centre C of the
%   learnt kernel: the learnt kernel between x and y (the inner product of
%   their rows of kelvara_transform) is (x - C) * M * (y - C)'. C is the
%   standardisation's centre plus the factor's own centre (the training
%   points' mean, see kelvara_factor), in raw units; distances do not depend
%   on it.
%   Other kernels have no such matrix: kelvara:notLinear (use
%   kelvara_transform or kelvara_distance).
%   kelvara_metric(MODEL, 'Threads', T) works on T threads; 0, the default,
%   uses every core. M is the same bit for bit at any T: the module
%   kelvara_core maps each feature's unit step as kelvara_transform maps a
%   point and sums the products in a fixed order, so M is exactly symmetric.
%   Entries beyond double's range are refused (kelvara:badScale).
%
%   Example:
%     D = kelvara_data('iris');
%     model = kelvara_fit(D.X, D.y);
%     M = kelvara_metric(model);
%     x = D.X(1, :);  y = D.X(51, :);
%     (x - y) * M * (x - y)'                       % learnt squared distance
%     Z = kelvara_transform(model, [x; y]);
%     sum((Z(1, :) - Z(2, :)) .^ 2)                % the same, to rounding
%
%   MODEL.metric(...) and metric(MODEL, ...) are the same call.
%
%   See also kelvara_fit, kelvara_transform, kelvara_distance.

fname = kelvara_caller('kelvara_metric');
if nargin < 1
  error('kelvara:missingInput', '%s: needs MODEL.', fname);
end
kelvara_check_model(fname, model, {'factor', 'B', 'center', 'scale'});
F = model.factor;
if ~isstruct(F) || ~isfield(F, 'kernel') || ~ischar(F.kernel) || ~strcmp(F.kernel, 'linear')
  error('kelvara:notLinear', ...
        ['%s: MODEL was learnt on a kernel other than the linear one, whose learnt distances ' ...
         'no d-by-d matrix gives; use kelvara_transform or kelvara_distance.'], fname);
end
map = kelvara_point_map(fname, model);
opts = kelvara_options(fname, struct('Threads', 0), varargin);
threads = kelvara_threads(fname, opts.Threads);
[M, c] = kelvara_core('metric', map, threads, kelvara_core_caller(fname));
end
%!shared model, X, y
%! D = kelvara_data ('iris');
%! X = D.X;  y = D.y;
%! model = kelvara_fit (X, y);

%!test
%! % Learnt distances from M equal those between transformed points, with and
%! % without standardisation, and the kernel is (x - c) M (y - c)'.
%! models = {model, kelvara_fit(X, y, 'Standardize', true)};
%! pairs = [1 51; 2 150; 60 61; 10 10];
%! for k = 1:numel (models)
%!   m = models{k};
%!   [M, c] = kelvara_metric (m);
%!   assert (size (M), [4 4]);
%!   assert (M, M');
%!   assert (min (eig (M)) > -1e-10 * max (eig (M)));
%!   Z = kelvara_transform (m, X);
%!   for p = pairs'
%!     dx = X(p(1), :) - X(p(2), :);
%!     assert (dx * M * dx', sum ((Z(p(1), :) - Z(p(2), :)) .^ 2), 1e-9 * max (1, dx * M * dx'));
%!     assert ((X(p(1), :) - c) * M * (X(p(2), :) - c)', Z(p(1), :) * Z(p(2), :)', 1e-8);
%!   end
%! end

%!test
%! % pdist2's Mahalanobis distance with inv(M) is the learnt distance: by
%! % the statistics package's pdist2 where it is installed, and always by
%! % the form pdist2 documents, sqrt((x - y) * inv(C) * (x - y)').
%! M = kelvara_metric (model);
%! C = inv (M);
%! A = X([1 2 51 101], :);  B = X([3 52 102 150 60], :);
%! D = kelvara_distance (model, A, B);
%! explicit = zeros (size (D));
%! for i = 1:rows (A)
%!   for j = 1:rows (B)
%!     v = A(i, :) - B(j, :);
%!     explicit(i, j) = sqrt (v / C * v');
%!   end
%! end
%! assert (explicit, D, 1e-9 * max (D(:)));
%! if (exist ('pdist2') == 2)
%!   assert (pdist2 (A, B, 'mahalanobis', C), D, 1e-9 * max (D(:)));
%! end

%!test
%! % A feature with a large constant offset: the same metric, shifted centre.
%! [M, c] = kelvara_metric (model);
%! [M2, c2] = kelvara_metric (kelvara_fit (X + [0 1e6 0 0], y));
%! assert (M2, M, 1e-6 * norm (M));
%! assert (c2, c + [0 1e6 0 0], 1e-6);

%!test
%! % Features in units where M's entries pass double's range: refused, not Inf;
%! % just inside the range, M scaled exactly.
%! M = kelvara_metric (kelvara_fit (X, y, 'Standardize', true, 'Gamma', 1));
%! Mp = kelvara_metric (kelvara_fit (pow2 (X, -480), y, 'Standardize', true, 'Gamma', 1));
%! assert (isequal (Mp, pow2 (M, 960)));
%! tiny = kelvara_fit (pow2 (X, -540), y, 'Standardize', true, 'Gamma', 1);
%! try
%!   kelvara_metric (tiny);
%!   error ('no refusal');
%! catch err
%!   assert (err.identifier, 'kelvara:badScale');
%! end

%!test
%! % The same bits at 1, 4 and every thread; exactly symmetric.
%! W = kelvara_data ('wine');
%! m = kelvara_fit (W.X, W.y, 'Standardize', true);
%! [M1, c1] = kelvara_metric (m, 'Threads', 1);
%! assert (isequal (M1, M1'));
%! for threads = [4 0]
%!   [M, c] = kelvara_metric (m, 'Threads', threads);
%!   assert (isequal (M, M1) && isequal (c, c1), 'Threads %d', threads);
%! end
%! assert (isequal (metric (m, 'threads', 2), M1));

%!test
%! % A factor whose points were edited is not this model's: refused.
%! s = model.saveobj ();
%! s.factor.points(1) += 0.25;
%! try
%!   kelvara_metric (s);
%!   error ('accepted');
%! catch err
%!   assert (err.identifier, 'kelvara:badModel');
%!   assert (strncmp (err.message, 'kelvara_metric: MODEL is not a fitted model', 43), err.message);
%! end

%!error id=kelvara:missingInput kelvara_metric ()
%!error <Threads must be> kelvara_metric (model, 'Threads', 1.5)
%!error <unknown option> kelvara_metric (model, 'Thread', 1)
%!error id=kelvara:notLinear kelvara_metric (kelvara_fit (X, y, 'Kernel', 'rbf', 'Rank', 20))
%!error id=kelvara:badModel kelvara_metric (struct ('B', 1))
%!error id=kelvara:badModel kelvara_metric ('model')
%!error <kelvara_metric: MODEL> kelvara_metric ([])

%!demo
%! % The learnt Mahalanobis matrix of Iris: the features it weighs most.
%! D = kelvara_data ('iris');
%! M = kelvara_metric (kelvara_fit (D.X, D.y));
%! disp (M);
%! fprintf ('weight of each feature (diagonal of M): %s\n', mat2str (diag (M)', 3));
