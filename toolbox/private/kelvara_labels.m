function [index, classes] = kelvara_labels(fname, y, n, name)
%KELVARA_LABELS  Class labels as indices into their distinct classes.
%   [INDEX, CLASSES] = kelvara_labels(FNAME, Y, N, NAME) maps the N labels Y
%   to INDEX, an N-by-1 double vector of class numbers 1..k (NaN where a
%   label is missing), and CLASSES, the k distinct labels in Y's own type,
%   sorted, so that CLASSES(INDEX(i)) is point i's label. Y may be numeric
%   (compared in its own type: uint64 labels near 2^64 stay apart), logical,
%   a char matrix (one label a row), a cell array of char rows, and in MATLAB
%   categorical or string. Missing labels: NaN, '', <undefined>, <missing>.
%   Inf is refused: it is no class.
if nargin < 4
  name = 'Y';
end
if ischar(y) && ~isempty(y) && ndims(y) == 2
  if size(y, 1) ~= n
    labelCountError(fname, name, n, size(y, 1), 'rows');
  end
  y = cellstr(y);
end
if iscell(y)
  if ~isvector(y) || ~all(cellfun(@(s) ischar(s) && (isempty(s) || size(s, 1) == 1), y(:)))
    error('kelvara:badLabels', '%s: %s as a cell array must hold one char row per point.', ...
          fname, name);
  end
  y = y(:);
  missing = cellfun('isempty', y);
elseif isa(y, 'categorical')
  y = y(:);
  missing = isundefined(y);
elseif isa(y, 'string')
  y = y(:);
  missing = ismissing(y);
elseif (isnumeric(y) || islogical(y)) && isreal(y) && ~issparse(y) && ...
       (isvector(y) || isempty(y)) && ndims(y) == 2
  y = y(:);
  if any(isinf(y))
    error('kelvara:badLabels', ...
          '%s: %s holds Inf: labels are class names (NaN marks an unlabelled point).', ...
          fname, name);
  end
  missing = isnan(y);
else
  error('kelvara:badLabels', ...
        ['%s: %s must be class labels: a numeric or logical vector, a char matrix ' ...
         '(a row a label) or a cell array of char rows.'], fname, name);
end
if numel(y) ~= n
  labelCountError(fname, name, n, numel(y), 'labels');
end
index = nan(n, 1);
[classes, ~, k] = unique(y(~missing));
index(~missing) = k;
classes = classes(:);
end

function labelCountError(fname, name, n, given, what)
error('kelvara:badLabels', '%s: %s must hold one label per point (%d), not %d %s.', ...
      fname, name, n, given, what);
end
