function [idx, dist2] = reference_nearest(fname, A, T, k, exclude, display, blocks, among)
%REFERENCE_NEAREST  The K nearest rows of A to every row of T, exact, in bounded memory.
%   [IDX, DIST2] = reference_nearest(FNAME, A, T, K, EXCLUDE, DISPLAY) returns,
%   for each of the M rows of T, the indices IDX (M-by-K) of its K nearest
%   rows of A and their squared distances DIST2, nearest first. Distances are
%   those of the differences, sum((T(i,:) - A(j,:)) .^ 2) in double, and of
%   equally near rows the lower index comes first: the result is that of a
%   sort of every exact distance, in memory bounded by
%   reference_nearest_blocks whatever the sizes.
%   EXCLUDE ([] or M-by-1) names for each row of T a row of A that is never
%   its neighbour (0 for none), as leave-one-out needs. DISPLAY prints
%   progress on long runs. BLOCKS ([MB NB DC PC]) forces the tile sizes.
%   AMONG ([] for all) lists the rows of A searched, without a copy of them;
%   IDX and EXCLUDE then index AMONG. The caller checks that there are at
%   least K of them (beyond one excluded).
%
%   Each tile of MB query by NB training points is filtered with the Gram
%   form, |t-c|^2 + |a-c|^2 - 2(t-c).(a-c) about the training points' mean c,
%   whose error (of the product, the centring and the exact sum alike) is
%   below MARGIN (|t-c| + max|a-c|)^2. A training point is a candidate when
%   its lower bound is no greater than the best upper bound on the K-th
%   distance so far; candidates are rechecked from differences and merged,
%   so the filter never decides the order, only what is rechecked.
if nargin < 8
  among = [];
end
[n, d] = size(A);
if ~isempty(among)
  n = numel(among);
end
m = size(T, 1);
if nargin < 7 || isempty(blocks)
  [rowsPerBlock, colsPerBlock, featsPerChunk, pairsPerChunk] = ...
      reference_nearest_blocks(m, n, d, k, 256e6);
else
  rowsPerBlock = blocks(1);
  colsPerBlock = blocks(2);
  featsPerChunk = blocks(3);
  pairsPerChunk = blocks(4);
