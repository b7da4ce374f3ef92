function kelvara_check_model(fname, model)
%KELVARA_CHECK_MODEL  Refuses, as kelvara:badModel, anything but a model from kelvara_fit.
if ~(isstruct(model) || isobject(model)) || ~isscalar(model)
  error('kelvara:badModel', '%s: MODEL must be a model from kelvara_fit.', fname);
end
end
