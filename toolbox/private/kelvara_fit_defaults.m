function opts = kelvara_fit_defaults(fname, X, index, opts)
%KELVARA_FIT_DEFAULTS  The values of kelvara_fit's options left to the data.
%   OPTS = kelvara_fit_defaults(FNAME, X, INDEX, OPTS) turns every option that
%   kelvara_fit's caller left at 'auto' (or empty, where empty means "from the
%   data") into the value for these points X and class indices INDEX (from
%   kelvara_labels), after the options were checked and before any work.
%   The rules and the figures behind them are in kelvara_fit's help and in
%   docs/quality.md (make quality):
%     Standardize 'auto'  standardise when that lowers the leave-one-out 4-NN
%                         error of the starting (Euclidean) metric
%     Count []            max(20*k^2, 1000) pairs for k classes
%     MaxIters []         30,000 sweeps over the constraints, drawn or the
%                         caller's Pairs (at least 1e6)
%     Gamma 'auto'        a 2-fold inner cross-validation over 0.01, 0.1, 1
%                         and 10 on at most 400 labelled points
%   FNAME names the function the user called; nothing here raises an error a
%   user can cause, the options having been checked already.
%   kelvara_fit calls it for a function handle Kernel with Gamma 'auto' only:
%   the core makes the same choices for the named kernels
%   (pipeline/auto_choices.h), but its search maps the held-out points,
%   which it does for those kernels alone. The inner fits here go through
%   kelvara_fit, and so through the core, with Gamma given.
index = index(:);
labelled = find(~isnan(index));
k = numel(unique(index(labelled)));
if is_auto(opts.Standardize)
  opts.Standardize = standardizing_helps(fname, X(labelled, :), index(labelled));
end
if isempty(opts.Count) && k >= 2
  opts.Count = max(20 * k ^ 2, 1000);
end
if isempty(opts.MaxIters)
  count = opts.Count;
  if ~isempty(opts.Pairs)
    count = size(opts.Pairs, 1);
  elseif isempty(count)
    count = 0;
  end
  % Large gammas with many pairs converge slowly: with 1000 pairs, Iris at
  % gamma 1 takes 4,900 sweeps, breast cancer at gamma 10 13,500, raw Wine
  % at gamma 10 17,000.
  opts.MaxIters = max(1e6, 3e4 * count);
end
if is_auto(opts.Gamma)
  opts.Gamma = inner_gamma(fname, X(labelled, :), index(labelled), opts);
end
end

function yes = is_auto(value)
yes = ischar(value) && strcmpi(value, 'auto');
end

function yes = standardizing_helps(fname, X, index)
% Features in one unit (pixels) lose by standardising, features in different
% units (Wine, breast cancer) gain a lot: let the starting metric's own error
% tell, on at most 1000 points. A tie keeps the features as given; features
% whose squared distances overflow double are standardised.
yes = ~kelvara_scale_fits(X);
if yes
  return;
end
if numel(index) < 10 || numel(unique(index)) < 2
  return;
end
pick = spread_subset(index, 1000);
X = X(pick, :);
index = index(pick);
[center, scale] = kelvara_scaling(X, true);
Xs = bsxfun(@rdivide, bsxfun(@minus, X, center), scale);
yes = loo_error(fname, Xs, index) < loo_error(fname, X, index);
end

function gamma = inner_gamma(fname, X, index, opts)
% A 2-fold cross-validation over a short grid on at most 400 labelled points:
% gamma 0.1 suits features of one scale, noise features need 1 to 10. Beyond
% 400 points the choice hardly changes and the cost stays bounded (eight fits
% of at most 200 points, each at most 200 sweeps). The k-NN error of a few hundred points ties
% often: a tie goes to the gamma whose held-out points lie nearer their own
% class than the other classes (the mean log ratio of the two nearest
% distances), then to the gamma nearest 0.1.
grid = [0.1 1 0.01 10];
gamma = grid(1);
classes = unique(index);
if numel(classes) < 2 || numel(index) < 8
  return;
end
pick = spread_subset(index, 400);
X = X(pick, :);
index = index(pick);
nFolds = 2;
folds = dealt_folds(index, nFolds);
if any(accumarray(folds, 1) < 4)
  return;
end
args = fit_arguments(opts);
if ~isempty(opts.Count)
  % 200 sweeps rank the gammas as well as a run to convergence does, and
  % bound the cost of the large gammas, which converge slowest.
  args = [args, {'MaxIters', min(opts.MaxIters, 200 * opts.Count)}];
end
errors = zeros(numel(grid), 1);
margins = zeros(numel(grid), 1);
% The inner fits' warnings are not the caller's fit's.
warningState = warning();
warning('off', 'kelvara:notConverged');
warning('off', 'kelvara:droppedTrace');
cleanup = onCleanup(@() warning(warningState));
for g = 1:numel(grid)
  for f = 1:nFolds
    train = folds ~= f;
    [err, margin] = held_out_error(fname, X, index, train, [args, {'Gamma', grid(g)}]);
    errors(g) = errors(g) + err;
    margins(g) = margins(g) + margin;
  end
