function [C, bounds] = kelvara_bounds(fname, C, G, pct, given)
%KELVARA_BOUNDS  The fourth column of a constraint table [p q delta ...]: the
%   lower bound l for similar pairs (delta 1) and the upper bound u for the
%   others, BOUNDS = [l u]. With GIVEN = [l u] those; otherwise the
%   percentiles PCT = [pl pu] (sorted first) of the pairs' squared distances
%   under G*G' (kelvara_percentile). Rows that already hold a bound (a
%   fourth column, finite) keep it.
%   A squared distance is the sum over the columns j = 1..r of G, in that
%   order, of (G(p,j) - G(q,j))^2, each pair on its own. Distances or bounds
%   that overflow or underflow double are refused (kelvara:badScale): the
%   module cannot learn from them.
distances = [];
if isempty(given)
  distances = pair_distances(C, G);
  check_distances(fname, C, distances);
  bounds = kelvara_percentile(distances, sort(pct(:)'));
  if ~all(bounds > 0 & isfinite(bounds))
    error('kelvara:badScale', ...
          ['%s: the bounds from the percentiles are [%g %g], not finite and positive: ' ...
           'the squared distances underflow double; rescale the points or give Bounds.'], ...
          fname, bounds(1), bounds(2));
  end
else
  bounds = double(given(:)');
end
if size(C, 2) < 4
  C(:, 4) = NaN;
end
open = isnan(C(:, 4));
same = C(:, 3) == 1;
C(open & same, 4) = bounds(1);
C(open & ~same, 4) = bounds(2);
end

function d = pair_distances(C, G)
% In blocks of pairs, column by column: gathers from one column of G at a
% time, and temporaries of a block's length only.
c = size(C, 1);
d = zeros(c, 1);
blockPairs = 65536;
for first = 1:blockPairs:c
  block = first:min(first + blockPairs - 1, c);
  p = C(block, 1);
  q = C(block, 2);
  s = zeros(numel(block), 1);
  for j = 1:size(G, 2)
    v = G(p, j) - G(q, j);
    s = s + v .^ 2;
  end
  d(block) = s;
end
end

function check_distances(fname, C, d)
bad = find(~(d > 0 & isfinite(d)), 1);
if isempty(bad)
  return;
end
if isinf(d(bad))
  cause = 'overflows double: the points are too far apart in the starting kernel''s space';
else
  cause = 'underflows to 0 in double: the points are too close in the starting kernel''s space';
end
error('kelvara:badScale', ...
      ['%s: the squared distance of points %d and %d (pair %d) %s; rescale the points ' ...
       '(for instance ''Standardize'', true) or choose another kernel width.'], ...
      fname, C(bad, 1), C(bad, 2), bad, cause);
end
