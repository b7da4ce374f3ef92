function [idx, dist] = kelvara_knnsearch(model, Xquery, k, varargin)
%KELVARA_KNNSEARCH  The nearest training points under a learnt metric.
%   IDX = kelvara_knnsearch(MODEL, XQUERY, K) returns, for every row of
%   XQUERY (points with the features of the training data), the indices of
%   its K nearest training points of MODEL (from kelvara_fit), nearest first:
%   IDX is M-by-K for M query points. K defaults to 1.
%   IDX = kelvara_knnsearch(MODEL, XQUERY, 'K', K) is the same, with K given
%   by name as MATLAB's knnsearch takes it; 'NumNeighbors', K too, the name
%   MATLAB's k-NN classifier uses. Give K one way only: as the third input
%   and by name at once is refused.
%   [IDX, DIST] = kelvara_knnsearch(...) also returns their learnt distances
%   (not squared), M-by-K.
%   kelvara_knnsearch(MODEL, XQUERY, K, XTRAIN) searches the rows of XTRAIN
%   instead (any points with the training data's features, mapped by the
%   model), and IDX indexes the rows of XTRAIN; K may be [] there and given
%   by name after XTRAIN.
%   MODEL.knnsearch(XQUERY, ...) and knnsearch(MODEL, XQUERY, ...) are the
%   same call.
%
%   The search is exact: distances are those of the differences of the
%   learnt coordinates, sqrt(sum((z - w) .^ 2)) in double, so IDX and DIST
%   agree with kelvara_distance bit for bit; of equally near points the one
%   of lower index comes first. The module kelvara_core maps the points
%   and searches them in tiles of a few tens of MB a thread, whatever the
%   sizes; points that map to coordinates that are not finite are refused
%   (kelvara:nonFinite). A training point given as a query finds itself at
%   a distance of rounding size, not always 0: queries are mapped anew,
%   while MODEL.Z holds the coordinates the fit computed.
%
%   Options (name/value, after K or XTRAIN; names are char rows or string
%   scalars, so Name=Value works too):
%     'K'        number of neighbours (default 1), in place of the third
%                input; 'NumNeighbors' is the same option
%     'Display'  'off' (default), 'final' or 'iter': other than 'off', a
%                search that runs for seconds prints a few lines of progress
%                and the time left
%     'Threads'  threads to map and search on (default 0: every core); IDX
%                and DIST are the same bit for bit at any number
%
%   Example:
%     D = kelvara_data('iris');
%     model = kelvara_fit(D.X, D.y);
%     [idx, dist] = kelvara_knnsearch(model, D.X([1 51 101], :), 3)
%     D.y(idx)        % the classes of each query's 3 nearest training points
%
%   See also kelvara_distance, kelvara_predict, kelvara_knn, kelvara_transform.

fname = kelvara_caller('kelvara_knnsearch');
if nargin < 2
  error('kelvara:missingInput', '%s: needs MODEL and XQUERY (and K, 1 when left out).', fname);
end
options = varargin;
if nargin < 3
  k = [];
elseif is_name(k)
  % K by name: everything after XQUERY is options.
  options = [{k}, options];
  k = [];
end
Xtrain = [];
if ~isempty(options) && ~is_name(options{1})
  Xtrain = options{1};
  options = options(2:end);
  if isempty(Xtrain)
    error('kelvara:badData', '%s: XTRAIN must be a non-empty real full matrix, one row per point.', ...
          fname);
  end
end
[Z, features] = kelvara_model_points(fname, model);
map = kelvara_point_map(fname, model);
kelvara_check_data(fname, Xquery, 'XQUERY');
if ~isempty(Xtrain)
  kelvara_check_data(fname, Xtrain, 'XTRAIN');
end
[opts, ~, given] = kelvara_options(fname, struct('K', 1, 'Display', 'off', 'Threads', 0), ...
                                   options, false, {'NumNeighbors', 'K'});
if isempty(k)
  k = kelvara_check_neighbours(fname, opts.K, 'K');
elseif any(strcmp(given, 'K'))
  error('kelvara:badOption', ...
        '%s: K is given twice, as the third input and by name; give it one way.', fname);
