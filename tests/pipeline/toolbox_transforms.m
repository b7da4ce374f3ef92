function toolbox_transforms(folder)
%TOOLBOX_TRANSFORMS  Writes models of today's kelvara_fit and what today's
%   kelvara_transform makes of new points, one binary file of doubles a case
%   (FOLDER/transform_case_K.bin): m d r kernel (1 linear, 2 rbf, 3 poly)
%   sigma degree offset, then center, scale, the factor's centre (d each),
%   the pivots' points (r-by-d), G at the pivots (r-by-r), B (r-by-r), the
%   new points (m-by-d) and their learnt coordinates (m-by-r), column-major.
D = kelvara_data('wine');
train = mod(1:size(D.X, 1), 3) ~= 0;
Xnew = D.X(~train, :) * 1.01 + 0.02;
cases = {{'Kernel', 'linear', 'Standardize', true}, {'Kernel', 'linear', 'Standardize', false}, ...
         {'Kernel', 'rbf', 'Standardize', true}, ...
         {'Kernel', 'poly', 'Degree', 3, 'Offset', 2, 'Standardize', true}};
kinds = struct('linear', 1, 'rbf', 2, 'poly', 3);
for k = 1:numel(cases)
  model = kelvara_fit(D.X(train, :), D.y(train), 'Gamma', 1, 'Rank', 10, cases{k}{:});
  F = model.factor;
  Z = kelvara_transform(model, Xnew);
  sigma = F.sigma;
  if isempty(sigma)
    sigma = NaN;
  end
  fid = fopen(fullfile(folder, sprintf('transform_case_%d.bin', k)), 'w');
  fwrite(fid, [size(Xnew), numel(F.pivots), kinds.(F.kernel), sigma, F.degree, F.offset], 'double');
  fwrite(fid, [model.center(:); model.scale(:); F.center(:)], 'double');
  fwrite(fid, F.points, 'double');
  fwrite(fid, F.G(F.pivots, :), 'double');
  fwrite(fid, model.B, 'double');
  fwrite(fid, Xnew, 'double');
  fwrite(fid, Z, 'double');
  fclose(fid);
end
end
