function [err, predicted] = kelvara_knn(Ztrain, ytrain, Ztest, ytest, varargin)
%KELVARA_KNN  k-nearest-neighbour error of a metric (Euclidean in the given space).
%   ERR = kelvara_knn(ZTRAIN, YTRAIN, ZTEST, YTEST) classifies every row of
%   ZTEST by a vote of its 4 nearest rows of ZTRAIN (Euclidean distance, so
%   pass points mapped by kelvara_transform for the learnt metric) and
%   returns the share of rows whose vote differs from YTEST. A tied vote goes
%   to the class of the nearest neighbour among the tied classes; of equally
%   near neighbours the one listed first counts as nearer.
%   [ERR, PREDICTED] = kelvara_knn(...) also returns the predicted labels.
%   With YTEST empty, ERR is NaN and only PREDICTED is of use.
%
%   Options (name/value):
%     'K'            number of neighbours (default 4)
%     'LeaveOneOut'  true when ZTEST is ZTRAIN itself: each point's own row
%                    is left out of its neighbours (default false)
%   Training points labelled NaN are never neighbours.
%
%   Example:
%     Ztrain = [0; 1; 10; 11];  ytrain = [1; 1; 2; 2];
%     [err, yhat] = kelvara_knn(Ztrain, ytrain, [0.5; 10.5], [1; 2], 'K', 1)
%
%   See also kelvara_cv, kelvara_transform, kelvara_fit.

fname = 'kelvara_knn';
kelvara_check_data(fname, Ztrain, 'ZTRAIN');
kelvara_check_data(fname, Ztest, 'ZTEST');
if size(Ztrain, 2) ~= size(Ztest, 2)
  error('kelvara:sizeMismatch', '%s: ZTRAIN and ZTEST must have the same number of columns.', fname);
end
if ~(isnumeric(ytrain) || islogical(ytrain)) || numel(ytrain) ~= size(Ztrain, 1)
  error('kelvara:badLabels', '%s: YTRAIN must hold one label per row of ZTRAIN.', fname);
end
if ~isempty(ytest) && (~(isnumeric(ytest) || islogical(ytest)) || numel(ytest) ~= size(Ztest, 1))
  error('kelvara:badLabels', '%s: YTEST must hold one label per row of ZTEST, or be empty.', fname);
end
opts = kelvara_options(fname, struct('K', 4, 'LeaveOneOut', false), varargin);
k = opts.K;
if ~isnumeric(k) || ~isscalar(k) || ~isreal(k) || ~(k >= 1) || k ~= floor(k) || ~isfinite(k)
  error('kelvara:badOption', '%s: K must be a positive whole number.', fname);
end
leaveOut = logical(opts.LeaveOneOut);
if leaveOut && size(Ztrain, 1) ~= size(Ztest, 1)
  error('kelvara:badOption', '%s: LeaveOneOut needs ZTEST to be ZTRAIN.', fname);
end

ytrain = double(ytrain(:));
usable = find(~isnan(ytrain));
A = double(Ztrain(usable, :));
T = double(Ztest);
D = bsxfun(@plus, sum(T .^ 2, 2), sum(A .^ 2, 2)') - 2 * (T * A');
if leaveOut
  % A point is never its own neighbour.
  self = bsxfun(@eq, (1:size(T, 1))', usable(:)');
  D(self) = Inf;
end
k = min(k, size(A, 1) - leaveOut);
if k < 1
  error('kelvara:badLabels', '%s: too few labelled training points.', fname);
end
[~, order] = sort(D, 2);
labels = ytrain(usable);
predicted = zeros(size(T, 1), 1);
for t = 1:size(T, 1)
  votes = labels(order(t, 1:k));
  classes = unique(votes);
  counts = zeros(size(classes));
  for c = 1:numel(classes)
    counts(c) = sum(votes == classes(c));
  end
  tied = classes(counts == max(counts));
  first = find(ismember(votes, tied), 1);
  predicted(t) = votes(first);
end
if isempty(ytest)
  err = NaN;
else
  err = mean(predicted ~= double(ytest(:)));
end
end

%!test
%! Ztrain = [0; 1; 2; 10; 11; 12];
%! ytrain = [1; 1; 1; 2; 2; 2];
%! [err, yhat] = kelvara_knn (Ztrain, ytrain, [0.4; 11.6; 5], [1; 2; 2], 'K', 3);
%! assert (yhat, [1; 2; 1]);
%! assert (err, 1 / 3);

%!test
%! % A tied vote goes to the nearest neighbour's class among the tied ones.
%! [~, yhat] = kelvara_knn ([0; 1; 3; 4], [1; 2; 2; 1], [1.4; 2.6], [], 'K', 4);
%! assert (yhat, [2; 2]);
%! [~, yhat] = kelvara_knn ([0; 1; 3; 4], [1; 1; 2; 2], [1.9; 2.1], [], 'K', 4);
%! assert (yhat, [1; 2]);

%!test
%! % Leave-one-out: with K = 1 each point takes its nearest other point's label.
%! Z = [0; 0.1; 5; 5.1; 2.4];
%! y = [1; 1; 2; 2; 2];
%! [err, yhat] = kelvara_knn (Z, y, Z, y, 'K', 1, 'LeaveOneOut', true);
%! assert (yhat, [1; 1; 2; 2; 1]);
%! assert (err, 0.2);
%! % Unlabelled training points are never neighbours.
%! [~, yhat] = kelvara_knn ([0; 1; 9], [NaN; 1; 2], 0, [], 'K', 1);
%! assert (yhat, 1);

%!error <K must be> kelvara_knn ([0; 1], [1; 2], 0, 1, 'K', 0)
%!error <same number of columns> kelvara_knn ([0 1; 1 1], [1; 2], 0, 1)
%!error <one label per row> kelvara_knn ([0; 1], [1; 2; 3], 0, 1)

%!error id=kelvara:badOption kelvara_knn ([0; 1], [1; 2], 0, 1, 'K', 1.5)
%!error id=kelvara:sizeMismatch kelvara_knn ([0 1; 1 1], [1; 2], 0, 1)
%!error id=kelvara:badOption kelvara_knn ([0; 1], [1; 2], 0, 1, 'LeaveOneOut', true)

%!demo
%! % 4-NN error on the Wine data, raw features against standardised ones.
%! D = kelvara_data ('wine');
%! train = mod (1:178, 2) == 1;
%! Xs = bsxfun (@rdivide, bsxfun (@minus, D.X, mean (D.X(train, :))), std (D.X(train, :)));
%! fprintf ('raw: %.1f%%  standardised: %.1f%%\n', ...
%!          100 * kelvara_knn (D.X(train, :), D.y(train), D.X(~train, :), D.y(~train)), ...
%!          100 * kelvara_knn (Xs(train, :), D.y(train), Xs(~train, :), D.y(~train)));
