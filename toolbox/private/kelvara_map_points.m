function Z = kelvara_map_points(fname, model, X, name, features)
%KELVARA_MAP_POINTS  Points X (FEATURES columns) checked and mapped into MODEL's learnt space.
%   Errors name FNAME, the function the user called, and the input NAME.
kelvara_check_data(fname, X, name);
if size(X, 2) ~= features
  error('kelvara:sizeMismatch', '%s: %s must have %d columns (features), not %d.', ...
        fname, name, features, size(X, 2));
end
% Non-finite coordinates are refused below, in this function's own words.
state = warning('off', 'kelvara:nonFinite');
restore = onCleanup(@() warning(state));
Z = kelvara_transform(model, X);
clear restore;
if ~kelvara_all_finite(Z)
  error('kelvara:nonFinite', ...
        ['%s: %s maps to coordinates that are not finite under this model (values too ' ...
         'large for its kernel); scale the points or refit with standardisation.'], fname, name);
end
end
