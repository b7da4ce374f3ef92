function [best, results] = kelvara_cv(X, y, varargin)
%KELVARA_CV  Choose gamma by cross-validated k-nearest-neighbour error.
%   BEST = kelvara_cv(X, Y) splits the labelled points into 5 stratified
%   folds (each class spread evenly, drawn with the toolbox's seeded
%   generator), learns a model by kelvara_fit on four folds for every gamma of
%   a grid, measures the 4-NN error (kelvara_knn) of the fifth fold in the
%   learnt space, and returns the gamma of the lowest mean error (the
%   smallest such gamma on a tie). A best gamma at either end of a grid of
%   three or more, with an error strictly below its neighbour's, warns
%   kelvara:gridEdge: the best value may lie beyond the grid, so widen it.
%   A gamma whose model breaks down numerically on a fold (kelvara_fit's
%   kelvara:breakdown) scores error Inf on that fold, is noted in RESULTS,
%   and the search goes on; when every gamma breaks down the call fails
%   with kelvara:breakdown.
%   [BEST, RESULTS] = kelvara_cv(...) also returns a struct with the fields
%     gammas      the grid
%     error       mean error of each gamma over the folds
%     foldError   folds-by-gammas errors
%     converged   folds-by-gammas, false where a run hit the iteration limit
%     projections folds-by-gammas, the projections each run made
%     failed      folds-by-gammas, true where the model broke down (error Inf)
%     failures    a cell column of what broke down: 'fold f, gamma g: ...'
%     euclidean   mean error of the starting metric (no learning)
%     folds       fold of each point (0 for an unlabelled point, which is
%                 only ever used for training)
%
%   Options (name/value; names, and text values, char rows or string
%   scalars, so that Name=Value works too):
%     'Gammas'  the grid (default 10.^(-4:2))
%     'Folds'   number of folds (default 5)
%     'K'       neighbours of the k-NN vote (default 4)
%     'Seed'    seed of the fold draw (default 1), any finite number
%     'Display' 'off' (default), 'final' (a line with the best gamma) or
%               'iter' (also a line per gamma as the search goes: its mean
%               error, runs converged and failed, time)
%   Any other option goes to kelvara_fit (for instance 'Kernel', 'MaxIters'
%   or 'Standardize'; not 'Pairs': the folds are drawn from the labels); the
%   fits run quietly. The kelvara:notConverged warning is not shown during
%   the search; RESULTS.converged tells. Y takes every kind of labels that
%   kelvara_fit takes. Refused, in kelvara_cv's name: what kelvara_fit
%   refuses; fewer labelled points than folds, or a training part with
%   fewer than two (kelvara:badLabels); more than ten classes and more than
%   half the labelled points (kelvara:tooManyClasses).
%
%   The folds, exactly: state = kelvara_seed(Seed); for each class, in the
%   order of the sorted distinct labels, its points' indices ascending are
%   shuffled by Fisher-Yates: for i = (number of members) down to 2, a
%   generator step (state <- 48271*state mod (2^31 - 1)), j = 1 + mod(state,
%   i), swap entries i and j. The shuffled members are dealt folds
%   1 + mod(next + (0, 1, 2, ...), Folds), next counting the points of the
%   classes before.
%
%   Example:
%     D = kelvara_data('iris');
%     [gamma, results] = kelvara_cv(D.X, D.y, 'Gammas', [0.1 1 10]);
%     model = kelvara_fit(D.X, D.y, 'Gamma', gamma);
%
%   See also kelvara_fit, kelvara_knn.

fname = 'kelvara_cv';
if nargin < 2
  error('kelvara:missingInput', '%s: X and Y are needed: kelvara_cv(X, Y, ...).', fname);
end
kelvara_check_data(fname, X, 'X');
X = double(X);
n = size(X, 1);
index = kelvara_labels(fname, y, n, 'Y');
defaults = struct('Gammas', 10 .^ (-4:2), 'Folds', 5, 'K', 4, 'Seed', 1, 'Display', 'off');
[opts, fitOptions] = kelvara_options(fname, defaults, varargin, true);
gammas = opts.Gammas;
if ~isnumeric(gammas) || isempty(gammas) || ~isreal(gammas) || ...
   any(~(double(gammas(:)) > 0)) || any(~isfinite(double(gammas(:))))
  error('kelvara:badOption', '%s: Gammas must be finite positive numbers.', fname);
