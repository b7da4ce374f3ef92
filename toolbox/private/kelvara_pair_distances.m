function D = kelvara_pair_distances(ZA, ZB, limit)
%KELVARA_PAIR_DISTANCES  sqrt(sum((ZA(i,:) - ZB(j,:)) .^ 2)) for every pair, in row blocks.
%   D = kelvara_pair_distances(ZA, ZB, LIMIT) sums feature by feature in the
%   order sum takes, so every distance is that of its own differences
%   whatever the block, over blocks of rows whose two temporaries take at
%   most half of LIMIT bytes (one row at least).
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
end
end
