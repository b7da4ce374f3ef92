function finite = kelvara_all_finite(Z)
%KELVARA_ALL_FINITE  True when no entry of Z is Inf or NaN, a column at a time
%   (so that checking a large matrix takes no temporary of its size).
finite = true;
for c = 1:size(Z, 2)
  if ~all(isfinite(Z(:, c)))
    finite = false;
    return;
  end
end
end
