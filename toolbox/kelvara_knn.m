function [err, predicted] = kelvara_knn(Ztrain, ytrain, Ztest, ytest, varargin)
%KELVARA_KNN  k-nearest-neighbour error of a metric (Euclidean in the given space).
%   ERR = kelvara_knn(ZTRAIN, YTRAIN, ZTEST, YTEST) classifies every row of
%   ZTEST by a vote of its 4 nearest rows of ZTRAIN (Euclidean distance, so
%   pass points mapped by kelvara_transform for the learnt metric) and
%   returns the share of the labelled rows of ZTEST whose vote differs from
%   YTEST (a test label that no training point has is always an error).
%   [ERR, PREDICTED] = kelvara_knn(...) also returns the predicted labels,
%   in the type of YTRAIN. With YTEST empty, ERR is NaN and only PREDICTED is
%   of use. Labels may be numeric, logical, char rows or cell arrays of char
%   (and in MATLAB categorical or string); NaN or '' marks a point without
%   a label: such training points are never neighbours, and such test
%   points are left out of ERR.
%
%   Neighbours are exact: the distances are those of the differences,
%   sum((a - b) .^ 2) in double, and of equally near training points the one
%   listed first is the nearer. The vote: the class most of the K neighbours
%   hold; of classes tied for most, the class of the nearest neighbour among
%   them. With fewer labelled training points than K, all of them vote.
%   The search is the module kelvara_core's, in tiles of a few tens of MB
%   a thread whatever the sizes: the Gram form |a|^2 + |b|^2 - 2a.b of a
%   tile, about the training points' mean, only picks the candidates (with
%   a proven bound on its rounding error), which are then compared by
%   their exact distances; the K smallest are kept by selection, not a
%   sort. Every sum is taken in a fixed order, so the result is the same
%   bit for bit on any host and at any number of threads. Measured on one
%   machine ('Threads', 3; bench/knn_bench.m), for 10^4 training and 10^4
%   test points of 50 coordinates: 0.10 s in 0.06 GiB, where the search
%   the toolbox ran in Octave before, by OpenBLAS on 3 threads, took 0.48 s;
%   at 256 coordinates 0.29 s against 1.0 s. 10^4 test points against 10^6
%   training points took 4.0 s at 50 coordinates (peak 0.48 GiB, 0.37 of
%   it the points).
%
%   Options (name/value; names, and text values, char rows or string
%   scalars, so that Name=Value works too):
%     'K'            number of neighbours (default 4)
%     'LeaveOneOut'  true when ZTEST is ZTRAIN itself: each point's own row
%                    is left out of its neighbours (default false)
%     'Display'      'off' (default), 'final' or 'iter': other than 'off', a
%                    search that runs for seconds prints a few lines of
%                    progress and the time left
%     'Threads'      threads to search on (default 0: every core); the
%                    result is the same at any number
%
%   Example:
%     Ztrain = [0; 1; 10; 11];  ytrain = [1; 1; 2; 2];
%     [err, yhat] = kelvara_knn(Ztrain, ytrain, [0.5; 10.5], [1; 2], 'K', 1)
%
%   See also kelvara_predict, kelvara_knnsearch, kelvara_cv, kelvara_transform.

fname = 'kelvara_knn';
if nargin < 3
  error('kelvara:missingInput', '%s: needs ZTRAIN, YTRAIN and ZTEST (and YTEST, or []).', fname);
end
if nargin < 4
  ytest = [];
end
kelvara_check_data(fname, Ztrain, 'ZTRAIN');
kelvara_check_data(fname, Ztest, 'ZTEST');
if size(Ztrain, 2) ~= size(Ztest, 2)
  error('kelvara:sizeMismatch', '%s: ZTRAIN and ZTEST must have the same number of columns.', fname);
end
[trainClass, classes] = kelvara_labels(fname, ytrain, size(Ztrain, 1), 'YTRAIN');
if isempty(ytest)
  testClass = [];
else
  testClass = testClasses(fname, ytest, size(Ztest, 1), classes);
end
opts = kelvara_options(fname, struct('K', 4, 'LeaveOneOut', false, 'Display', 'off', ...
                                    'Threads', 0), varargin);
k = kelvara_check_neighbours(fname, opts.K, 'K');
leaveOut = opts.LeaveOneOut;
if ~(islogical(leaveOut) || isnumeric(leaveOut)) || ~isscalar(leaveOut) || ...
   ~(leaveOut == 0 || leaveOut == 1)
  error('kelvara:badOption', '%s: LeaveOneOut must be true or false.', fname);
end
leaveOut = logical(leaveOut);
kelvara_progress(fname, opts.Display);
threads = kelvara_threads(fname, opts.Threads);
if leaveOut && size(Ztrain, 1) ~= size(Ztest, 1)
  error('kelvara:badOption', '%s: LeaveOneOut needs ZTEST to be ZTRAIN.', fname);
