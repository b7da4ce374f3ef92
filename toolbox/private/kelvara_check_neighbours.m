function k = kelvara_check_neighbours(fname, k, name)
%KELVARA_CHECK_NEIGHBOURS  A number of neighbours: a positive whole number, as a double.
if ~isnumeric(k) || ~isscalar(k) || ~isreal(k) || issparse(k) || ...
   ~(double(k) >= 1) || ~isfinite(double(k)) || double(k) ~= floor(double(k))
  error('kelvara:badOption', '%s: %s must be a positive whole number of neighbours.', fname, name);
end
k = double(k);
end
