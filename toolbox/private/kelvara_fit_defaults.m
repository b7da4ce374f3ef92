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
index = index(:);
labelled = find(~isnan(index));
k = numel(unique(index(labelled)));
if is_auto(opts.Standardize)
  opts.Standardize = standardizing_helps(X(labelled, :), index(labelled));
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

function yes = standardizing_helps(X, index)
% Features in one unit (pixels) lose by standardising, features in different
% units (Wine, breast cancer) gain a lot: let the starting metric's own error
% tell, on at most 1000 points. A tie keeps the features as given.
yes = false;
if numel(index) < 10 || numel(unique(index)) < 2
  return;
end
pick = spread_subset(index, 1000);
X = X(pick, :);
index = index(pick);
[center, scale] = kelvara_scaling(X, true);
Xs = bsxfun(@rdivide, bsxfun(@minus, X, center), scale);
yes = loo_error(Xs, index) < loo_error(X, index);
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
warningState = warning('off', 'kelvara:notConverged');
cleanup = onCleanup(@() warning(warningState));
for g = 1:numel(grid)
  for f = 1:nFolds
    train = folds ~= f;
    [err, margin] = held_out_error(fname, X, index, train, [args, {'Gamma', grid(g)}]);
    errors(g) = errors(g) + err;
    margins(g) = margins(g) + margin;
  end
end
% sortrows keeps the grid's order among equal rows: 0.1 first.
order = sortrows([errors, margins, (1:numel(grid))']);
gamma = grid(order(1, 3));
end

function [err, margin] = held_out_error(fname, X, index, train, args)
% A gamma whose fit breaks down scores as the worst.
test = ~train;
margin = Inf;
try
  model = kelvara_fit(X(train, :), index(train), args{:});
  Ztrain = kelvara_transform(model, X(train, :));
  Ztest = kelvara_transform(model, X(test, :));
catch failure
  if strncmp(failure.identifier, 'kelvara:', 8)
    err = Inf;
    return;
  end
  error(failure.identifier, '%s: %s', fname, failure.message);
end
if any(~isfinite(Ztrain(:))) || any(~isfinite(Ztest(:)))
  err = Inf;
  return;
end
[predicted, margin] = knn_vote(Ztrain, index(train), Ztest, index(test));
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

function err = loo_error(X, index)
D = squared_distances(X, X);
D(1:size(D, 1) + 1:end) = Inf;
err = mean(vote(D, index) ~= index);
end

function [predicted, margin] = knn_vote(Ztrain, ytrain, Ztest, ytest)
% MARGIN: the mean over the test points of log(nearest distance to its own
% class / nearest distance to another class), lower is better.
D = squared_distances(Ztest, Ztrain);
predicted = vote(D, ytrain);
same = bsxfun(@eq, ytest(:), ytrain(:)');
own = D;
own(~same) = Inf;
other = D;
other(same) = Inf;
tiny = realmin;
margin = mean(log(max(min(own, [], 2), tiny)) - log(max(min(other, [], 2), tiny))) / 2;
end

function D = squared_distances(A, B)
% Centred first, so that an offset far from the origin costs no precision.
centre = mean(B, 1);
A = bsxfun(@minus, A, centre);
B = bsxfun(@minus, B, centre);
D = bsxfun(@plus, sum(A .^ 2, 2), sum(B .^ 2, 2)') - 2 * (A * B');
end

function predicted = vote(D, labels)
% 4 nearest; a tied vote goes to the class of the nearest among the tied.
labels = labels(:);
k = min(4, size(D, 2) - 1);
[~, order] = sort(D, 2);
near = labels(order(:, 1:k));
if size(D, 1) == 1
  near = near(:)';
end
weights = 1 + 2 .^ -(2:k + 1);
classes = unique(labels);
score = zeros(size(D, 1), numel(classes));
for c = 1:numel(classes)
  score(:, c) = (near == classes(c)) * weights';
end
[~, best] = max(score, [], 2);
predicted = classes(best);
end