end
labelled = sum(~isnan(trainClass));
if labelled - leaveOut < 1
  error('kelvara:badLabels', '%s: too few labelled training points (%d) to vote.', ...
        fname, labelled);
end

% Each point's own row is never its neighbour with LeaveOneOut; unlabelled
% training points never vote.
winner = kelvara_core('classify', [], double(Ztrain), trainClass, double(Ztest), k, ...
                      double(leaveOut), numel(classes), threads, opts.Display, 'knn');
predicted = classes(winner);
predicted = predicted(:);
if isempty(testClass)
  err = NaN;
else
  scored = ~isnan(testClass);
  err = sum(winner(scored) ~= testClass(scored)) / sum(scored);
end
end

function testClass = testClasses(fname, ytest, m, classes)
% YTEST as class numbers of the training classes: 0 for a label no training
% point has, NaN for a missing label.
[index, given] = kelvara_labels(fname, ytest, m, 'YTEST');
if iscell(given) ~= iscell(classes) || (isnumeric(given) || islogical(given)) ~= ...
                                         (isnumeric(classes) || islogical(classes))
  error('kelvara:badLabels', '%s: YTEST must hold labels of the kind of YTRAIN (%s), not %s.', ...
        fname, class(classes), class(given));
end
[~, where] = ismember(given, classes);
testClass = nan(m, 1);
labelled = ~isnan(index);
testClass(labelled) = where(index(labelled));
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
%! % Equally near training points: the one listed first is the nearer.
%! [~, yhat] = kelvara_knn ([1; -1], [7; 8], 0, [], 'K', 1);
%! assert (yhat, 7);
%! [~, yhat] = kelvara_knn ([-1; 1; 5; 5], [8; 7; 9; 9], 0, [], 'K', 2);
%! assert (yhat, 8);

%!test
%! % Exact order: 0.2 - 0.3 is nearer to zero than 0.2 - 0.1 in double, and
%! % the Gram form |a|^2 + |b|^2 - 2ab sees a tie (or the wrong order).
%! [~, yhat] = kelvara_knn ([0.3; 0.1], [2; 1], 0.2, [], 'K', 1);
%! assert (yhat, 2);
%! % Far from the origin the Gram form loses every digit of the distance.
%! offset = 1.6e9;
%! Ztrain = offset + [0 0; 3 0; 0 1.5];
%! [~, yhat] = kelvara_knn (Ztrain, [1; 2; 3], offset + [0.1 1.2], [], 'K', 1);
%! assert (yhat, 3);

%!test
%! % Leave-one-out: with K = 1 each point takes its nearest other point's label.
%! Z = [0; 0.1; 5; 5.1; 2.4];
%! y = [1; 1; 2; 2; 2];
%! [err, yhat] = kelvara_knn (Z, y, Z, y, 'K', 1, 'LeaveOneOut', true);
%! assert (yhat, [1; 1; 2; 2; 1]);
%! assert (err, 0.2);
%! % Unlabelled training points are never neighbours, also left out.
%! [~, yhat] = kelvara_knn ([0; 1; 9], [NaN; 1; 2], 0, [], 'K', 1);
%! assert (yhat, 1);
%! [~, yhat] = kelvara_knn ([0; 0.5; 9], [NaN; 1; 2], [0; 0.5; 9], [], 'K', 1, 'LeaveOneOut', true);
%! assert (yhat, [1; 2; 1]);

%!test
%! % Labels of any kind come back in their own type; unlabelled and unknown
%! % test labels.
%! Ztrain = [0; 1; 10; 11];
%! [err, yhat] = kelvara_knn (Ztrain, {'a'; 'a'; 'b'; 'b'}, [0.2; 10.2; 9], {'a'; ''; 'a'}, 'K', 1);
%! assert (yhat, {'a'; 'b'; 'b'});
%! assert (err, 0.5);
%! [~, yhat] = kelvara_knn (Ztrain, uint64 (2^64 - [2; 2; 1; 1]), 10.4, [], 'K', 3);
%! assert (yhat, uint64 (2^64 - 1));
%! [err, yhat] = kelvara_knn (Ztrain, logical ([1; 1; 0; 0]), [0; 11], [true; true], 'K', 1);
%! assert (yhat, [true; false]);
%! assert (err, 0.5);
%! [err, yhat] = kelvara_knn (Ztrain, [1; 1; 2; 2], 0, 3, 'K', 1);
%! assert (err, 1);

