function [center, scale] = kelvara_scaling(X, standardize)
%KELVARA_SCALING  The centre and scale of each feature that kelvara_fit applies.
%   [CENTER, SCALE] = kelvara_scaling(X, STANDARDIZE): when STANDARDIZE is
%   true, each feature's mean CENTER = sum(x)/n and standard deviation
%   SCALE = sqrt(sum((x - CENTER).^2)/(n - 1)); a feature whose spread is
%   within the rounding of its mean (SCALE <= n*eps(max|x|), e.g. 0.1 in
%   every row, whose computed deviation is 1.5e-17) is constant and only
%   centred (SCALE 1), as is every feature of a single point. Zeros and ones
%   when STANDARDIZE is false. Points are mapped as (x - CENTER) ./ SCALE.
[n, d] = size(X);
center = zeros(1, d);
scale = ones(1, d);
if ~standardize
  return;
end
for j = 1:d
  x = X(:, j);
  center(j) = sum(x) / n;
  s = 0;
  if n > 1
    s = sqrt(sum((x - center(j)) .^ 2) / (n - 1));
  end
  if s > n * eps(max(abs(x)))
    scale(j) = s;
  end
end
end
