function [center, scale] = kelvara_scaling(X, standardize)
%KELVARA_SCALING  The centre and scale of each feature that kelvara_fit applies.
%   [CENTER, SCALE] = kelvara_scaling(X, STANDARDIZE): the training points'
%   mean and standard deviation when STANDARDIZE is true (a constant feature
%   is only centred), zeros and ones otherwise. Points are mapped as
%   (x - CENTER) ./ SCALE.
if standardize
  center = mean(X, 1);
  scale = std(X, 0, 1);
  scale(~(scale > 0)) = 1;
else
  center = zeros(1, size(X, 2));
  scale = ones(1, size(X, 2));
end
end
