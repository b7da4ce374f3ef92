function opts = kelvara_check_pair_options(fname, opts)
%KELVARA_CHECK_PAIR_OPTIONS  Checks the options that draw constraints, shared by
%   kelvara_constraints and kelvara_fit: Count (empty = the default), Seed,
%   Percentiles, Bounds; numbers of any numeric type become doubles.
if ~isempty(opts.Count)
  opts.Count = kelvara_option_value(fname, 'Count', opts.Count, 'count');
end
opts.Seed = kelvara_option_value(fname, 'Seed', opts.Seed, 'number');
pct = opts.Percentiles;
if ~isnumeric(pct) || numel(pct) ~= 2 || ~isreal(pct) || any(~(pct(:) >= 0 & pct(:) <= 100))
  error('kelvara:badOption', '%s: Percentiles must be two numbers in 0..100.', fname);
end
opts.Percentiles = double(pct(:)');
given = opts.Bounds;
if ~isempty(given)
  if ~isnumeric(given) || numel(given) ~= 2 || ~isreal(given) || ...
     any(~(double(given(:)) > 0)) || any(~isfinite(double(given(:))))
    error('kelvara:badOption', '%s: Bounds must be two finite positive numbers [l u].', fname);
  end
  opts.Bounds = double(given(:)');
end
end