end
gamma = grid(best_choice(errors, margins));
end

function g = best_choice(errors, margins)
% The least error; among equal errors the least margin, margins within a
% relative 1e-9 of the least counting as equal, and then the grid's order
% (0.1 first), so that no rounding of the distances can swing the choice.
candidates = find(errors == min(errors));
least = min(margins(candidates));
if isfinite(least)
  candidates = candidates(margins(candidates) <= least + 1e-9 * max(1, abs(least)));
end
g = candidates(1);
end

function [err, margin] = held_out_error(fname, X, index, train, args)
% A gamma whose fit breaks down scores as the worst. Copies of one point are
% mapped once, so that they tie exactly in the vote, whatever the rounding of
% the host's products.
test = ~train;
margin = Inf;
try
  model = kelvara_fit(X(train, :), index(train), args{:});
  [points, ~, copyOf] = unique(X, 'rows');
  Z = kelvara_transform(model, points);
  Ztrain = Z(copyOf(train), :);
  Ztest = Z(copyOf(test), :);
catch failure
  if strncmp(failure.identifier, 'kelvara:', 8)
    err = Inf;
    return;
  end
  error(failure.identifier, '%s: %s', fname, failure.message);
end
if any(~isfinite(Ztrain(:))) || any(~isfinite(Ztest(:))) || ~kelvara_scale_fits([Ztrain; Ztest])
  err = Inf;
  return;
end
[predicted, margin] = knn_vote(fname, Ztrain, index(train), Ztest, index(test));
err = mean(predicted ~= index(test));
end

function args = fit_arguments(opts)
% The caller's options for the inner fits, quiet, with the decided ones kept
% (empty options are left out so that kelvara_fit decides them per fold).
names = fieldnames(opts);
args = {};
for k = 1:numel(names)
  value = opts.(names{k});
  % Pairs name rows of the whole data, not of the subsets fitted here.
  if isempty(value) || any(strcmp(names{k}, {'Gamma', 'Display', 'Pairs'}))
    continue;
  end
  args = [args, {names{k}, value}]; %#ok<AGROW>
end
args = [args, {'Display', 'off'}];
end

function pick = spread_subset(index, most)
% Every class kept in proportion, its points taken evenly through the data:
% the same subset every time, no generator needed.
n = numel(index);
if n <= most
  pick = (1:n)';
  return;
end
pick = false(n, 1);
classes = unique(index);
for c = 1:numel(classes)
  members = find(index == classes(c));
  keep = max(2, round(numel(members) * most / n));
  count = min(keep, numel(members));
  if count < 2
    at = numel(members);
  else
    % From integers, one division each: linspace builds its values
    % differently in MATLAB and Octave, and a half may round either way.
    at = unique(1 + round((0:count - 1) * (numel(members) - 1) / (count - 1)));
  end
  pick(members(at)) = true;
end
pick = find(pick);
end

function folds = dealt_folds(index, nFolds)
% Each class dealt out in turn among the folds, continuing from one class to
% the next.
folds = zeros(numel(index), 1);
classes = unique(index);
next = 0;
for c = 1:numel(classes)
  members = find(index == classes(c));
  folds(members) = mod(next + (0:numel(members) - 1)', nFolds) + 1;
  next = next + numel(members);
end
end

function err = loo_error(fname, X, index)
% Exact distances from differences (kelvara_nearest), so that the error is the
% same on every machine and BLAS, whatever the rounding of a Gram form.
k = min(4, numel(index) - 1);
near = kelvara_nearest(fname, X, X, k, (1:numel(index))', false);
err = mean(kelvara_vote(reshape(index(near), size(near))) ~= index);
end

function [predicted, margin] = knn_vote(fname, Ztrain, ytrain, Ztest, ytest)
% The 4-NN vote of the test points and MARGIN: the mean over them of
% log(nearest distance to its own class / nearest distance to another
% class), lower is better. Distances below a floor relative to the farthest
% nearest-other distance count as the floor: a copy of a test point among the
% training points is at 0 or at a rounding-sized distance, and neither may
% swing the mean.
k = min(4, numel(ytrain) - 1);
near = kelvara_nearest(fname, Ztrain, Ztest, k, [], false);
predicted = kelvara_vote(reshape(ytrain(near), size(near)));
classes = unique(ytrain);
m = numel(ytest);
nearestTo = inf(m, numel(classes));
for c = 1:numel(classes)
  [~, d2] = kelvara_nearest(fname, Ztrain, Ztest, 1, [], false, [], find(ytrain == classes(c)));
  nearestTo(:, c) = d2;
end
[isKnown, column] = ismember(ytest(:), classes);
ownEntries = sub2ind(size(nearestTo), find(isKnown), column(isKnown));
own = inf(m, 1);
own(isKnown) = nearestTo(ownEntries);
others = nearestTo;
others(ownEntries) = Inf;
other = min(others, [], 2);
least = 2 ^ -40 * max(other(isfinite(other)));
if isempty(least) || ~(least > 0)
  least = realmin;
end
margin = mean(log(max(own, least)) - log(max(other, least))) / 2;
end
