function [opts, unmatched] = kelvara_options(fname, defaults, args, keepUnmatched)
%KELVARA_OPTIONS  Name/value options by inputParser, refused with kelvara:badOption.
%   OPTS has a field for every field of DEFAULTS, spelt as there (names are
%   matched without regard to case); UNMATCHED holds the options that DEFAULTS
%   does not name when KEEPUNMATCHED is true, and they are refused otherwise.
if nargin < 4
  keepUnmatched = false;
end
p = inputParser;
p.FunctionName = fname;
p.KeepUnmatched = keepUnmatched;
names = fieldnames(defaults);
for k = 1:numel(names)
  p.addParameter(names{k}, defaults.(names{k}));
end
if mod(numel(args), 2) ~= 0
  error('kelvara:badOption', '%s: options come in name/value pairs.', fname);
end
for k = 1:2:numel(args)
  if ~ischar(args{k}) || size(args{k}, 1) ~= 1
    error('kelvara:badOption', '%s: option %d must be named by a character row.', ...
          fname, (k + 1) / 2);
  end
end
if ~keepUnmatched
  for k = 1:2:numel(args)
    if ~any(strcmpi(args{k}, names))
      error('kelvara:badOption', '%s: unknown option ''%s''; the options are %s.', ...
            fname, args{k}, strjoin(names', ', '));
    end
  end
end
try
  p.parse(args{:});
catch err
  message = err.message;
  % Some hosts name the function in the message already.
  if strncmp(message, [fname ': '], numel(fname) + 2)
    message = message(numel(fname) + 3:end);
  end
  error('kelvara:badOption', '%s: %s', fname, message);
end
opts = p.Results;
unmatched = p.Unmatched;
end
