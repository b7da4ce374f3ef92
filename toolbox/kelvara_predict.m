function [labels, scores] = kelvara_predict(model, Xnew, varargin)
%KELVARA_PREDICT  Classify new points by their nearest training points under a learnt metric.
%   LABELS = kelvara_predict(MODEL, XNEW) classifies every row of XNEW
%   (points with the features of the training data) by a vote of its 4
%   nearest labelled training points of MODEL (from kelvara_fit with
%   labels), in the learnt space. LABELS is a column in the type of the
%   training labels (MODEL.classes(index)).
%   [LABELS, SCORES] = kelvara_predict(...) also returns SCORES, M-by-C for
%   M points and the C classes of MODEL.classes: the share of a point's
%   neighbours in each class (each row sums to 1).
%
%   Neighbours are exact (distances of the differences of the learnt
%   coordinates; of equally near training points the one listed first is
%   the nearer), found by the module kelvara_core in tiles of a few tens of
%   MB a thread; points that map to coordinates that are not finite are
%   refused (kelvara:nonFinite). The vote: the class most of the K
%   neighbours hold; of classes tied for most, the class of the nearest
%   neighbour among them. With fewer labelled training points than K, all
%   of them vote. Unlabelled training points never vote.
%
%   MODEL.predict(XNEW, ...) and predict(MODEL, XNEW, ...) are the same
%   call, as for MATLAB's fitted k-NN classifiers.
%
%   Options (name/value; names are char rows or string scalars, so
%   Name=Value works too):
%     'K'        number of neighbours (default 4); 'NumNeighbors', the name
%                MATLAB's k-NN classifier uses, is the same option
%     'Display'  'off' (default), 'final' or 'iter': other than 'off', a
%                search that runs for seconds prints a few lines of progress
%                and the time left
%     'Threads'  threads to map, search and vote on (default 0: every
%                core); LABELS and SCORES are the same at any number
%
%   Example:
%     D = kelvara_data('iris');
%     held = mod(1:150, 3) == 0;
%     model = kelvara_fit(D.X(~held, :), D.y(~held));
%     [labels, scores] = kelvara_predict(model, D.X(held, :));
%     mean(labels ~= D.y(held))          % held-out error
%     scores(1:3, :)                     % shares of the 4 neighbours a class
%
%   See also kelvara_knnsearch, kelvara_knn, kelvara_fit, kelvara_transform.

fname = kelvara_caller('kelvara_predict');
if nargin < 2
  error('kelvara:missingInput', '%s: needs MODEL and XNEW.', fname);
end
[Z, features] = kelvara_model_points(fname, model);
[classIndex, classes] = modelClasses(fname, model, size(Z, 1));
map = kelvara_point_map(fname, model);
kelvara_check_data(fname, Xnew, 'XNEW');
opts = kelvara_options(fname, struct('K', 4, 'Display', 'off', 'Threads', 0), varargin, false, ...
                       {'NumNeighbors', 'K'});
k = kelvara_check_neighbours(fname, opts.K, 'K');
kelvara_progress(fname, opts.Display);
threads = kelvara_threads(fname, opts.Threads);
if size(Xnew, 2) ~= features
  error('kelvara:sizeMismatch', '%s: XNEW must have %d columns (features), not %d.', ...
        fname, features, size(Xnew, 2));
end
caller = kelvara_core_caller(fname);
if nargout > 1
  [winner, scores] = kelvara_core('classify', map, Z, classIndex, double(Xnew), k, 0, ...
                                  numel(classes), threads, opts.Display, caller);
else
  winner = kelvara_core('classify', map, Z, classIndex, double(Xnew), k, 0, numel(classes), ...
                        threads, opts.Display, caller);
end
labels = classes(winner);
labels = labels(:);
end

function [classIndex, classes] = modelClasses(fname, model, n)
% The training points' class numbers and the classes, as the model holds them.
hasClasses = isstruct(model) && all(isfield(model, {'classIndex', 'classes'})) || ...
             isobject(model) && isprop(model, 'classIndex') && isprop(model, 'classes');
if ~hasClasses
  error('kelvara:badModel', '%s: MODEL holds no training labels (classIndex, classes); fit it with kelvara_fit.', ...
        fname);
end
classIndex = double(model.classIndex(:));
classes = model.classes(:);
labelled = classIndex(~isnan(classIndex));
if numel(classIndex) ~= n || any(labelled ~= round(labelled)) || ...
   any(labelled < 1 | labelled > numel(classes))
  error('kelvara:badModel', ...
        '%s: MODEL.classIndex must number the classes (1 to %d) of its %d training points.', ...
        fname, numel(classes), n);
end
if all(isnan(classIndex))
  error('kelvara:badModel', ...
        ['%s: MODEL was fitted without labels (from pairs): there is no class to vote for; ' ...
         'kelvara_knnsearch finds its nearest training points.'], fname);
end
end

%!shared X, y, model
%! X = [0 0 1; 1 0 0; 0 1 2; 1 1 1; 2 2 0; -1 0.5 3; 0.5 0.5 0.5; 3 0 1];
%! y = [1; 1; 1; 2; 2; 2; 1; 2];
%! model = kelvara_fit (X, y, 'Count', 30);

