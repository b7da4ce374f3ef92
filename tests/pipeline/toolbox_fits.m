function toolbox_fits(folder)
%TOOLBOX_FITS  Writes what kelvara_fit learns on a few cases, one
%   binary file of doubles a case (FOLDER/fit_case_K.bin): n d r c
%   projections converged, then X (n-by-d), the class numbers (n), center and
%   scale (d each), the table (c-by-4), the final bounds (c), B (r-by-r) and
%   Z (n-by-r), column-major. The options of each case are those of
%   fit_test.cpp's table, in the same order.
iris = kelvara_data('iris');
wine = kelvara_data('wine');
cases = {
  iris, {'Gamma', 1, 'Standardize', false, 'Count', 300}
  wine, {'Gamma', 0.1, 'Standardize', true, 'Kernel', 'rbf', 'Rank', 20, 'Seed', 7}
  wine, {'Gamma', 10, 'Standardize', true, 'Kernel', 'poly', 'Degree', 3, 'Offset', 2, ...
         'Rank', 15, 'Count', 500}
  iris, {'Gamma', 1, 'Standardize', true, 'Bounds', [0.5 4], 'Count', 200, 'MaxIters', 5000}
};
state = warning('off', 'kelvara:notConverged');
for k = 1:rows(cases)
  D = cases{k, 1};
  model = kelvara_fit(D.X, D.y, cases{k, 2}{:});
  n = rows(D.X);
  fid = fopen(fullfile(folder, sprintf('fit_case_%d.bin', k)), 'w');
  fwrite(fid, [n, columns(D.X), columns(model.B), rows(model.constraints), ...
               model.info.projections, model.info.converged], 'double');
  fwrite(fid, D.X, 'double');
  fwrite(fid, model.classIndex, 'double');
  fwrite(fid, [model.center(:); model.scale(:)], 'double');
  fwrite(fid, model.constraints, 'double');
  fwrite(fid, model.bounds, 'double');
  fwrite(fid, model.B, 'double');
  fwrite(fid, model.Z, 'double');
  fclose(fid);
end
warning(state);
end
