function [best, results] = kelvara_cv(X, y, varargin)
%KELVARA_CV  Choose gamma by cross-validated k-nearest-neighbour error.
%   BEST = kelvara_cv(X, Y) splits the labelled points into 5 stratified
%   folds (each class spread evenly, drawn with the toolbox's seeded
%   generator), learns a model by kelvara_fit on four folds for every gamma of
%   a grid, measures the 4-NN error (kelvara_knn) of the fifth fold in the
%   learnt space, and returns the gamma of the lowest mean error (the
%   smallest such gamma on a tie).
%   [BEST, RESULTS] = kelvara_cv(...) also returns a struct with the fields
%     gammas      the grid
%     error       mean error of each gamma over the folds
%     foldError   folds-by-gammas errors
%     converged   folds-by-gammas, false where a run hit the iteration limit
%     projections folds-by-gammas, the projections each run made
%     euclidean   mean error of the starting metric (no learning)
%     folds       fold of each point (0 for an unlabelled point, which is
%                 only ever used for training)
%
%   Options (name/value):
%     'Gammas'  the grid (default 10.^(-4:2))
%     'Folds'   number of folds (default 5)
%     'K'       neighbours of the k-NN vote (default 4)
%     'Seed'    seed of the fold draw (default 1)
%   Any other option goes to kelvara_fit (for instance 'Kernel', 'MaxIters'
%   or 'Standardize'). The kelvara:notConverged warning is not shown during
%   the search; RESULTS.converged tells.
%
%   Example:
%     D = kelvara_data('iris');
%     [gamma, results] = kelvara_cv(D.X, D.y, 'Gammas', [0.1 1 10]);
%     model = kelvara_fit(D.X, D.y, 'Gamma', gamma);
%
%   See also kelvara_fit, kelvara_knn.

fname = 'kelvara_cv';
kelvara_check_data(fname, X, 'X');
if ~(isnumeric(y) || islogical(y)) || ~isreal(y) || ~isvector(y) || numel(y) ~= size(X, 1)
  error('kelvara:badLabels', '%s: Y must be a numeric or logical vector of %d labels, one per row of X.', ...
        fname, size(X, 1));
end
y = double(y(:));
defaults = struct('Gammas', 10 .^ (-4:2), 'Folds', 5, 'K', 4, 'Seed', 1);
[opts, fitOptions] = kelvara_options(fname, defaults, varargin, true);
gammas = opts.Gammas;
if ~isnumeric(gammas) || isempty(gammas) || ~isreal(gammas) || any(~(gammas(:) > 0)) || ...
   any(~isfinite(gammas(:)))
  error('kelvara:badOption', '%s: Gammas must be finite positive numbers.', fname);
end
gammas = gammas(:)';
nFolds = opts.Folds;
if ~isnumeric(nFolds) || ~isscalar(nFolds) || ~(nFolds >= 2) || nFolds ~= floor(nFolds) || ...
   ~isfinite(nFolds)
  error('kelvara:badOption', '%s: Folds must be a whole number, 2 or more.', fname);
end
if ~isnumeric(opts.Seed) || ~isscalar(opts.Seed) || ~isfinite(opts.Seed)
  error('kelvara:badOption', '%s: Seed must be a finite number.', fname);
end
names = fieldnames(fitOptions);
passed = cell(1, 2 * numel(names));
for k = 1:numel(names)
  passed{2 * k - 1} = names{k};
  passed{2 * k} = fitOptions.(names{k});
end
if sum(~isnan(y)) < nFolds
  error('kelvara:badLabels', '%s: fewer labelled points than folds.', fname);
end

% Stratified folds: each class shuffled, then dealt out in turn, continuing
% from one class to the next so that the folds' sizes differ by one at most.
folds = zeros(numel(y), 1);
state = kelvara_seed(opts.Seed);
classes = unique(y(~isnan(y)));
next = 0;
for c = 1:numel(classes)
  members = find(y == classes(c));
  for i = numel(members):-1:2
    [j, state] = kelvara_draw(state, i);
    members([i j]) = members([j i]);
  end
  folds(members) = mod(next + (0:numel(members) - 1), nFolds) + 1;
  next = next + numel(members);
end

foldError = zeros(nFolds, numel(gammas));
converged = true(nFolds, numel(gammas));
projections = zeros(nFolds, numel(gammas));
euclidean = zeros(nFolds, 1);
warningState = warning('off', 'kelvara:notConverged');
cleanup = onCleanup(@() warning(warningState));
for f = 1:nFolds
  train = folds ~= f;
  test = folds == f;
  for g = 1:numel(gammas)
    model = kelvara_fit(X(train, :), y(train), passed{:}, 'Gamma', gammas(g));
    Ztrain = kelvara_transform(model, X(train, :));
    [Ztest, Z0test] = kelvara_transform(model, X(test, :));
    foldError(f, g) = kelvara_knn(Ztrain, y(train), Ztest, y(test), 'K', opts.K);
    converged(f, g) = model.info.converged;
    projections(f, g) = model.info.projections;
    if g == 1
      [~, Z0train] = kelvara_transform(model, X(train, :));
      euclidean(f) = kelvara_knn(Z0train, y(train), Z0test, y(test), 'K', opts.K);
    end
  end
end
meanError = mean(foldError, 1);
[~, at] = min(meanError);
best = gammas(at);
results = struct('gammas', gammas, 'error', meanError, 'foldError', foldError, ...
                 'converged', converged, 'projections', projections, 'euclidean', mean(euclidean), 'folds', folds);
end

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
