function model = kelvara_fit(X, y, varargin)
%KELVARA_FIT  Learn a metric (a kernel) from data and class labels.
%   MODEL = kelvara_fit(X, Y) learns, from the n points in the rows of X and
%   their labels Y, a kernel under which points of the same class are close
%   and points of different classes far apart: information-theoretic metric
%   learning by kelvara_mex, on a low-rank factor of a starting kernel. The
%   steps: standardise the features, factor the starting kernel
%   (kelvara_factor), draw constraints from the labels
%   (kelvara_constraints), run the module. Map points, training or new, into
%   the learnt space with kelvara_transform: Euclidean distances there are
%   the learnt distances.
%     X  n-by-d real matrix, one row per point.
%     Y  n-by-1 numeric or logical labels; NaN marks an unlabelled point.
%
%   Options (name/value); defaults chosen by measurement, see below:
%     'Gamma'        slack trade-off of the module (default 'auto'): the
%                    larger, the closer the learnt distances come to the bounds
%     'Thresh'       convergence threshold (default 1e-3)
%     'MaxIters'     iteration limit, in projections (default from Count)
%     'Display'      'off' (default), 'final' or 'iter': the module's console
%                    text (see kelvara_mex)
%     'Standardize'  'auto' (default), true or false; true centres and scales
%                    every feature by the training points' mean and standard
%                    deviation before the kernel (a constant feature is only
%                    centred), as features in different units need.
%     'Kernel', 'Sigma', 'Degree', 'Offset', 'Rank', 'Tol'
%                    the starting kernel and its factor (see kelvara_factor;
%                    default the linear kernel, of full rank up to 100)
%     'Count', 'Seed', 'Percentiles', 'Bounds'
%                    the constraints (see kelvara_constraints; default
%                    max(20*k^2, 1000) pairs for k classes, bounds at the 5th
%                    and 95th percentiles, seed 1)
%
%   MODEL is a struct with the fields
%     factor       the starting kernel's factor (kelvara_factor's struct)
%     B            r-by-r lower-triangular matrix: the learnt kernel over the
%                  training points is (G*B)*(G*B)', G = factor.G
%     constraints  the constraint table used
%     bounds       the final working bounds, one per constraint
%     info         the module's account of the run (projections, sweeps,
%                  conv, stoppedBy, seconds) and a logical converged, false
%                  when the run stopped at the iteration limit
%     center, scale  the standardisation (0 and 1 without it)
%     options      every option, as given or defaulted
%   A run that reaches the iteration limit warns kelvara:notConverged; the
%   model is still usable.
%
%   Defaults decided from the data (k classes; MODEL.options shows the values
%   taken). make quality measures them on nine data sets against Euclidean,
%   standardised, LDA and within-class Mahalanobis k-NN (docs/quality.md):
%     option        default  becomes                 why
%     'Standardize' 'auto'   true when standardising  features in different
%                            lowers the leave-one-out units (Wine, breast
%                            4-NN error of the        cancer) need it, pixels
%                            starting metric (at      (Digits) lose by it
%                            most 1000 points)
%     'Gamma'       'auto'   0.01, 0.1, 1 or 10, by   no one gamma suits all:
%                            2-fold inner cross-      breast cancer takes 0.01
%                            validation on at most    most often, the noise
%                            400 points, a tie to     set 10 (4.0% against
%                            0.1                      4.3% at 0.1)
%     'Count'       []       max(20*k^2, 1000) pairs  few classes need more
%                                                     than 20*k^2 (two classes:
%                                                     33.0% at 400, 27.8% at
%                                                     1000)
%     'MaxIters'    []       max(1e6, 1e4*Count)      10,000 sweeps: gamma 1
%                                                     with 1000 pairs takes
%                                                     3,500 (Wine) to 4,900
%                                                     (Iris)
%     'Sigma'       []       kelvara_factor's         (the RBF kernel only)
%   Cost: the inner cross-validation is eight fits of at most 200 points
%   and 200 sweeps; larger gammas and 1000 pairs need more sweeps. A default
%   fit of Iris, Wine and Digits took 1.7, 4.1 and 7.1 s here, 0.4, 2.7 and
%   1.5 s with the chosen gamma given. Give 'Gamma' (and 'Standardize') to
%   skip the search; kelvara_cv searches a wider grid on all the points.
%
%   Example (the Iris data, as shipped with the toolbox):
%     D = kelvara_data('iris');
%     model = kelvara_fit(D.X, D.y);
%     Z = kelvara_transform(model, D.X);   % points in the learnt space
%     model.info.converged
%
%   See also kelvara_transform, kelvara_cv, kelvara_knn, kelvara_factor,
%   kelvara_constraints, kelvara_mex.

