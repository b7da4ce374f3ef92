function features = kelvara_model_features(fname, model)
%KELVARA_MODEL_FEATURES  The number of features a model's points have, the model checked.
kelvara_check_model(fname, model);
if ~((isstruct(model) && isfield(model, 'center')) || (isobject(model) && isprop(model, 'center')))
  error('kelvara:badModel', '%s: MODEL must be a model from kelvara_fit (it has no center).', fname);
end
features = numel(model.center);
end
