function [Z, features] = kelvara_model_points(fname, model)
%KELVARA_MODEL_POINTS  A model's learnt coordinates of its training points, checked.
%   [Z, FEATURES] = kelvara_model_points(FNAME, MODEL) returns MODEL.Z (the
%   training points in the learnt space, one a row) and the number of
%   features new points must have, or refuses the model as kelvara:badModel.
features = kelvara_model_features(fname, model);
if ~hasField(model, 'Z') || ~hasField(model, 'B')
  error('kelvara:badModel', ...
        '%s: MODEL holds no learnt coordinates of its training points (Z); fit it with kelvara_fit.', ...
        fname);
end
Z = model.Z;
if ~isnumeric(Z) || ~isreal(Z) || issparse(Z) || ndims(Z) ~= 2 || isempty(Z) || ...
   ~kelvara_all_finite(Z)
  error('kelvara:badModel', ...
        '%s: MODEL.Z must be the finite real coordinates of the training points, one a row.', fname);
end
if size(Z, 2) ~= size(model.B, 2)
  error('kelvara:badModel', ...
        '%s: MODEL.Z must have a column for each of the %d learnt coordinates (columns of B), not %d.', ...
        fname, size(model.B, 2), size(Z, 2));
end
Z = double(Z);
end

function has = hasField(model, name)
has = (isstruct(model) && isfield(model, name)) || (isobject(model) && isprop(model, name));
end
