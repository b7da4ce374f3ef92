function v = kelvara_percentile(x, p)
%KELVARA_PERCENTILE  Percentiles P (0..100) of the values X, as MATLAB's prctile
%   defines them: the sorted values sit at 100*(i-0.5)/m percent, with linear
%   interpolation between them and the extremes beyond.
x = sort(x(:));
m = numel(x);
pos = p(:)' / 100 * m + 0.5;
pos = min(max(pos, 1), m);
lo = floor(pos);
hi = min(lo + 1, m);
v = x(lo)' + (pos - lo) .* (x(hi)' - x(lo)');
end
