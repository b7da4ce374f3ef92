function [opts, unmatched, given] = kelvara_options(fname, defaults, args, keepUnmatched, synonyms)
%KELVARA_OPTIONS  Name/value options by inputParser, refused with kelvara:badOption.
%   OPTS has a field for every field of DEFAULTS, spelt as there (names are
%   matched without regard to case); UNMATCHED holds the options that DEFAULTS
%   does not name when KEEPUNMATCHED is true, and they are refused otherwise.
%   GIVEN lists the names of DEFAULTS the caller gave, spelt as in DEFAULTS.
%   Names may be char rows or string scalars (MATLAB passes Name=Value as a
%   string name); string values become char rows (a string array a cell of
%   char rows), so every option's check sees what it would in either host.
%   SYNONYMS, a two-column cell {other name, name in DEFAULTS; ...}, gives
%   options a second name; giving both names of one option is refused.
if nargin < 4
  keepUnmatched = false;
end
if nargin < 5
  synonyms = cell(0, 2);
end
names = fieldnames(defaults);
if mod(numel(args), 2) ~= 0
  error('kelvara:badOption', '%s: options come in name/value pairs.', fname);
end
args = cellfun(@plain_text, args, 'UniformOutput', false);
for k = 1:2:numel(args)
  if ~ischar(args{k}) || size(args{k}, 1) ~= 1
    error('kelvara:badOption', '%s: option %d must be named by a character row or a string scalar.', ...
          fname, (k + 1) / 2);
  end
end
[args, given] = own_names(fname, args, names, synonyms);
if ~keepUnmatched
  for k = 1:2:numel(args)
    if ~any(strcmpi(args{k}, names))
      error('kelvara:badOption', '%s: unknown option ''%s''; the options are %s.', ...
            fname, args{k}, option_list(names, synonyms));
    end
  end
end
p = inputParser;
p.FunctionName = fname;
p.KeepUnmatched = keepUnmatched;
for k = 1:numel(names)
  p.addParameter(names{k}, defaults.(names{k}));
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

function value = plain_text(value)
% MATLAB's strings as char: a scalar as a row, an array as a cell of rows.
if isa(value, 'string')
  if isscalar(value)
    value = char(value);
  else
    value = cellstr(value);
  end
end
end

function [args, given] = own_names(fname, args, names, synonyms)
% Each synonym replaced by its option's own name; an option given under both
% its names is refused (which one would count is not clear).
given = {};
spelt = {};
for k = 1:2:numel(args)
  as = args{k};
  at = find(strcmpi(as, synonyms(:, 1)), 1);
  if ~isempty(at)
    args{k} = synonyms{at, 2};
  end
  own = find(strcmpi(args{k}, names), 1);
  if isempty(own)
    continue;
  end
  before = find(strcmp(names{own}, given), 1);
  if isempty(before)
    given{end + 1} = names{own}; %#ok<AGROW>
    spelt{end + 1} = as; %#ok<AGROW>
  elseif any(strcmpi(spelt{before}, synonyms(:, 1))) ~= ~isempty(at)
    error('kelvara:badOption', '%s: %s and %s name the same option; give one of them.', ...
          fname, spelt{before}, as);
  end
end
end

function text = option_list(names, synonyms)
text = strjoin(names', ', ');
for k = 1:size(synonyms, 1)
  text = sprintf('%s (%s also as %s)', text, synonyms{k, 2}, synonyms{k, 1});
end
end
