function [center, scale] = reference_scaling(X, standardize)
%REFERENCE_SCALING  The centre and scale of each feature that kelvara_fit applies.
%   [CENTER, SCALE] = reference_scaling(X, STANDARDIZE): when STANDARDIZE is
%   true, each feature's mean CENTER = sum(x)/n and standard deviation
%   SCALE = sqrt(sum((x - CENTER).^2)/(n - 1)); a feature whose spread is
%   within the rounding of its mean (SCALE <= n*eps(max|x|), e.g. 0.1 in
%   every row, whose computed deviation is 1.5e-17) is constant and only
%   centred (SCALE 1), as is every feature of a single point. Zeros and ones
%   when STANDARDIZE is false. Points are mapped as (x - CENTER) ./ SCALE.
%   Both sums are taken on the feature divided by a power of two of its
%   largest magnitude, which is exact: the same bits as the plain sums where
%   those fit double, and the right values where the plain sums would
%   overflow (1e200) or their squares underflow (1e-300).
[n, d] = size(X);
center = zeros(1, d);
scale = ones(1, d);
if ~standardize
  return;
end
for j = 1:d
  x = X(:, j);
  e = power_of(max(abs(x)));
  center(j) = pow2(sum(pow2(x, -e)) / n, e);
  s = 0;
  if n > 1
    deviation = x - center(j);
    f = power_of(max(abs(deviation)));
    s = pow2(sqrt(sum(pow2(deviation, -f) .^ 2) / (n - 1)), f);
  end
  if s > n * eps(max(abs(x)))
    scale(j) = s;
  end
end
end

function e = power_of(largest)
% The exponent of LARGEST's binade (0 for zero): x * 2^-e then lies below 1.
[~, e] = log2(largest);
if ~(largest > 0)
  e = 0;
end
end
