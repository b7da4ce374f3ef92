function D = pair_distances_reference(ZA, ZB, limit)
%PAIR_DISTANCES_REFERENCE  sqrt(sum((ZA(i,:) - ZB(j,:)) .^ 2)) for every pair, in row blocks.
%   The distances in plain Octave, as the toolbox took them before the
%   module did, for the tests to compare the module's with.
%   D = pair_distances_reference(ZA, ZB, LIMIT) sums feature by feature in the
%   order sum takes, so every distance is that of its own differences
%   whatever the block, over blocks of rows whose two temporaries take at
%   most half of LIMIT bytes (one row at least). A distance whose square
%   overflows or underflows is taken again from the differences divided by a
%   power of two of the largest of them (exact), so every representable
%   distance is returned as such.
[m, r] = size(ZA);
n = size(ZB, 1);
D = zeros(m, n);
rowsPerBlock = max(1, min(m, floor(limit / 2 / (16 * n))));
ZBt = ZB';
for r0 = 1:rowsPerBlock:m
  block = r0:min(r0 + rowsPerBlock - 1, m);
  squared = zeros(numel(block), n);
  for f = 1:r
    squared = squared + bsxfun(@minus, ZA(block, f), ZBt(f, :)) .^ 2;
  end
  D(block, :) = sqrt(squared);
  [i, j] = find(~(squared >= realmin & squared <= realmax));
  if ~isempty(i)
    D(block(1) - 1 + i + (j - 1) * m) = scaled_distances(ZA(block(i), :), ZB(j, :));
  end
end
end

function d = scaled_distances(P, Q)
% sqrt(sum((P - Q) .^ 2, 2)) about each row's largest difference.
R = P - Q;
[~, e] = log2(max(abs(R), [], 2));
e(~isfinite(e)) = 0;
squared = zeros(size(R, 1), 1);
for f = 1:size(R, 2)
  squared = squared + pow2(R(:, f), -e) .^ 2;
end
d = pow2(sqrt(squared), e);
end