else
  k = kelvara_check_neighbours(fname, k, 'K (the third input, or by name: ''K'', k)');
end
kelvara_progress(fname, opts.Display);
threads = kelvara_threads(fname, opts.Threads);
check_features(fname, Xquery, 'XQUERY', features);
if isempty(Xtrain)
  searched = size(Z, 1);
  what = 'training points';
else
  check_features(fname, Xtrain, 'XTRAIN', features);
  searched = size(Xtrain, 1);
  what = 'rows of XTRAIN';
end
if k > searched
  error('kelvara:badOption', '%s: K (%d) is more than the %d %s.', fname, k, searched, what);
end
[idx, dist] = kelvara_core('mappedNearest', map, Z, double(Xtrain), double(Xquery), k, threads, ...
                           opts.Display, kelvara_core_caller(fname));
end

function check_features(fname, X, name, features)
if size(X, 2) ~= features
  error('kelvara:sizeMismatch', '%s: %s must have %d columns (features), not %d.', ...
        fname, name, features, size(X, 2));
end
end

function yes = is_name(value)
% An option's name: a character row or a string scalar.
yes = ischar(value) && size(value, 1) == 1 || isa(value, 'string') && isscalar(value);
end

%!shared X, y, model
%! X = [0 0 1; 1 0 0; 0 1 2; 1 1 1; 2 2 0; -1 0.5 3; 0.5 0.5 0.5; 3 0 1];
%! y = [1; 1; 1; 2; 2; 2; 1; 2];
%! model = kelvara_fit (X, y, 'Count', 30);

%!test
%! % The model's training points, or points given: indices, distances (not
%! % squared) as kelvara_distance gives them.
%! Xq = [0.2 0.1 0.9; 2 1 0.5];
%! [idx, dist] = kelvara_knnsearch (model, Xq, 3, X);
%! D = kelvara_distance (model, Xq, X);
%! [sorted, order] = sort (D, 2);
%! assert (idx, order(:, 1:3));
%! assert (isequal (dist, sorted(:, 1:3)));
%! [idx1, dist1] = kelvara_knnsearch (model, Xq, 3);
%! assert (idx1, idx);
%! assert (dist1, dist, 1e-10);
%! assert (kelvara_knnsearch (model, Xq), idx(:, 1));
%! assert (size (kelvara_knnsearch (model, Xq, 8)), [2 8]);

