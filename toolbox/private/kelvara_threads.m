function threads = kelvara_threads(fname, value)
%KELVARA_THREADS  The Threads option as kelvara_core takes it, a double.
%   0 is every core; kelvara_core refuses what is not 0 or a whole number.
if ~(isnumeric(value) || islogical(value)) || ~isscalar(value) || ~isreal(value) || issparse(value)
  error('kelvara:badOption', '%s: Threads must be 0 (every core) or a positive whole number.', ...
        fname);
end
threads = double(value);
end