end
gammas = double(gammas(:)');
nFolds = opts.Folds;
if ~isnumeric(nFolds) || ~isscalar(nFolds) || ~(nFolds >= 2)
  error('kelvara:badOption', '%s: Folds must be a whole number, 2 or more.', fname);
end
nFolds = kelvara_option_value(fname, 'Folds', nFolds, 'whole');
K = kelvara_option_value(fname, 'K', opts.K, 'whole');
seed = kelvara_option_value(fname, 'Seed', opts.Seed, 'number');
if ~ischar(opts.Display) || ~any(strcmp(opts.Display, {'off', 'final', 'iter'}))
  error('kelvara:badOption', '%s: Display must be ''off'', ''final'' or ''iter''.', fname);
end
names = fieldnames(fitOptions);
if any(strcmpi(names, 'Pairs'))
  error('kelvara:badOption', ['%s: Pairs is not an option here: the folds are drawn ' ...
        'from the labels Y.'], fname);
end
passed = cell(1, 2 * numel(names));
for k = 1:numel(names)
  passed{2 * k - 1} = names{k};
  passed{2 * k} = fitOptions.(names{k});
end
kelvara_check_classes(fname, index, 'Y');
m = sum(~isnan(index));
if m < nFolds
  error('kelvara:badLabels', '%s: %d labelled points are fewer than the %d folds.', ...
        fname, m, nFolds);
end
if m - ceil(m / nFolds) < 2
  error('kelvara:badLabels', ['%s: with %d folds of %d labelled points a training part ' ...
        'holds %d labelled point(s), and learning needs two: use fewer Folds or label ' ...
        'more points.'], fname, nFolds, m, m - ceil(m / nFolds));
end

folds = stratified_folds(index, nFolds, seed);
nGammas = numel(gammas);
foldError = zeros(nFolds, nGammas);
converged = true(nFolds, nGammas);
failed = false(nFolds, nGammas);
projections = zeros(nFolds, nGammas);
failures = cell(0, 1);
euclidean = zeros(nFolds, 1);
warningState = warning('off', 'kelvara:notConverged');
cleanup = onCleanup(@() warning(warningState));
for g = 1:nGammas
  started = tic;
  for f = 1:nFolds
    train = folds ~= f;
    test = folds == f;
    try
      model = kelvara_fit(X(train, :), index(train), passed{:}, 'Gamma', gammas(g));
    catch err
      if ~strcmp(err.identifier, 'kelvara:breakdown')
        rethrow_as(fname, err, sprintf(' (fold %d, gamma %g)', f, gammas(g)));
      end
      foldError(f, g) = Inf;
      failed(f, g) = true;
      converged(f, g) = false;
      failures{end + 1, 1} = sprintf('fold %d, gamma %g: %s', f, gammas(g), err.message);
      continue;
    end
    [Ztest, Z0test] = kelvara_transform(model, X(test, :));
    foldError(f, g) = kelvara_knn(model.Z, index(train), Ztest, index(test), 'K', K);
    converged(f, g) = model.info.converged;
    projections(f, g) = model.info.projections;
    if g == 1 || all(failed(f, 1:g - 1))
      % The training points through the same map as the test points, so
      % that rounding treats both alike (distance ties).
      [~, Z0train] = kelvara_transform(model, X(train, :));
      euclidean(f) = kelvara_knn(Z0train, index(train), Z0test, index(test), 'K', K);
    end
  end
  if strcmp(opts.Display, 'iter')
    fprintf('%s: gamma %-10g error %7.3f%%   converged %d of %d, failed %d, %.2f s\n', ...
            fname, gammas(g), 100 * mean(foldError(:, g)), nnz(converged(:, g)), nFolds, ...
            nnz(failed(:, g)), toc(started));
  end
end
meanError = mean(foldError, 1);
if all(isinf(meanError))
  error('kelvara:breakdown', ['%s: the model broke down for every gamma of the grid ' ...
        '(%s); try standardising (''Standardize'', true), smaller Gammas, or other ' ...
        'Bounds.'], fname, failures{1});
end
[~, at] = min(meanError);
best = gammas(at);
if ~strcmp(opts.Display, 'off')
  fprintf('%s: best gamma %g, error %.3f%% (starting metric %.3f%%)\n', fname, best, ...
          100 * meanError(at), 100 * mean(euclidean));
end
warn_at_edge(fname, gammas, meanError, at);
results = struct('gammas', gammas, 'error', meanError, 'foldError', foldError, ...
                 'converged', converged, 'projections', projections, ...
                 'euclidean', mean(euclidean), 'folds', folds, 'failed', failed);
results.failures = failures;
end

function folds = stratified_folds(index, nFolds, seed)
% Each class shuffled, then dealt out in turn, continuing from one class to
% the next so that the folds' sizes differ by one at most.
folds = zeros(numel(index), 1);
state = kelvara_seed(seed);
next = 0;
for c = 1:max([index(~isnan(index)); 0])
  members = find(index == c);
  count = numel(members);
  if count > 1
    [j, state] = kelvara_draw(state, (count:-1:2)', count - 1);
    for t = 1:count - 1
      i = count + 1 - t;
      members([i j(t)]) = members([j(t) i]);
    end
  end
  folds(members) = mod(next + (0:count - 1), nFolds) + 1;
  next = next + count;
end
end

function warn_at_edge(fname, gammas, meanError, at)
last = numel(gammas);
if last < 3
  return;
end
if (at == 1 && meanError(1) < meanError(2)) || (at == last && meanError(last) < meanError(last - 1))
  warning('kelvara:gridEdge', ['%s: the best gamma, %g, is at the %s end of the grid: ' ...
          'the best value may lie beyond it; widen Gammas.'], fname, gammas(at), ...
          edge_name(at == 1));
end
end

function name = edge_name(isLow)
if isLow
  name = 'low';
else
  name = 'high';
end
end

function rethrow_as(fname, err, where)
% kelvara_fit's refusal, in this function's name: the options it names are
% the caller's own, passed on.
message = err.message;
colon = strfind(message, ': ');
if ~strncmp(err.identifier, 'kelvara:', 8) || isempty(colon)
  rethrow(err);
end
error(err.identifier, '%s: %s%s', fname, message(colon(1) + 2:end), where);
end

%!function folds = folds_ref (y, nFolds, seed)
%! % The fold draw as the help states it, one step at a time.
%! s = mod (floor (abs (seed)), 2147483646);
%! state = 1 + mod (s * 69621 + 12345, 2147483646);
%! for k = 1:3
%!   state = mod (48271 * state, 2147483647);
%! end
%! folds = zeros (numel (y), 1);
%! next = 0;
%! for c = unique (y(~isnan (y)))'
%!   members = find (y == c);
%!   for i = numel (members):-1:2
%!     state = mod (48271 * state, 2147483647);
%!     j = 1 + mod (state, i);
%!     members([i j]) = members([j i]);
%!   end
%!   folds(members) = mod (next + (0:numel (members) - 1), nFolds) + 1;
%!   next = next + numel (members);
%! end
%!endfunction

%!shared X, y
%! t = (1:60)';
%! X = [mod(t, 3) + 0.3 * sin(7 * t), 5 * cos(3 * t), 0.2 * t];
%! y = mod (t, 3);

%!test
%! [best, results] = kelvara_cv (X, y, 'Gammas', [0.01 1], 'Folds', 3);
%! assert (any (best == [0.01 1]));
%! assert (size (results.foldError), [3 2]);
%! assert (results.error, mean (results.foldError, 1));
%! assert (best, results.gammas(find (results.error == min (results.error), 1)));
%! % Folds are stratified: each holds a third of every class.
%! for c = 0:2
%!   assert (accumarray (results.folds(y == c), 1)', [20 20 20] / 3 * 1, 1);
%! end
%! % Learning helps here: the noisy second feature is scaled down.
%! assert (min (results.error) <= results.euclidean);

%!test
%! % Seeded: the same folds and errors again; options reach kelvara_fit.
%! [b1, r1] = kelvara_cv (X, y, 'Gammas', 1, 'Folds', 2, 'Seed', 3, 'MaxIters', 50);
%! [b2, r2] = kelvara_cv (X, y, 'Gammas', 1, 'Folds', 2, 'Seed', 3, 'MaxIters', 50);
%! assert (isequal (r1, r2));
%! assert (~all (r1.converged(:)));
%! y2 = y;
%! y2(1:3) = NaN;
%! [~, r3] = kelvara_cv (X, y2, 'Gammas', 1, 'Folds', 2);
%! assert (r3.folds(1:3), [0; 0; 0]);

%!test
%! % A gamma whose model breaks down scores Inf on its folds, is noted, and
%! % the search goes on; a line per gamma on request.
%! text = evalc ('[best, r] = kelvara_cv (X, y, ''Gammas'', [0.1 1e10], ''Bounds'', [1e-10 1e10], ''Folds'', 3, ''Display'', ''iter'');');
%! assert (best, 0.1);
%! assert (r.failed, logical ([0 1; 0 1; 0 1]));
%! assert (r.error(2), Inf);
%! assert (numel (r.failures), 3);
%! assert (~isempty (strfind (r.failures{1}, 'broke down')));
%! assert (numel (strfind (text, 'kelvara_cv: gamma')), 2);
%! assert (numel (strfind (text, 'kelvara_cv: best gamma 0.1')), 1);
%! % Quiet by default.
%! assert (evalc ('kelvara_cv (X, y, ''Gammas'', 0.1, ''Folds'', 3);'), '');

%!warning id=kelvara:gridEdge kelvara_cv (X, y, 'Gammas', [1e-3 1e-2 1e-1], 'Folds', 3, 'Standardize', false, 'Count', 180);

%!test
%! % The folds as the help states them, for any seed and fold count.
%! y2 = y;
%! y2([4 9 30]) = NaN;
%! for seed = [1 5 2^35]
%!   for nFolds = [2 3 7]
%!     [~, r] = kelvara_cv (X, y2, 'Gammas', 1, 'Folds', nFolds, 'Seed', seed, 'MaxIters', 0);
%!     assert (r.folds, folds_ref (y2, nFolds, seed));
%!   end
%! end

%!test
%! % Seeds of any numeric type: int32 seeds 7 and 8 give different folds,
%! % those of 7 and 8; labels of any kind give the folds of their classes.
%! [~, r7] = kelvara_cv (X, y, 'Gammas', 1, 'Folds', 3, 'Seed', int32 (7));
%! [~, r8] = kelvara_cv (X, y, 'Gammas', 1, 'Folds', 3, 'Seed', int32 (8));
%! [~, d7] = kelvara_cv (X, y, 'Gammas', 1, 'Folds', 3, 'Seed', 7);
%! assert (~isequal (r7.folds, r8.folds));
%! assert (isequal (r7, d7));
%! names = {'a'; 'b'; 'c'};
%! [~, rc] = kelvara_cv (X, names(y + 1), 'Gammas', 1, 'Folds', 3, 'Seed', 7);
%! assert (isequal (rc, d7));

%!test
%! % Refusals: a row per call, its identifier; every message names
%! % kelvara_cv, also for what kelvara_fit refuses on its behalf.
%! y2 = nan (size (y));
%! y2([1 2]) = [0 1];
%! cases = {
%!   {X}, 'kelvara:missingInput'
%!   {X, y, 'Folds', 1}, 'kelvara:badOption'
%!   {X, y, 'Folds', int8(2), 'K', 0}, 'kelvara:badOption'
%!   {X, y, 'Seed', 'one'}, 'kelvara:badOption'
%!   {X, y, 'Display', 'loud'}, 'kelvara:badOption'
%!   {X, y, 'Pairs', [1 2 1]}, 'kelvara:badOption'
%!   {X, y, 'Kernel', 'cubic'}, 'kelvara:badOption'
%!   {X, y, 'Standardize', NaN}, 'kelvara:badOption'
%!   {X, y2, 'Folds', 2}, 'kelvara:badLabels'
%!   {X, nan(size(y))}, 'kelvara:badLabels'
%!   {zeros(size(X)), y}, 'kelvara:badData'
%!   {X, y, 'MaxIters', Inf, 'Thresh', 0}, 'kelvara:badOption'
%!   {X, (1:60)'}, 'kelvara:tooManyClasses'
%!   {X, y, 'Gammas', 1, 'Bounds', [1e-300 1e300], 'Folds', 2}, 'kelvara:breakdown'
%! };
%! for k = 1:rows (cases)
%!   id = '';
%!   try
%!     kelvara_cv (cases{k, 1}{:});
%!   catch err
%!     id = err.identifier;
%!     assert (strncmp (err.message, 'kelvara_cv: ', 12), err.message);
%!   end
%!   assert (id, cases{k, 2}, sprintf ('case %d', k));
%! end

%!error <Gammas must be> kelvara_cv (X, y, 'Gammas', [1 -1])
%!error <Folds must be> kelvara_cv (X, y, 'Folds', 1)
%!error <unknown option 'Rnak'> kelvara_cv (X, y, 'Rnak', 1)

%!error id=kelvara:badOption kelvara_cv (X, y, 'Gammas', [])
%!error id=kelvara:badLabels kelvara_cv (X, y(1:10))

%!demo
%! % Gamma for the Wine data, standardised.
%! D = kelvara_data ('wine');
%! [gamma, results] = kelvara_cv (D.X, D.y, 'Gammas', 10 .^ (-2:1));
%! disp ([results.gammas; 100 * results.error]);
%! fprintf ('chosen gamma: %g (Euclidean: %.1f%%)\n', gamma, 100 * results.euclidean);
