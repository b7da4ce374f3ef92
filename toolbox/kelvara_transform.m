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
%
%   The points are mapped in blocks of rows, so that the memory used beyond
%   Z (and Z0) stays within a few tens of MB whatever their number. A model
%   whose fields do not fit together is refused (kelvara:badModel); points
%   whose image holds Inf or NaN (a kernel overflowing far from the training
%   points) give the warning kelvara:nonFinite.
%
%   Example:
%     D = kelvara_data('iris');
%     model = kelvara_fit(D.X, D.y);
%     [Z, Z0] = kelvara_transform(model, D.X(1:5, :));
%     sum((Z(1, :) - Z(2, :)) .^ 2)     % learnt squared distance of points 1, 2
%
%   See also kelvara_fit, kelvara_factor, kelvara_metric, kelvara_knn.

fname = kelvara_caller('kelvara_transform');
kelvara_check_model(fname, model, {'factor', 'B', 'center', 'scale'});
[F, B, center, scale] = model_parts(fname, model);
kelvara_check_data(fname, Xnew, 'XNEW');
opts = kelvara_options(fname, struct('Display', 'off'), varargin);
kelvara_progress(fname, opts.Display);
d = numel(center);
if size(Xnew, 2) ~= d
  error('kelvara:sizeMismatch', '%s: XNEW must have %d columns (features), not %d.', ...
        fname, d, size(Xnew, 2));
end

m = size(Xnew, 1);
r = numel(F.pivots);
% The factor's triangle (pivot rows of G): each block's rows solve g*L' = k.
U = triu(F.G(F.pivots, :)');
P = bsxfun(@minus, F.points, F.center);
sqP = sum(P .^ 2, 2);
Z = zeros(m, r);
wantZ0 = nargout > 1;
if wantZ0
  Z0 = zeros(m, r);
end
step = max(1, floor(2 ^ 19 / max([r, d, 1])));
progress = kelvara_progress(fname, opts.Display, 'points', m, @(k) k);
for first = 1:step:m
  part = first:min(m, first + step - 1);
  A = double(Xnew(part, :));
  A = bsxfun(@rdivide, bsxfun(@minus, A, center), scale);
  A = bsxfun(@minus, A, F.center);
  K = kelvara_kernel(F, A, P, sum(A .^ 2, 2), sqP);
  if ~isnumeric(K) || ~isreal(K) || ~isequal(size(K), [numel(part) r])
    error('kelvara:badModel', ...
          '%s: the model''s kernel gives complex values or a block of the wrong size for these points.', ...
          fname);
  end
  G0 = solve_upper(double(K), U);
  Z(part, :) = G0 * B;
  if wantZ0
    Z0(part, :) = G0;
  end
  progress = kelvara_progress(progress, part(end));
end
kelvara_progress(progress, m, true);
if ~all(isfinite(Z(:)))
  bad = find(~all(isfinite(Z), 2));
  warning('kelvara:nonFinite', ...
          ['%s: %d of %d points map to values that are not finite (Inf or NaN), the first ' ...
           'row %d: the kernel overflows for them (standardise, or use points nearer the ' ...
           'training data).'], fname, numel(bad), m, bad(1));
end
end

function X = solve_upper(K, U)
% X*U = K with U upper triangular, by the host's triangular solver.
if isempty(U)
  X = zeros(size(K, 1), 0);
  return;
end
X = K / U;
end

function [F, B, center, scale] = model_parts(fname, model)
% The parts of the model the mapping uses, checked to fit together.
F = model.factor;
B = model.B;
center = model.center;
scale = model.scale;
needed = {'G', 'pivots', 'points', 'kernel', 'sigma', 'degree', 'offset'};
if ~isstruct(F) || ~isscalar(F) || ~all(isfield(F, needed))
  bad(fname, 'its factor is not a struct from kelvara_factor (with fields %s)', strjoin(needed, ', '));
end
if ~isnumeric(center) || ~isreal(center) || ~isvector(center) || ~all(isfinite(center))
  bad(fname, 'its center is not a finite real vector');
end
d = numel(center);
center = double(center(:)');
if ~isnumeric(scale) || ~isreal(scale) || numel(scale) ~= d || ~all(isfinite(scale)) || ~all(scale > 0)
  bad(fname, 'its scale is not a vector of %d finite positive numbers', d);
end
scale = double(scale(:)');
if ~isfield(F, 'center')
  F.center = zeros(1, d);
end
r = numel(F.pivots);
n = size(F.G, 1);
if ~isnumeric(F.G) || ~isreal(F.G) || ndims(F.G) ~= 2 || size(F.G, 2) ~= r || ...
   ~isnumeric(F.pivots) || any(F.pivots(:) ~= floor(F.pivots(:))) || any(F.pivots(:) < 1) || ...
   any(F.pivots(:) > n)
  bad(fname, 'its factor''s G and pivots do not fit together (G must be n-by-r for r pivots in 1..n)');
end
if ~isnumeric(F.points) || ~isreal(F.points) || ~isequal(size(F.points), [r d]) || ...
   ~isnumeric(F.center) || ~isreal(F.center) || numel(F.center) ~= d
  bad(fname, 'its factor''s points and centre do not fit %d pivots of %d features', r, d);
end
if ~isnumeric(B) || ~isreal(B) || ~isequal(size(B), [r r])
  bad(fname, 'its B is %s, not the %d-by-%d square of the factor''s rank', mat2str(size(B)), r, r);
end
L = F.G(F.pivots, :);
if ~all(isfinite(L(:))) || ~all(diag(L) > 0)
  bad(fname, 'its factor''s G(pivots, :) has no finite positive diagonal');
end
kernel = F.kernel;
if ischar(kernel)
  if ~any(strcmp(kernel, {'linear', 'rbf', 'poly'}))
    bad(fname, 'its kernel ''%s'' is not ''linear'', ''rbf'' or ''poly''', kernel);
  end
  if strcmp(kernel, 'rbf') && ~positive_scalar(F.sigma)
    bad(fname, 'its ''rbf'' kernel has no finite positive sigma');
  end
  if strcmp(kernel, 'poly') && ~(finite_scalar(F.degree) && finite_scalar(F.offset))
    bad(fname, 'its ''poly'' kernel has no finite degree and offset');
  end
elseif ~isa(kernel, 'function_handle')
  bad(fname, 'its kernel is neither a kernel name nor a function handle');
end
F.center = double(F.center(:)');
end

function tf = finite_scalar(v)
tf = isnumeric(v) && isscalar(v) && isreal(v) && isfinite(v);
end

function tf = positive_scalar(v)
tf = finite_scalar(v) && v > 0;
end

function bad(fname, varargin)
error('kelvara:badModel', '%s: MODEL is not a usable model from kelvara_fit: %s.', fname, ...
      sprintf(varargin{:}));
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
%!   badf('G', -model.factor.G),          'positive diagonal'};
%! for k = 1:rows (cases)
%!   try
%!     kelvara_transform (cases{k, 1}, X);
%!     error ('case %d accepted', k);
%!   catch err
%!     assert (err.identifier, 'kelvara:badModel', sprintf ('case %d: %s', k, err.message));
%!     assert (strncmp (err.message, 'kelvara_transform: ', 19), sprintf ('case %d', k));
%!     assert (! isempty (strfind (err.message, cases{k, 2})), sprintf ('case %d: %s', k, err.message));
%!   end
%! end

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