%!test
%! % The same bits at 1, 4 and every thread, over the training points and
%! % over XTRAIN, with many ties of distance.
%! W = round (mod ((1:900)' * sqrt ([2 3 5]), 1) * 6) / 2 - 1.5;
%! for train = {{}, {W(1:400, :)}}
%!   [i1, d1] = kelvara_knnsearch (model, W, 5, train{1}{:}, 'Threads', 1);
%!   for threads = [4 0]
%!     [i, d] = kelvara_knnsearch (model, W, 5, train{1}{:}, 'Threads', threads);
%!     assert (isequal (i, i1) && isequal (d, d1), 'Threads %d', threads);
%!   end
%! end

%!test
%! % K as the third input, by name as 'K' or 'NumNeighbors' (any case), or
%! % left out: the same search; [] stands for K before XTRAIN.
%! Xq = [0.2 0.1 0.9; 2 1 0.5];
%! [idx, dist] = kelvara_knnsearch (model, Xq, 3);
%! [i2, d2] = kelvara_knnsearch (model, Xq, 3, X);
%! calls = {{Xq, 'K', 3}, {Xq, 'NumNeighbors', 3}, {Xq, 'numneighbors', 3, 'Display', 'off'}, ...
%!          {Xq, 'Display', 'off', 'k', 3}, {Xq, [], X, 'K', 3}};
%! expected = {{idx, dist}, {idx, dist}, {idx, dist}, {idx, dist}, {i2, d2}};
%! for c = 1:numel (calls)
%!   [i, d] = kelvara_knnsearch (model, calls{c}{:});
%!   assert (isequal ({i, d}, expected{c}), 'call %d', c);
%! end
%! assert (isequal (kelvara_knnsearch (model, Xq, 'Display', 'off'), kelvara_knnsearch (model, Xq, 1)));

%!test
%! % K refused by the name it was given: where it is, and given twice.
%! cases = {
%!   {[1 2 3], 'K', 0},                  'K must be'
%!   {[1 2 3], 'NumNeighbors', 2.5},     'K must be'
%!   {[1 2 3], 0},                       'K (the third input, or by name: ''K'', k) must be'
%!   {[1 2 3], 3, 'K', 3},               'K is given twice'
%!   {[1 2 3], 3, X, 'NumNeighbors', 3}, 'K is given twice'
%!   {[1 2 3], 'K', 3, 'NumNeighbors', 3}, 'K and NumNeighbors name the same option'
%!   {[1 2 3], 'K', 3, 'Kay', 3},        'unknown option ''Kay''; the options are K, Display, Threads (K also as NumNeighbors)'
%! };
%! for c = 1:rows (cases)
%!   try
%!     kelvara_knnsearch (model, cases{c, 1}{:});
%!     error ('case %d: no error', c);
%!   catch err
%!     assert (err.identifier, 'kelvara:badOption');
%!     assert (! isempty (strfind (err.message, ['kelvara_knnsearch: ' cases{c, 2}])), ...
%!             'case %d: %s', c, err.message);
%!   end
%! end

%!test
%! % Every input is checked by kelvara_knnsearch itself, before any work.
%! cases = {
%!   'kelvara:missingInput', {model}
%!   'kelvara:badModel',     {1, X}
%!   'kelvara:badModel',     {rmfield(model, 'Z'), X}
%!   'kelvara:badModel',     {setfield(model, 'Z', [1 NaN]), X}
%!   'kelvara:badModel',     {setfield(model, 'Z', model.Z(:, 1:end-1)), X}
%!   'kelvara:badModel',     {setfield(model, 'Z', {model.Z}), X}
%!   'kelvara:badData',      {model, [1 NaN 2]}
%!   'kelvara:badData',      {model, {1, 2, 3}}
%!   'kelvara:badData',      {model, [1 2 3], 1, zeros(0, 3)}
%!   'kelvara:badData',      {model, [1 2 3], 1, [1 2 Inf]}
%!   'kelvara:sizeMismatch', {model, [1 2]}
%!   'kelvara:sizeMismatch', {model, [1 2 3], 1, [1 2]}
%!   'kelvara:badOption',    {model, [1 2 3], 0}
%!   'kelvara:badOption',    {model, [1 2 3], 2.5}
%!   'kelvara:badOption',    {model, [1 2 3], '3'}
%!   'kelvara:badOption',    {model, [1 2 3], 9}
%!   'kelvara:badOption',    {model, [1 2 3], 3, X(1:2, :)}
%!   'kelvara:badOption',    {model, [1 2 3], 1, 'Display'}
%!   'kelvara:badOption',    {model, [1 2 3], 1, 'Display', 2}
%!   'kelvara:badOption',    {model, [1 2 3], 1, X, 'K', 2}
%!   'kelvara:badData',      {model, [1 2 1e300]}
%!   'kelvara:badOption',    {model, [1 2 3], 1, 'Threads', -2}
%!   'kelvara:badOption',    {model, [1 2 3], 1, X, 'Threads', {1}}
%! };
%! for c = 1:rows (cases)
%!   try
%!     kelvara_knnsearch (cases{c, 2}{:});
%!     error ('case %d: no error', c);
%!   catch err
%!     assert (strcmp (err.identifier, cases{c, 1}), 'case %d: %s %s', c, err.identifier, err.message);
%!     assert (strncmp (err.message, 'kelvara_knnsearch: ', 19), 'case %d: %s', c, err.message);
%!   end
%! end

%!demo
%! % The classes of the 5 training points nearest to three Wine samples,
%! % before and after learning (standardised features).
%! D = kelvara_data ('wine');
%! model = kelvara_fit (D.X, D.y, 'Standardize', true);
%! queries = [1 70 150];
%! nearest = kelvara_knnsearch (model, D.X(queries, :), 6);
%! disp ([D.y(queries), D.y(nearest(:, 2:end))])  % first neighbour: the point itself
