function model = kelvara_fit(X, y, varargin)
%KELVARA_FIT  Learn a metric (a kernel) from data and class labels.
%   MODEL = kelvara_fit(X, Y) learns, from the n points in the rows of X and
%   their labels Y, a kernel under which points of the same class are close
%   and points of different classes far apart: information-theoretic metric
%   learning by the module's projections, on a low-rank factor of a
%   starting kernel. The steps, all in the compiled core (kelvara_core, the
%   same bits in MATLAB, Octave and Python, on any BLAS and at any number of
%   threads): standardise the features, factor the starting kernel (as
%   kelvara_factor does), draw constraints from the labels (as
%   kelvara_constraints does), run the projections (as kelvara_mex does).
%   Map points, training or new, into
%   the learnt space with kelvara_transform: Euclidean distances there are
%   the learnt distances.
%     X  n-by-d real matrix, one row per point.
%     Y  n labels: numeric (compared in their own type), logical, a char
%        matrix (a row a label), a cell array of char rows, and in MATLAB
%        categorical or string; NaN, '', <undefined> or <missing> marks an
%        unlabelled point. [] with the option 'Pairs'.
%   MODEL = kelvara_fit(X, [], 'Pairs', P) learns from your own pairs instead.
%
%   Options (name/value); the defaults are decided from the data, see the
%   table below. Where a number is meant any real numeric scalar is taken
%   (int32 too, as a double); logical options take true, false, 1 or 0.
%   Names are matched without regard to case and may be char rows or string
%   scalars, as may text values, so that MATLAB's Name=Value syntax works:
%     'Gamma'        slack trade-off of the module (default 'auto'): the
%                    larger, the closer the learnt distances come to the
%                    bounds
%     'Thresh'       convergence threshold (default 1e-2: the relative
%                    change of the duals over a sweep; below it the model
%                    no longer changes its held-out errors, make quality)
%     'MaxIters'     iteration limit, in projections (default [], from
%                    Count). MaxIters Inf, or 2^31 - 1 and more (the
%                    module's largest limit), with Thresh 0 (or below) is
%                    refused: nothing could end such a run but Ctrl-C
%     'Display'      'off' (default), 'final' or 'iter': the module's console
%                    text (see kelvara_mex), and how far a long factor is
%     'Standardize'  'auto' (default), true or false; true centres and scales
%                    every feature by the training points' mean and standard
%                    deviation before the kernel (a feature constant to
%                    rounding is only centred), as features in different
%                    units need.
%     'Kernel', 'Sigma', 'Degree', 'Offset', 'Rank', 'Tol'
%                    the starting kernel and its factor (see kelvara_factor;
%                    default the linear kernel; the default rank keeps all
%                    but 1% of the kernel's trace, 100 to 400 columns;
%                    [] for Sigma, Rank or Tol: from the data). The poly
%                    kernel takes a whole Degree only. Kernel 'auto': linear
%                    or rbf (at Sigma, [] the median width), whichever the
%                    inner validation of Gamma below prefers (linear on a tie).
%     'Count', 'Seed', 'Percentiles', 'Bounds'
%                    the constraints (see kelvara_constraints, which says
%                    exactly how pairs are drawn; default [], that is
%                    max(20*k^2, 1000) pairs for k classes, bounds at the 5th
%                    and 95th percentiles, seed 1). Copies of one point
%                    (identical rows of X) are never paired.
%     'PairDraw'     how pairs are drawn: 'uniform' (default), as
%                    kelvara_constraints draws them; 'stratified', half of
%                    them same-class, every class its share by size and at
%                    least one; 'neighbours', points spread over the classes
%                    paired with their two nearest same-class points and two
%                    nearest of other classes (the rest as 'stratified').
%                    make quality keeps 'uniform' (docs/quality.md).
%     'Pairs'        [] (default) or your own constraints, one a row:
%                    [i j direction] or [i j direction bound]; i and j are
%                    rows of X (not copies of one point), direction 1 asks
%                    their learnt squared distance to be at most the bound
%                    (similar), -1 at least the bound (dissimilar). Without
%                    the bound column the bounds come from 'Bounds' or from
%                    the 'Percentiles' of these pairs' squared distances, as
%                    for drawn pairs. Count and Seed are not used; Y may be
%                    [] (or labels, kept in the model for prediction).
%     'Threads'      threads of the data-parallel stages (default 0: every
%                    core, as MATLAB uses the machine's cores); the model is
%                    the same, bit for bit, at any number.
%
%   MODEL is a kelvara_model (see its help) with the properties
%     factor       the starting kernel's factor (kelvara_factor's struct)
%     B            r-by-r lower-triangular matrix: the learnt kernel over the
%                  training points is Z*Z', Z = G*B, G = factor.G
%     Z            n-by-r learnt coordinates of the training points (the
%                  module's G*B; kelvara_transform gives them to rounding)
%     y            the labels as given (a column; [] without labels)
%     classIndex   class numbers 1..k of the points (NaN unlabelled), and
%     classes      the k distinct labels in their own type
%     constraints  the constraint table used
%     bounds       the final working bounds, one per constraint
%     info         the module's account of the run (projections, sweeps,
%                  conv, stoppedBy, seconds) and a logical converged, false
%                  when the run stopped at the iteration limit
%     center, scale  the standardisation (0 and 1 without it)
%     options      every option, as given or taken from the data
%     choice       what the defaults kept and why: learnt (false when no
%                  projection ran, info.stoppedBy 'notLearnt': the starting
%                  metric was kept, B the identity, or the within-class
%                  discriminant metric, which the reason names), kernel,
%                  and reason, one line
%   A run that reaches the iteration limit warns kelvara:notConverged; the
%   model is still usable. A run whose outputs hold Inf or NaN is no model:
%   it raises kelvara:breakdown, with what to try (standardise, a smaller
%   gamma, other bounds).
%
%   Refused before any work, each error naming kelvara_fit and your option:
%   a missing X or Y (kelvara:missingInput); bad options (kelvara:badOption);
%   a Count whose table would pass 2 GiB (kelvara:tooLarge); fewer than two
%   labelled points (kelvara:badLabels); more than ten classes and more
%   classes than half the labelled points (kelvara:tooManyClasses: most
%   likely measurements passed as labels); bad Pairs (kelvara:badPairs); a
%   starting kernel that is zero on X (kelvara:badData); squared distances
%   or bounds that overflow or underflow double (kelvara:badScale: rescale
%   X); labelled points that are all one point (kelvara:noValidPairs).
%   Errors of the functions called on your behalf are raised in
%   kelvara_fit's name.
%
%   Defaults decided from the data (k classes; MODEL.options shows the values
%   taken). make quality measures them on nine data sets against Euclidean,
%   standardised, LDA and within-class Mahalanobis k-NN (docs/quality.md):
%     option        default  becomes                 why
%     'Standardize' 'auto'   true when standardising  features in different
%                            lowers the leave-one-out units (Wine, breast
%                            4-NN error of the        cancer) need it, pixels
%                            starting metric (at most (Digits) lose by it; a
%                            1000 points) by more     margin, so that a near
%                            than its standard error; tie does not flip from
%                            within it, when the      one sample to the next
%                            points lie nearer their
%                            own class standardised
%     'Gamma'       'auto'   0.01, 0.1, 1 or 10, or   learning only where it
%                            no learning at all:      helps: where it does not
%                            three stratified 2-fold  beat the starting metric
%                            inner splits of at most  by more than half a
%                            400 points score each,   standard error, the
%                            and the within-class     model keeps the starting
%                            discriminant metric, by  metric (model.choice
%                            held-out 4-NN error;     says so, and why); the
%                            the best is kept unless  discriminant metric
%                            the starting metric is   (the k-1 directions of
%                            within half a standard   linear discriminant
%                            error of it (the         analysis, in the
%                            discriminant metric      factor's coordinates,
%                            must beat the next best  no projections) wins
%                            by one)                  where classes share a
%                                                     covariance
%     'Count'       []       max(20*k^2, 1000) pairs  few classes need more
%                                                     than 20*k^2 (two classes:
%                                                     33.0% at 400, 27.8% at
%                                                     1000)
%     'MaxIters'    []       max(1e6, 3e4*Count)      30,000 sweeps: with 1000
%                                                     pairs gamma 1 takes 270
%                                                     (Iris), gamma 10 1,700
%                                                     (raw Wine); at Thresh
%                                                     1e-3, 4,900 and 17,000
%     'Sigma'       []       kelvara_factor's         (the RBF kernel only)
%   Cost: the inner validation is at most 36 fits (60 with Kernel 'auto')
%   of at most 200 points and 100 sweeps, run side by side on the Threads;
%   a candidate the first split shows far behind the best (by more than
%   three standard errors) is not fitted on the other two. Larger gammas
%   and 1000 pairs need more sweeps. Give 'Gamma' (and 'Standardize') to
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
if nargin < 2
  error('kelvara:missingInput', ['%s: X and Y are needed: kelvara_fit(X, Y, ...), Y the ' ...
        'labels (or [] with the option ''Pairs'').'], fname);
end
kelvara_check_data(fname, X, 'X');
X = double(X);
n = size(X, 1);
defaults = struct('Gamma', 'auto', 'Thresh', 1e-2, 'MaxIters', [], 'Display', 'off', ...
                  'Standardize', 'auto', 'Kernel', 'linear', 'Sigma', [], 'Degree', 2, ...
                  'Offset', 1, 'Rank', [], 'Tol', [], 'Count', [], 'Seed', 1, ...
                  'PairDraw', 'uniform', 'Percentiles', [5 95], 'Bounds', [], 'Threads', 0);
defaults.Pairs = [];
opts = kelvara_options(fname, defaults, varargin);
opts = check_options(fname, opts);
k = 0;
classArgument = [];
if isempty(opts.Pairs)
  [classIndex, classes] = kelvara_labels(fname, y, n, 'Y');
  k = kelvara_check_classes(fname, classIndex, 'Y');
  classArgument = classIndex;
else
  check_pairs(fname, opts.Pairs);
  if isempty(y)
    classIndex = nan(n, 1);
    classes = zeros(0, 1);
  else
    [classIndex, classes] = kelvara_labels(fname, y, n, 'Y');
    k = numel(classes);
    classArgument = classIndex;
  end
end
if isvector(y) && ~ischar(y)
  y = y(:);
end
if isempty(opts.Pairs) && isempty(opts.Count) && k < 2
  % One class: its 20 similar pairs, as the formula gives.
  opts.Count = kelvara_option_value(fname, sprintf('Count (by default 20*k^2, k = %d classes)', k), ...
                                    20 * k ^ 2, 'count');
end

fit = kelvara_core('fit', X, classArgument, core_options(opts), 'fit');
opts = decided_options(opts, fit.options, k);
if ~isempty(fit.droppedTrace)
  warning('kelvara:droppedTrace', '%s: %s', fname, fit.droppedTrace);
end
info = fit.info;
info.converged = logical(info.converged);
if ~info.converged
  warning('kelvara:notConverged', ...
          ['%s: the run stopped at the iteration limit (%d projections) with conv = %g, ' ...
           'above Thresh = %g; raise MaxIters or Thresh.'], ...
          fname, info.projections, info.conv, opts.Thresh);
end
% Fields one by one: struct() would spread a cell of labels over an array.
fields = struct('factor', factor_struct(fit.factor, opts), 'B', fit.B, 'Z', fit.Z);
fields.y = y;
fields.classIndex = classIndex;
fields.classes = classes;
fields.constraints = fit.constraints;
fields.bounds = fit.bounds;
fields.info = info;
fields.center = fit.center;
fields.scale = fit.scale;
fields.options = opts;
fields.choice = struct('learnt', logical(fit.options.Learn), 'kernel', opts.Kernel, ...
                       'reason', fit.options.Reason);
model = kelvara_model(fields);
end

function core = core_options(opts)
% The options as the core reads them: numbers as doubles, 'auto' and [] left
% to the data, Standardize as 0 or 1.
core = opts;
if ~is_auto(opts.Standardize)
  core.Standardize = double(opts.Standardize);
end
core.Pairs = double(opts.Pairs);
end

function opts = decided_options(opts, decided, k)
% What the core decided, into the options as the model keeps them.
if is_auto(opts.Gamma)
  opts.Gamma = decided.Gamma;
end
if is_auto(opts.Kernel)
  opts.Kernel = decided.Kernel;
end
opts.Standardize = logical(decided.Standardize);
if isempty(opts.MaxIters)
  opts.MaxIters = decided.MaxIters;
end
if isempty(opts.Count) && k >= 2
  opts.Count = decided.Count;
end
end

function F = factor_struct(core, opts)
% kelvara_factor's struct: the core's factor, and the kernel as given.
F = struct('G', core.G, 'pivots', core.pivots, 'residual', core.residual, ...
           'trace', core.trace, 'points', core.points, 'center', core.center, ...
           'kernel', opts.Kernel, 'sigma', core.sigma, 'degree', opts.Degree, ...
           'offset', opts.Offset);
end

function opts = check_options(fname, opts)
% Every option the caller can give, checked in this function's name before
% any work; numbers of any numeric type become doubles.
if ~is_auto(opts.Gamma)
  opts.Gamma = kelvara_option_value(fname, 'Gamma', opts.Gamma, 'positive');
end
opts.Thresh = kelvara_option_value(fname, 'Thresh', opts.Thresh, 'notNaN');
if ~isempty(opts.MaxIters)
  opts.MaxIters = kelvara_option_value(fname, 'MaxIters', opts.MaxIters, 'limit');
end
check_endless(fname, opts);
if ~ischar(opts.Display) || ~any(strcmp(opts.Display, {'off', 'final', 'iter'}))
  error('kelvara:badOption', '%s: Display must be ''off'', ''final'' or ''iter''.', fname);
end
if ~is_auto(opts.Standardize)
  opts.Standardize = kelvara_option_value(fname, 'Standardize', opts.Standardize, 'logical');
end
kernel = opts.Kernel;
if ischar(kernel)
  if ~any(strcmpi(kernel, {'linear', 'rbf', 'poly', 'auto'}))
    error('kelvara:badOption', ...
          ['%s: Kernel must be ''linear'', ''rbf'', ''poly'', ''auto'' or a function handle, ' ...
           'not ''%s''.'], fname, kernel);
  end
  opts.Kernel = lower(kernel);
elseif ~isa(kernel, 'function_handle')
  error('kelvara:badOption', ...
        '%s: Kernel must be ''linear'', ''rbf'', ''poly'', ''auto'' or a function handle.', fname);
end
if ~isempty(opts.Sigma)
  opts.Sigma = kelvara_option_value(fname, 'Sigma', opts.Sigma, 'positive');
end
opts.Degree = kelvara_option_value(fname, 'Degree', opts.Degree, 'positive');
opts.Offset = kelvara_option_value(fname, 'Offset', opts.Offset, 'number');
if ~isempty(opts.Rank)
  opts.Rank = kelvara_option_value(fname, 'Rank', opts.Rank, 'whole');
end
if ~isempty(opts.Tol)
  opts.Tol = kelvara_option_value(fname, 'Tol', opts.Tol, 'nonnegative');
end
opts.Threads = kelvara_option_value(fname, 'Threads', opts.Threads, 'threads');
if ~ischar(opts.PairDraw) || ~any(strcmpi(opts.PairDraw, {'uniform', 'stratified', 'neighbours'}))
  error('kelvara:badOption', ...
        '%s: PairDraw must be ''uniform'', ''stratified'' or ''neighbours''.', fname);
end
opts.PairDraw = lower(opts.PairDraw);
opts = kelvara_check_pair_options(fname, opts);
end

function check_endless(fname, opts)
% The module counts projections up to 2^31 - 1: a limit at or beyond it is no
% limit at all.
if ~isempty(opts.MaxIters) && opts.MaxIters >= 2147483647 && ~(opts.Thresh > 0)
  error('kelvara:badOption', ['%s: MaxIters %g with Thresh %g asks for a run that may ' ...
        'never end: with Thresh 0 or less the change of the duals never falls below it, ' ...
        'so only a limit stops the run, and one of 2^31 - 1 projections or more is none; ' ...
        'give a smaller MaxIters or a positive Thresh.'], fname, opts.MaxIters, opts.Thresh);
end
end

function yes = is_auto(value)
yes = ischar(value) && strcmpi(value, 'auto');
end

function check_pairs(fname, P)
% The caller's own pairs as a matrix of rows; the core checks their values.
if ~isnumeric(P) || ~isreal(P) || issparse(P) || ndims(P) ~= 2 || ...
   ~any(size(P, 2) == [3 4]) || isempty(P)
  error('kelvara:badPairs', ['%s: Pairs must be a c-by-3 matrix [i j direction] or ' ...
        'c-by-4 [i j direction bound], one row a pair.'], fname);
end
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
%! % Gamma given: the defaults would keep the starting metric here, where
%! % standardised features already part the classes.
%! model = kelvara_fit (X, y, 'Gamma', 1);
%! assert (class (model), 'kelvara_model');
%! assert (all (ismember ({'factor', 'B', 'Z', 'y', 'classIndex', 'classes', 'constraints', ...
%!                        'bounds', 'info', 'center', 'scale', 'options', 'choice'}, ...
%!                       properties (model))));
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
%! quiet = evalc ('m1 = kelvara_fit (X, y, ''Gamma'', 1);');
%! assert (quiet, '');
%! loud = evalc ('m2 = kelvara_fit (X, y, ''Gamma'', 1, ''Display'', ''final'');');
%! assert (~isempty (strfind (loud, 'itml converged')));
%! assert (isequal (m1.B, m2.B));

%!warning <iteration limit> kelvara_fit (X, y, 'Gamma', 1, 'MaxIters', 10, 'Thresh', 0);
%!test
%! warning ('off', 'kelvara:notConverged', 'local');
%! model = kelvara_fit (X, y, 'Gamma', 1, 'MaxIters', 10, 'Thresh', 0);
%! assert (~model.info.converged);
%! assert (model.info.stoppedBy, 'iterationLimit');

%!test
%! % Without standardisation, the starting kernel is that of X itself, about its mean.
%! model = kelvara_fit (X, y, 'Standardize', false);
%! assert (model.center, [0 0]);
%! Xc = X - mean (X);
%! assert (model.factor.G * model.factor.G', Xc * Xc', 1e-9);

%!test
%! % The model keeps the module's G*B as Z (kelvara_transform agrees), the
%! % labels as given, and their classes.
%! model = kelvara_fit (X, y);
%! assert (model.Z, model.factor.G * model.B, 1e-12 * max (abs (model.Z(:))));
%! assert (kelvara_transform (model, X), model.Z, 1e-12 * max (abs (model.Z(:))));
%! assert (model.y, y);
%! assert (model.classes, [0; 1]);
%! assert (model.classIndex, y + 1);
%! % A few lines on display, whatever n.
%! text = evalc ('disp (model)');
%! assert (numel (strfind (text, "\n")) <= 8);
%! assert (~isempty (strfind (text, '40 points')));

%!test
%! % Labels of any kind give the same classes, so the same table and model.
%! names = {'no'; 'yes'};
%! ref = kelvara_fit (X, y);
%! for labels = {logical(y), int8(y) - 5, names(y + 1), char(names(y + 1))}
%!   m = kelvara_fit (X, labels{1});
%!   assert (isequal (m.constraints, ref.constraints) && isequal (m.B, ref.B));
%! end
%! assert (kelvara_fit (X, names(y + 1)).classes, names);
%! % Numbers of any numeric type where a number is meant.
%! assert (isequal (kelvara_fit (X, y, 'Gamma', int32 (1), 'Count', uint16 (30)).B, ...
%!                  kelvara_fit (X, y, 'Gamma', 1, 'Count', 30).B));

%!test
%! % The user's own pairs: [i j direction] takes bounds from the percentiles
%! % as drawn pairs do, [i j direction bound] its own; y may be [].
%! ref = kelvara_fit (X, y, 'Gamma', 1, 'Standardize', false);
%! m3 = kelvara_fit (X, [], 'Pairs', ref.constraints(:, 1:3), 'Gamma', 1, 'Standardize', false);
%! m4 = kelvara_fit (X, [], 'Pairs', ref.constraints, 'Gamma', 1, 'Standardize', false);
%! assert (isequal (m3.B, ref.B) && isequal (m4.B, ref.B) && isequal (m3.constraints, ref.constraints));
%! assert (m3.y, []);
%! assert (all (isnan (m3.classIndex)));
%! own = kelvara_fit (X, y, 'Pairs', [1 3 1 0.5; 1 2 -1 9], 'Gamma', 1);
%! assert (own.constraints, [1 3 1 0.5; 1 2 -1 9]);
%! assert (own.y, y);

%!test
%! % Options left to the data: 'auto' and [] are taken, and the model holds
%! % the values used.
%! model = kelvara_fit (X, y, 'Gamma', 'auto', 'Standardize', 'auto', 'Count', [], ...
%!                     'MaxIters', [], 'Sigma', [], 'Rank', [], 'Tol', []);
%! o = model.options;
%! assert (isnumeric (o.Gamma) && o.Gamma > 0);
%! assert (islogical (o.Standardize));
%! assert (o.Count, 1000);
%! assert (isnumeric (o.MaxIters) && o.MaxIters > 0);

%!test
%! % Kernel 'auto' is linear or rbf, as the inner validation prefers; the
%! % model says which, whether it learnt, and why.
%! m = kelvara_fit (X, y, 'Kernel', 'auto');
%! assert (any (strcmp (m.options.Kernel, {'linear', 'rbf'})));
%! assert (strcmp (m.factor.kernel, m.options.Kernel) && strcmp (m.choice.kernel, m.options.Kernel));
%! assert (islogical (m.choice.learnt) && ischar (m.choice.reason) && ~isempty (m.choice.reason));
%! % Where learning does not beat the starting metric (Digits) the model
%! % keeps it: B the identity, Z the factor, no projection run.
%! D = kelvara_data ('digits');
%! kept = kelvara_fit (D.X, D.y);
%! assert (~kept.choice.learnt && ~isempty (strfind (kept.choice.reason, 'kept the starting metric')));
%! assert (isequal (kept.B, eye (columns (kept.B))) && isequal (kept.Z, kept.factor.G));
%! assert (kept.info.stoppedBy, 'notLearnt');
%! assert (kept.info.projections, 0);
%! assert (kept.info.converged);

%!test
%! % Every pair draw fills the table with pairs of distinct labelled points;
%! % 'stratified' and 'neighbours' give same-class pairs to every class.
%! t = (1:60)';
%! Xp = [t, mod(t, 7)];
%! yp = [ones(6, 1); 2 * ones(9, 1); 3 * ones(45, 1)];
%! for draw = {'uniform', 'stratified', 'neighbours'}
%!   m = kelvara_fit (Xp, yp, 'PairDraw', draw{1}, 'Gamma', 1, 'Count', 200);
%!   P = m.constraints;
%!   assert (m.options.PairDraw, draw{1});
%!   assert (size (P), [200 4]);
%!   assert (all (P(:, 1) ~= P(:, 2)));
%!   assert (P(:, 3), 2 * (yp(P(:, 1)) == yp(P(:, 2))) - 1);
%!   if ~strcmp (draw{1}, 'uniform')
%!     assert (unique (yp(P(P(:, 3) == 1, 1)))', [1 2 3]);
%!   end
%! end
%! % 'uniform' is kelvara_constraints's table for the seed.
%! m = kelvara_fit (Xp, yp, 'Gamma', 1, 'Count', 200);
%! C = kelvara_constraints (yp, m.factor.G, 'Count', 200);
%! assert (isequal (m.constraints(:, 1:3), C(:, 1:3)));

%!test
%! % Copies of one point (identical rows of X) are never paired, whatever
%! % their rows of G; a table of copies only is refused.
%! Xd = [X; X(1:10, :)];
%! yd = [y; y(1:10)];
%! for kernel = {'linear', 'rbf'}
%!   model = kelvara_fit (Xd, yd, 'Count', 500, 'Kernel', kernel{1});
%!   P = model.constraints;
%!   assert (all (any (Xd(P(:, 1), :) ~= Xd(P(:, 2), :), 2)));
%! end

%!test
%! % Refusals, before any work: a row per call, its identifier; every
%! % message names kelvara_fit, never a function the user did not call.
%! n = rows (X);
%! cases = {
%!   {X}, 'kelvara:missingInput'
%!   {X, y, 'Gamma', 'big'}, 'kelvara:badOption'
%!   {X, y, 'Gamma', int32(0)}, 'kelvara:badOption'
%!   {X, y, 'Gamma', true}, 'kelvara:badOption'
%!   {X, y, 'Standardize', NaN}, 'kelvara:badOption'
%!   {X, y, 'Standardize', 2}, 'kelvara:badOption'
%!   {X, y, 'MaxIters', Inf, 'Thresh', 0}, 'kelvara:badOption'
%!   {X, y, 'MaxIters', 1e300, 'Thresh', -1}, 'kelvara:badOption'
%!   {X, y, 'MaxIters', 1.5}, 'kelvara:badOption'
%!   {X, y, 'Rank', 0}, 'kelvara:badOption'
%!   {X, y, 'Tol', -1}, 'kelvara:badOption'
%!   {X, y, 'Sigma', 'wide'}, 'kelvara:badOption'
%!   {X, y, 'Kernel', 'cubic'}, 'kelvara:badOption'
%!   {X, y, 'PairDraw', 'nearest'}, 'kelvara:badOption'
%!   {X, y, 'Kernel', 'poly', 'Degree', 0.5, 'Offset', -100}, 'kelvara:badKernel'
%!   {X, y, 'Seed', NaN}, 'kelvara:badOption'
%!   {X, y, 'Count', 1e9}, 'kelvara:tooLarge'
%!   {X, y, 'Bounds', [0 1]}, 'kelvara:badOption'
%!   {X, X(:, 1) + 0.001 * (1:n)'}, 'kelvara:tooManyClasses'
%!   {X, nan(n, 1)}, 'kelvara:badLabels'
%!   {X, [1; nan(n - 1, 1)]}, 'kelvara:badLabels'
%!   {X, y(1:5)}, 'kelvara:badLabels'
%!   {zeros(n, 2), y}, 'kelvara:badData'
%!   {X * 1e-170, y, 'Standardize', false}, 'kelvara:badScale'
%!   {X * 1e300, y, 'Standardize', false}, 'kelvara:badScale'
%!   {[X; 1e300 0], [y; 1], 'Standardize', false}, 'kelvara:badScale'
%!   {ones(10, 2), [1; 1; 1; 1; 1; 2; 2; 2; 2; 2]}, 'kelvara:badData'
%!   {X, [], 'Pairs', [1 1 1]}, 'kelvara:badPairs'
%!   {X, [], 'Pairs', [1 2 0]}, 'kelvara:badPairs'
%!   {X, [], 'Pairs', [1 n+1 1]}, 'kelvara:badPairs'
%!   {X, [], 'Pairs', [1 2 1 -3]}, 'kelvara:badPairs'
%!   {X, [], 'Pairs', [1 2]}, 'kelvara:badPairs'
%!   {X, []}, 'kelvara:badLabels'
%! };
%! for k = 1:rows (cases)
%!   id = '';
%!   try
%!     kelvara_fit (cases{k, 1}{:});
%!   catch err
%!     id = err.identifier;
%!     assert (strncmp (err.message, 'kelvara_fit: ', 13), err.message);
%!     assert (isempty (regexp (err.message, 'kelvara_(constraints|factor)', 'once')), err.message);
%!   end
%!   assert (id, cases{k, 2}, sprintf ('case %d', k));
%! end

%!test
%! % Numbers beyond double's range: the run breaks down, and the model is
%! % refused as kelvara:breakdown, not returned as converged (nor only warned).
%! lastwarn ('');
%! for call = {{'Gamma', 1, 'Bounds', [1e-300 1e300]}, {'Gamma', 1e10, 'Bounds', [1e-10 1e10]}}
%!   try
%!     kelvara_fit (X, y, call{1}{:});
%!     error ('no breakdown');
%!   catch err
%!     assert (err.identifier, 'kelvara:breakdown');
%!     assert (~isempty (strfind (err.message, 'smaller Gamma')));
%!   end
%! end
%! [~, id] = lastwarn ();
%! assert (~strcmp (id, 'kelvara:nonFinite'));

%!test
%! % The units of X do not decide the model: G reaches the module about a
%! % power of two, so X times a power of two gives B's very bits, and other
%! % scales B to rounding, far beyond where the duals' squares leave double.
%! args = {'Gamma', 1, 'Standardize', false, 'Count', 200};
%! ref = kelvara_fit (X, y, args{:});
%! for e = [-498 -200 200 498]
%!   m = kelvara_fit (pow2 (X, e), y, args{:});
%!   assert (isequal (m.B, ref.B) && isequal (m.info.projections, ref.info.projections), ...
%!           sprintf ('2^%d', e));
%!   assert (isequal (m.bounds, pow2 (ref.bounds, 2 * e)));
%! end
%! for s = [1e-150 1e150]
%!   m = kelvara_fit (X * s, y, args{:});
%!   assert (m.info.converged);
%!   assert (m.B, ref.B, 1e-6 * max (abs (ref.B(:))));
%! end

%!test
%! % Standardising a feature whose variance underflows or overflows: the
%! % features of X scaled by powers of two standardise to the same points, so
%! % the same model; values that large with the auto choice are standardised.
%! args = {'Gamma', 1, 'Standardize', true, 'Count', 200};
%! ref = kelvara_fit (X, y, args{:});
%! for e = [-1000 900]
%!   Xe = X;
%!   Xe(:, 1) = pow2 (Xe(:, 1), e);
%!   m = kelvara_fit (Xe, y, args{:});
%!   assert (isequal (m.B, ref.B), sprintf ('2^%d', e));
%!   assert (m.scale(1), pow2 (ref.scale(1), e));
%! end
%! m = kelvara_fit (X * 1e300, y, 'Gamma', 1, 'Count', 200);
%! assert (m.options.Standardize && all (isfinite (m.scale)));

%!test
%! % The same model, bit for bit, on one thread, on four and on every core,
%! % the search for the defaults included.
%! D = kelvara_data ('wine');
%! bits = @(m) num2hex ([m.B(:); m.Z(:); m.bounds; m.constraints(:); m.factor.G(:); ...
%!                       m.options.Gamma; m.options.Standardize; m.info.projections]);
%! ref = bits (kelvara_fit (D.X, D.y, 'Kernel', 'rbf', 'Threads', 1));
%! for threads = [4 0]
%!   assert (isequal (bits (kelvara_fit (D.X, D.y, 'Kernel', 'rbf', 'Threads', threads)), ref), ...
%!           sprintf ('%d threads', threads));
%! end

%!test
%! % A function handle sees the points as the named kernels do, standardised
%! % when asked; its Gamma 'auto' is searched as theirs is.
%! poly = @(A, B) (A * B' + 1) .^ 2;
%! args = {'Gamma', 1, 'Standardize', true, 'Count', 200, 'Rank', 10};
%! named = kelvara_fit (X, y, args{:}, 'Kernel', 'poly');
%! own = kelvara_fit (X, y, args{:}, 'Kernel', poly);
%! assert (own.factor.pivots, named.factor.pivots);
%! assert (own.factor.G, named.factor.G, 1e-10 * max (abs (named.factor.G(:))));
%! assert (own.factor.points, named.factor.points);
%! auto = kelvara_fit (X, y, 'Kernel', poly, 'Rank', 10);
%! assert (any (auto.options.Gamma == [0.01 0.1 1 10]) && islogical (auto.options.Standardize));

%!error <Threads must be a whole number of threads> kelvara_fit (X, y, 'Threads', 1.5)
%!warning <kelvara_fit: the factor of rank 400 leaves> kelvara_fit (kelvara_data ('digits').X(1:600, :), kelvara_data ('digits').y(1:600), 'Kernel', 'rbf', 'Sigma', 12, 'Gamma', 1, 'Count', 50);
%!test
%! % Past 100 columns the default rank goes on while more than 1% of the
%! % trace is left (the factor of rank 100 left 5% here).
%! D = kelvara_data ('digits');
%! m = kelvara_fit (D.X(1:300, :), D.y(1:300), 'Kernel', 'rbf', 'Gamma', 1);
%! assert (columns (m.B) > 100 && m.factor.residual <= 0.01 * m.factor.trace);
%!error <Gamma must be> kelvara_fit (X, y, 'Gamma', 0)
%!error <Display must be> kelvara_fit (X, y, 'Display', 'notify')
%!error <MaxIters must be> kelvara_fit (X, y, 'MaxIters', NaN)
%!error <one label per point> kelvara_fit (X, y(1:5))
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