fname = 'kelvara_fit';
kelvara_check_data(fname, X, 'X');
X = double(X);
if ~(isnumeric(y) || islogical(y)) || ~isreal(y) || ~isvector(y) || numel(y) ~= size(X, 1)
  error('kelvara:badLabels', '%s: Y must be a numeric or logical vector of %d labels, one per row of X.', ...
        fname, size(X, 1));
end
defaults = struct('Gamma', 'auto', 'Thresh', 1e-3, 'MaxIters', [], 'Display', 'off', ...
                  'Standardize', 'auto', 'Kernel', 'linear', 'Sigma', [], 'Degree', 2, ...
                  'Offset', 1, 'Rank', [], 'Tol', [], 'Count', [], 'Seed', 1, ...
                  'Percentiles', [5 95], 'Bounds', []);
opts = kelvara_options(fname, defaults, varargin);
opts = kelvara_fit_defaults(fname, X, kelvara_labels(fname, y, size(X, 1), 'Y'), opts);
if ~isnumeric(opts.Gamma) || ~isscalar(opts.Gamma) || ~isreal(opts.Gamma) || ...
   ~(opts.Gamma > 0) || ~isfinite(opts.Gamma)
  error('kelvara:badOption', '%s: Gamma must be a finite positive number.', fname);
end
if ~isnumeric(opts.Thresh) || ~isscalar(opts.Thresh) || ~isreal(opts.Thresh) || isnan(opts.Thresh)
  error('kelvara:badOption', '%s: Thresh must be a number.', fname);
end
if ~isnumeric(opts.MaxIters) || ~isscalar(opts.MaxIters) || ~isreal(opts.MaxIters) || ...
   ~(opts.MaxIters >= 0)
  error('kelvara:badOption', '%s: MaxIters must be a number, 0 or more (Inf for no limit).', fname);
end
if ~ischar(opts.Display) || ~any(strcmp(opts.Display, {'off', 'final', 'iter'}))
  error('kelvara:badOption', '%s: Display must be ''off'', ''final'' or ''iter''.', fname);
end
standardize = opts.Standardize;
if ~(islogical(standardize) || isnumeric(standardize)) || ~isscalar(standardize)
  error('kelvara:badOption', '%s: Standardize must be true or false.', fname);
end

n = size(X, 1);
if standardize
  center = mean(X, 1);
  scale = std(X, 0, 1);
  scale(~(scale > 0)) = 1;
else
  center = zeros(1, size(X, 2));
  scale = ones(1, size(X, 2));
end
Xs = bsxfun(@rdivide, bsxfun(@minus, X, center), scale);

factor = kelvara_factor(Xs, 'Kernel', opts.Kernel, 'Sigma', opts.Sigma, 'Degree', opts.Degree, ...
                        'Offset', opts.Offset, 'Rank', opts.Rank, 'Tol', opts.Tol);
constraintArgs = {'Seed', opts.Seed, 'Percentiles', opts.Percentiles, 'Bounds', opts.Bounds};
if ~isempty(opts.Count)
  constraintArgs = [constraintArgs, {'Count', opts.Count}];
end
C = kelvara_constraints(y, factor.G, constraintArgs{:});

G = factor.G;
[~, bhat, B, info] = kelvara_mex(C, zeros(n, 0), G, opts.Thresh, opts.Gamma, opts.MaxIters, ...
                                 struct('Display', opts.Display));