%!test
%! % The vote of the nearest training points in the learnt space, as
%! % kelvara_knn on the learnt coordinates gives it; scores are shares.
%! Xnew = [0.2 0.1 0.9; 2 1 0.5; 0 0 0; 1 1 1];
%! Znew = kelvara_transform (model, Xnew);
%! for k = [1 3 4 8]
%!   [labels, scores] = kelvara_predict (model, Xnew, 'K', k);
%!   [~, expected] = kelvara_knn (model.Z, y, Znew, [], 'K', k);
%!   assert (labels, expected);
%!   idx = kelvara_knnsearch (model, Xnew, k);
%!   for c = 1:2
%!     assert (scores(:, c), mean (y(idx) == c, 2), eps);
%!   end
%! end
%! assert (kelvara_predict (model, Xnew), kelvara_predict (model, Xnew, 'K', 4));
%! % NumNeighbors, the name of MATLAB's k-NN classifier, is K.
%! [labels, scores] = kelvara_predict (model, Xnew, 'K', 3);
%! [l, s] = kelvara_predict (model, Xnew, 'NumNeighbors', 3);
%! assert (isequal (l, labels) && isequal (s, scores));
%! % More neighbours than labelled points: all of them vote.
%! [labels, scores] = kelvara_predict (model, Xnew, 'K', 50);
%! assert (scores, repmat ([0.5 0.5], 4, 1));

%!test
%! % The same labels and scores at 1, 4 and every thread.
%! W = round (mod ((1:900)' * sqrt ([2 3 5]), 1) * 6) / 2 - 1.5;
%! [l1, s1] = kelvara_predict (model, W, 'K', 5, 'Threads', 1);
%! for threads = [4 0]
%!   [l, s] = kelvara_predict (model, W, 'K', 5, 'Threads', threads);
%!   assert (isequal (l, l1) && isequal (s, s1), 'Threads %d', threads);
%! end
%! assert (isequal (kelvara_predict (model, W, 'K', 5), l1));

%!test
%! % Labels come back in the training labels' type; unlabelled points never vote.
%! m = model;
%! m.classes = {'setosa'; 'virginica'};
%! [labels, scores] = kelvara_predict (m, X(1:2, :), 'K', 1);
%! assert (labels, {'setosa'; 'setosa'});
%! assert (scores, [1 0; 1 0]);
%! m.classes = int8 ([-3; 7]);
%! assert (kelvara_predict (m, X([1 5], :), 'K', 1), int8 ([-3; 7]));
%! m = model;
%! m.classIndex(1) = NaN;
%! idx = kelvara_knnsearch (m, X(1, :), 2);
%! assert (kelvara_predict (m, X(1, :), 'K', 1), y(idx(2)));

%!test
%! % Every input is checked by kelvara_predict itself, before any work.
%! unlabelled = model;  unlabelled.classIndex(:) = NaN;
%! cases = {
%!   'kelvara:missingInput', {model}
%!   'kelvara:badModel',     {[], X}
%!   'kelvara:badModel',     {rmfield(model, 'Z'), X}
%!   'kelvara:badModel',     {rmfield(model, 'classIndex'), X}
%!   'kelvara:badModel',     {setfield(model, 'classIndex', [1; 2]), X}
%!   'kelvara:badModel',     {setfield(model, 'classIndex', 3 * ones(8, 1)), X}
%!   'kelvara:badModel',     {unlabelled, X}
%!   'kelvara:badData',      {model, [1 NaN 2]}
%!   'kelvara:badData',      {model, []}
%!   'kelvara:badData',      {model, 'abc'}
%!   'kelvara:sizeMismatch', {model, [1 2]}
%!   'kelvara:badOption',    {model, X, 'K', 0}
%!   'kelvara:badOption',    {model, X, 'K', 2.5}
%!   'kelvara:badOption',    {model, X, 'K', int8(-1)}
%!   'kelvara:badOption',    {model, X, 'K'}
%!   'kelvara:badOption',    {model, X, 'Display', 'yes'}
%!   'kelvara:badOption',    {model, X, 'Neighbours', 2}
%!   'kelvara:badOption',    {model, X, 'NumNeighbors', 0}
%!   'kelvara:badOption',    {model, X, 'K', 2, 'NumNeighbors', 2}
%!   'kelvara:badOption',    {model, X, 'Threads', 0.5}
%!   'kelvara:nonFinite',    {kelvara_fit(X, y, 'Kernel', 'poly', 'Count', 30), [1e160 1e160 1]}
%! };
%! for c = 1:rows (cases)
%!   try
%!     kelvara_predict (cases{c, 2}{:});
%!     error ('case %d: no error', c);
%!   catch err
%!     assert (strcmp (err.identifier, cases{c, 1}), 'case %d: %s %s', c, err.identifier, err.message);
%!     assert (strncmp (err.message, 'kelvara_predict: ', 17), 'case %d: %s', c, err.message);
%!   end
%! end

%!demo
%! % Held-out error on Wine: Euclidean 4-NN on standardised features against
%! % the learnt metric.
%! D = kelvara_data ('wine');
%! held = mod (1:178, 3) == 0;
%! model = kelvara_fit (D.X(~held, :), D.y(~held), 'Standardize', true);
%! labels = kelvara_predict (model, D.X(held, :));
%! Xs = bsxfun (@rdivide, bsxfun (@minus, D.X, model.center), model.scale);
%! euclidean = kelvara_knn (Xs(~held, :), D.y(~held), Xs(held, :), D.y(held));
%! fprintf ('standardised Euclidean %.1f%%, learnt %.1f%%\n', 100 * euclidean, ...
%!          100 * mean (labels ~= D.y(held)));
