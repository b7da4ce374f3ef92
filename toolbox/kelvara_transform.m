function [Z, Z0] = kelvara_transform(model, Xnew)
%KELVARA_TRANSFORM  Map points into the space of a learnt metric.
%   Z = kelvara_transform(MODEL, XNEW) maps the points in the rows of XNEW
%   (with the features of the training data) into the learnt space of MODEL,
%   from kelvara_fit: Euclidean distances between rows of Z are the learnt
%   distances, and Z*Z' the learnt kernel. Each point is standardised as the
%   training points were, given its row g of the starting factor (from the
%   kernel between it and the factor's pivot points, solved in the order the
%   factor was built), and mapped to g*B. For the training points Z equals
%   G*B to rounding.
%   [Z, Z0] = kelvara_transform(MODEL, XNEW) also returns the rows g, the
%   points in the starting kernel's space (distances before learning).
%
%   Example:
%     D = kelvara_data('iris');
%     model = kelvara_fit(D.X, D.y);
%     [Z, Z0] = kelvara_transform(model, D.X(1:5, :));
%     sum((Z(1, :) - Z(2, :)) .^ 2)     % learnt squared distance of points 1, 2
%
%   See also kelvara_fit, kelvara_factor, kelvara_knn.

fname = 'kelvara_transform';
if ~isa(model, 'kelvara_model') && (~isstruct(model) || ~isscalar(model) || ~all(isfield(model, {'factor', 'B', 'center', 'scale'})))
  error('kelvara:badModel', '%s: MODEL must be a model from kelvara_fit.', fname);
end
kelvara_check_data(fname, Xnew, 'XNEW');
F = model.factor;
if size(Xnew, 2) ~= numel(model.center)
  error('kelvara:sizeMismatch', '%s: XNEW must have %d columns (features), not %d.', ...
        fname, numel(model.center), size(Xnew, 2));
end
Xs = bsxfun(@rdivide, bsxfun(@minus, double(Xnew), model.center), model.scale);

% The factor's own recurrence, with the kernel column of each pivot: for the
% training points it repeats the very operations that built G.
r = numel(F.pivots);
L = F.G(F.pivots, :);
K = kelvara_kernel(F, Xs, F.points);
Z0 = zeros(size(Xs, 1), r);
for j = 1:r
  Z0(:, j) = (K(:, j) - Z0(:, 1:j-1) * L(j, 1:j-1)') / L(j, j);
end
Z = Z0 * model.B;
end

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
%! % A new point: its learnt kernel against the training points is that of
%! % the full kernel when the factor is exact (linear kernel, full rank).
%! x = [0.3 -0.2 1.1];
%! Z = kelvara_transform (model, [X; x]);
%! Zx = kelvara_transform (model, x);
%! assert (Zx, Z(end, :), 1e-12);
%! xs = (x - model.center) ./ model.scale;
%! Xs = bsxfun (@rdivide, bsxfun (@minus, X, model.center), model.scale);
%! [~, Z0] = kelvara_transform (model, x);
%! assert (Z0 * model.factor.G', xs * Xs', 1e-10);

%!error <MODEL must be> kelvara_transform (struct ('B', 1), [1 2 3])
%!error <3 columns> kelvara_transform (model, [1 2])
%!error <not finite> kelvara_transform (model, [1 NaN 2])

%!error id=kelvara:badModel kelvara_transform (1, [1 2 3])
%!error id=kelvara:sizeMismatch kelvara_transform (model, [1 2 3 4])

%!demo
%! % Distances between the first two Iris points, before and after learning.
%! D = kelvara_data ('iris');
%! model = kelvara_fit (D.X, D.y);
%! [Z, Z0] = kelvara_transform (model, D.X([1 51], :));
%! fprintf ('setosa - versicolor: %.3f before, %.3f after\n', ...
%!          norm (Z0(1, :) - Z0(2, :)), norm (Z(1, :) - Z(2, :)));
