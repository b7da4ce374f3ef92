function kelvara_check_model(fname, model, fields)
%KELVARA_CHECK_MODEL  Refuses, as kelvara:badModel, anything but a model from kelvara_fit.
%   kelvara_check_model(FNAME, MODEL) accepts a scalar struct or object (a
%   kelvara_model) holding the fields factor, B, center and scale;
%   kelvara_check_model(FNAME, MODEL, FIELDS) the fields named in the cell
%   array FIELDS instead. The message names FNAME and the missing fields.
if nargin < 3
  fields = {'factor', 'B', 'center', 'scale'};
end
if ~(isstruct(model) || isobject(model)) || ~isscalar(model)
  error('kelvara:badModel', '%s: MODEL must be a model from kelvara_fit, not a %s.', ...
        fname, describe(model));
end
missing = {};
for k = 1:numel(fields)
  if ~has_field(model, fields{k})
    missing{end + 1} = fields{k}; %#ok<AGROW>
  end
end
if ~isempty(missing)
  error('kelvara:badModel', '%s: MODEL must be a model from kelvara_fit; it has no %s.', ...
        fname, strjoin(missing, ', '));
end
end

function tf = has_field(model, name)
% A field of a struct, or a property of an object, alike.
if isstruct(model)
  tf = isfield(model, name);
else
  tf = any(strcmp(name, properties(model)));
end
end

function s = describe(value)
s = sprintf('%s %s', strjoin(arrayfun(@num2str, size(value), 'UniformOutput', false), 'x'), class(value));
end
