function kelvara_check_data(fname, X, name)
%KELVARA_CHECK_DATA  Refuses a data matrix that is not real, finite, double and 2-D.
if ~isnumeric(X) || ~isreal(X) || issparse(X) || ndims(X) ~= 2 || isempty(X)
  error('kelvara:badData', '%s: %s must be a non-empty real full matrix, one row per point.', ...
        fname, name);
end
if ~all(isfinite(X(:)))
  error('kelvara:badData', '%s: %s holds values that are not finite (Inf or NaN).', fname, name);
end
end