%!test
%! % The vote at many neighbours and classes against a count of each row.
%! randn ('seed', 3); rand ('seed', 3);
%! Ztrain = randn (300, 2);  ytrain = randi (7, 300, 1);  Ztest = randn (40, 2);
%! [~, yhat] = kelvara_knn (Ztrain, ytrain, Ztest, [], 'K', 25);
%! for i = 1:40
%!   [~, order] = sortrows ([sum(bsxfun (@minus, Ztrain, Ztest(i, :)) .^ 2, 2), (1:300)']);
%!   votes = ytrain(order(1:25));
%!   counts = accumarray (votes, 1, [7 1]);
%!   tied = find (counts == max (counts));
%!   assert (yhat(i), votes(find (ismember (votes, tied), 1)));
%! end

%!test
%! % The same votes and error at 1, 4 and every thread, with ties of
%! % distance and unlabelled points, leaving each one out too.
%! Z = round (mod ((1:1200)' * sqrt ([2 3]), 1) * 8) / 4;
%! y = mod ((1:1200)', 5) + 1;  y(7:11:end) = NaN;
%! for loo = [false true]
%!   [e1, p1] = kelvara_knn (Z, y, Z, y, 'K', 6, 'LeaveOneOut', loo, 'Threads', 1);
%!   for threads = [4 0]
%!     [e, p] = kelvara_knn (Z, y, Z, y, 'K', 6, 'LeaveOneOut', loo, 'Threads', threads);
%!     assert (isequal (e, e1) && isequal (p, p1), 'Threads %d', threads);
%!   end
%! end

%!error <K must be> kelvara_knn ([0; 1], [1; 2], 0, 1, 'K', 0)
%!error <same number of columns> kelvara_knn ([0 1; 1 1], [1; 2], 0, 1)
%!error <YTRAIN must hold one label per point> kelvara_knn ([0; 1], [1; 2; 3], 0, 1)

%!test
%! % Every input is checked by kelvara_knn itself, before any work.
%! Z = [0; 1; 2];  y = [1; 1; 2];
%! cases = {
%!   'kelvara:missingInput', {Z, y}
%!   'kelvara:badData',      {[0; NaN], [1; 2], 0, []}
%!   'kelvara:badData',      {Z, y, {1}, []}
%!   'kelvara:badData',      {Z, y, 1 + 2i, []}
%!   'kelvara:sizeMismatch', {[0 1; 1 1], [1; 2], 0, 1}
%!   'kelvara:badLabels',    {Z, [1; 2], 0, []}
%!   'kelvara:badLabels',    {Z, [1; Inf; 2], 0, []}
%!   'kelvara:badLabels',    {Z, y, [0; 1], [1; 2; 3]}
%!   'kelvara:badLabels',    {Z, y, 0, {'a'}}
%!   'kelvara:badLabels',    {Z, [NaN; NaN; NaN], 0, []}
%!   'kelvara:badOption',    {Z, y, 0, [], 'K', 1.5}
%!   'kelvara:badOption',    {Z, y, 0, [], 'K', 'four'}
%!   'kelvara:badOption',    {Z, y, 0, [], 'K', [1 2]}
%!   'kelvara:badOption',    {Z, y, 0, [], 'K', Inf}
%!   'kelvara:badOption',    {Z, y, 0, [], 'LeaveOneOut', true}
%!   'kelvara:badOption',    {Z, y, Z, [], 'LeaveOneOut', 2}
%!   'kelvara:badOption',    {Z, y, 0, [], 'Display', 'loud'}
%!   'kelvara:badOption',    {Z, y, 0, [], 'Neighbours', 3}
%!   'kelvara:badData',      {[1e200; 0; 1], y, 0, []}
%!   'kelvara:badOption',    {Z, y, 0, [], 'Threads', -1}
%!   'kelvara:badOption',    {Z, y, 0, [], 'Threads', 'many'}
%! };
%! for c = 1:rows (cases)
%!   try
%!     kelvara_knn (cases{c, 2}{:});
%!     error ('case %d: no error', c);
%!   catch err
%!     assert (strcmp (err.identifier, cases{c, 1}), 'case %d: %s %s', c, err.identifier, err.message);
%!     assert (strncmp (err.message, 'kelvara_knn: ', 13), 'case %d: %s', c, err.message);
%!   end
%! end

%!demo
%! % 4-NN error on the Wine data, raw features against standardised ones.
%! D = kelvara_data ('wine');
%! train = mod (1:178, 2) == 1;
%! Xs = bsxfun (@rdivide, bsxfun (@minus, D.X, mean (D.X(train, :))), std (D.X(train, :)));
%! fprintf ('raw: %.1f%%  standardised: %.1f%%\n', ...
%!          100 * kelvara_knn (D.X(train, :), D.y(train), D.X(~train, :), D.y(~train)), ...
%!          100 * kelvara_knn (Xs(train, :), D.y(train), Xs(~train, :), D.y(~train)));