info.converged = ~strcmp(info.stoppedBy, 'iterationLimit');
if ~info.converged
  warning('kelvara:notConverged', ...
          ['%s: the run stopped at the iteration limit (%d projections) with conv = %g, ' ...
           'above Thresh = %g; raise MaxIters or Thresh.'], ...
          fname, info.projections, info.conv, opts.Thresh);
end
model = struct('factor', factor, 'B', B, 'constraints', C, 'bounds', bhat, 'info', info, ...
               'center', center, 'scale', scale, 'options', opts);
end

%!function D = squareform_ref (P)
%! D = bsxfun (@plus, sum (P .^ 2, 2), sum (P .^ 2, 2)') - 2 * (P * P');
%!endfunction

%!shared X, y
%! % Two classes along the first axis; the second feature is noise ten times larger.
%! t = (1:40)';
%! X = [mod(t, 2) + 0.05 * sin(t), 10 * cos(3 * t)];
%! y = mod (t, 2);

%!test
%! model = kelvara_fit (X, y);
%! assert (fieldnames (model)(1:6), {'factor'; 'B'; 'constraints'; 'bounds'; 'info'; 'center'});
%! assert (model.info.converged);
%! assert (any (strcmp (model.info.stoppedBy, {'threshold', 'noChange'})));
%! assert (size (model.constraints), [1000 4]);
%! assert (size (model.bounds), [1000 1]);
%! r = columns (model.factor.G);
%! assert (size (model.B), [r r]);
%! assert (model.B, tril (model.B));
%! % The learnt metric draws the classes apart: same-class distances shrink
%! % against distances across the classes.
%! [Z, Z0] = kelvara_transform (model, X);
%! same = bsxfun (@eq, y, y');
%! ratio = @(P) mean (mean (squareform_ref (P)(same))) / mean (mean (squareform_ref (P)(~same)));
%! assert (ratio (Z) < 0.5 * ratio (Z0));

%!test
%! % The module's text only on request; the same model whatever is shown.
%! quiet = evalc ('m1 = kelvara_fit (X, y);');
%! assert (quiet, '');
%! loud = evalc ('m2 = kelvara_fit (X, y, ''Display'', ''final'');');
%! assert (~isempty (strfind (loud, 'itml converged')));
%! assert (isequal (m1.B, m2.B));

%!warning <iteration limit> kelvara_fit (X, y, 'MaxIters', 10, 'Thresh', 0);
%!test
%! warning ('off', 'kelvara:notConverged', 'local');
%! model = kelvara_fit (X, y, 'MaxIters', 10, 'Thresh', 0);
%! assert (~model.info.converged);
%! assert (model.info.stoppedBy, 'iterationLimit');

%!test
%! % Without standardisation, the starting kernel is that of X itself.
%! model = kelvara_fit (X, y, 'Standardize', false);
%! assert (model.center, [0 0]);
%! assert (model.factor.G * model.factor.G', X * X', 1e-9);

%!error <Gamma must be> kelvara_fit (X, y, 'Gamma', 0)
%!error <Display must be> kelvara_fit (X, y, 'Display', 'notify')
%!error <MaxIters must be> kelvara_fit (X, y, 'MaxIters', NaN)
%!error <labels, one per row> kelvara_fit (X, y(1:5))
%!error <unknown option 'Rnak'> kelvara_fit (X, y, 'Rnak', 2)
%!error id=kelvara:badOption kelvara_fit (X, y, 'Gamma', -1)
%!error id=kelvara:badLabels kelvara_fit (X, {1})
%!error id=kelvara:badData kelvara_fit ([X; NaN NaN], [y; 1])

%!demo
%! % Iris: 4-NN error of held-out points, Euclidean against learnt.
%! D = kelvara_data ('iris');
%! train = mod (1:150, 2) == 1;
%! model = kelvara_fit (D.X(train, :), D.y(train));
%! [Z, Xs] = kelvara_transform (model, D.X);
%! fprintf ('Euclidean: %.1f%%  learnt: %.1f%%\n', ...
%!          100 * kelvara_knn (Xs(train, :), D.y(train), Xs(~train, :), D.y(~train)), ...
%!          100 * kelvara_knn (Z(train, :), D.y(train), Z(~train, :), D.y(~train)));
