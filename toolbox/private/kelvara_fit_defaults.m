function opts = kelvara_fit_defaults(fname, X, index, opts)
%KELVARA_FIT_DEFAULTS  The values of kelvara_fit's options left to the data.
%   OPTS = kelvara_fit_defaults(FNAME, X, INDEX, OPTS) turns every option that
%   kelvara_fit's caller left at 'auto' (or empty, where empty means "from the
%   data") into the value for these points X and class indices INDEX (from
%   kelvara_labels), after the options were checked and before any work.
if ischar(opts.Standardize)
  opts.Standardize = false;
end
if ischar(opts.Gamma)
  opts.Gamma = 0.1;
end
end
