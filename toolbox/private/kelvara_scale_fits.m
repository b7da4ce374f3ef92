function [fits, feature, largest] = kelvara_scale_fits(X)
%KELVARA_SCALE_FITS  Whether the squared distances of the rows of X fit double.
%   [FITS, FEATURE, LARGEST] = kelvara_scale_fits(X) is false when some value
%   of X is so large that squared distances between rows overflow double (the
%   exact neighbour search's own limit, sqrt(realmax/(64 d))); FEATURE is then
%   the column holding the largest magnitude LARGEST.
d = size(X, 2);
fits = true;
feature = 1;
largest = 0;
if isempty(X)
  return;
end
columnLargest = max(abs(X), [], 1);
[largest, feature] = max(columnLargest);
fits = ~(largest > sqrt(realmax / (64 * d)));
end