end
checkRange(fname, A, T);
center = meanRow(A, among);
margin = 4 * (d + 4) * eps;
tiny = 4 * (d + 4) * realmin;
groupRows = 8;
useNthElement = exist('nth_element') ~= 0; %#ok<EXIST> Octave's selection; MATLAB sorts
idx = zeros(m, k);
dist2 = zeros(m, k);
progress = reference_nearest_progress(fname, m, display);
for r0 = 1:rowsPerBlock:m
  block = r0:min(r0 + rowsPerBlock - 1, m);
  q = numel(block);
  tn = zeros(1, q);
  for f0 = 1:featsPerChunk:d
    feats = f0:min(f0 + featsPerChunk - 1, d);
    Tc = bsxfun(@minus, T(block, feats), center(feats));
    tn = tn + sum(Tc .^ 2, 2)';
  end
  keptD = inf(k, q);
  keptJ = inf(k, q);
  if isempty(exclude)
    self = zeros(1, q);
  else
    self = reshape(exclude(block), 1, q);
  end
  for c0 = 1:colsPerBlock:n
    cols = c0:min(c0 + colsPerBlock - 1, n);
    p = numel(cols);
    if isempty(among)
      rowsOfA = cols;
    else
      rowsOfA = among(cols);
    end
    % S(j, i) = |a_j - c|^2 - 2 (a_j - c).(t_i - c): the Gram form less
    % |t_i - c|^2, the norms added by the product itself.
    an = zeros(p, 1);
    for f0 = 1:featsPerChunk:d
      feats = f0:min(f0 + featsPerChunk - 1, d);
      Ac = bsxfun(@minus, A(rowsOfA, feats), center(feats));
      an = an + sum(Ac .^ 2, 2);
      Tm2 = -2 * bsxfun(@minus, T(block, feats), center(feats));
      if feats(end) == d
        Ac = [Ac, an];
        Tm2 = [Tm2, ones(q, 1)];
      end
      if f0 == 1
        S = Ac * Tm2';
      else
        S = S + Ac * Tm2';
      end
    end
    clear Ac Tm2;
    inTile = self >= c0 & self <= cols(end);
    selfEntries = (find(inTile) - 1) * p + self(inTile) - c0 + 1;
    S(selfEntries) = Inf;
    e = margin * (sqrt(tn) + sqrt(max(an))) .^ 2 + tiny;
    if p >= k
      kth = kthSmallest(S, k, useNthElement, groupRows);
    else
      kth = inf(1, q);
    end
    bound = min(kth + tn + e, keptD(k, :));
    candidates = bsxfun(@le, S, bound - tn + e);
    candidates(selfEntries) = false;
    clear S;
    [jj, ii] = find(candidates);
    clear candidates;
    for p0 = 1:pairsPerChunk:numel(jj)
      pairs = p0:min(p0 + pairsPerChunk - 1, numel(jj));
      j = cols(jj(pairs))';
      i = ii(pairs);
      d2 = exactSquared(T, A, block(i)', reshape(rowsOfA(jj(pairs)), [], 1));
      [keptD, keptJ] = merge(keptD, keptJ, i(:), d2, j, k);
    end
  end
  idx(block, :) = keptJ';
  dist2(block, :) = keptD';
  progress = reference_nearest_progress(progress, block(end));
end
end

function center = meanRow(A, among)
% The mean of the rows searched, a column at a time when they are a subset.
if isempty(among)
  center = sum(A, 1) / size(A, 1);
else
  center = zeros(1, size(A, 2));
  for f = 1:size(A, 2)
    center(f) = sum(A(among, f)) / numel(among);
  end
end
end

function checkRange(fname, A, T)
% Squared distances of coordinates beyond this would overflow double.
limit = sqrt(realmax / (64 * size(A, 2)));
largest = max([max(A(:)), -min(A(:)), max(T(:)), -min(T(:))]);
if largest > limit
  error('kelvara:badData', ...
        ['%s: the points hold coordinates of magnitude %g, beyond %g, whose squared ' ...
         'distances overflow double; scale the points down.'], fname, largest, limit);
end
end

function kth = kthSmallest(S, k, useNthElement, groupRows)
% An upper bound on the K-th smallest entry of each column: the K-th smallest
% of the minima of groups of GROUPROWS rows (K entries are no greater), which
% is the K-th smallest itself unless two of them share a group; the selection
% then runs over a GROUPROWS-th of the entries.
[p, q] = size(S);
if p >= groupRows * k && mod(p, groupRows) == 0
  S = reshape(min(reshape(S, groupRows, []), [], 1), p / groupRows, q);
end
if useNthElement
  kth = nth_element(S, k, 1);
else
  % R2014a has no selection: sort the group minima (a GROUPROWS-th of the entries).
  smallest = sort(S, 1);
  kth = smallest(k, :);
end
end

function d2 = exactSquared(T, A, i, j)
% sum((T(i,:) - A(j,:)) .^ 2, 2), feature by feature in the order sum takes,
% so the value is the same on either host and whatever the block.
d2 = zeros(numel(i), 1);
for f = 1:size(A, 2)
  d2 = d2 + (T(i, f) - A(j, f)) .^ 2;
end
end

function [keptD, keptJ] = merge(keptD, keptJ, i, d2, j, k)
% The K best of each query's kept neighbours and new candidates, by distance
% and then by index; only the queries with candidates are sorted again.
[touched, ~, slot] = unique(i);
t = numel(touched);
oldD = keptD(:, touched);
oldJ = keptJ(:, touched);
query = [reshape(repmat(1:t, k, 1), [], 1); slot(:)];
allD = [oldD(:); d2];
allJ = [oldJ(:); j];
[~, order] = sortrows([query, allD, allJ]);
query = query(order);
counts = accumarray(query, 1, [t 1]);
starts = cumsum([1; counts(1:end-1)]);
rank = (1:numel(query))' - starts(query) + 1;
best = order(rank <= k);
keptD(:, touched) = reshape(allD(best), k, t);
keptJ(:, touched) = reshape(allJ(best), k, t);
end
