function toolbox_factors(folder)
%TOOLBOX_FACTORS  Writes what kelvara_factor computes on the shipped
%   data, one binary file of doubles a case (FOLDER/factor_case_K.bin):
%   n d r sigma residual trace warned, the pivots (1-based), X (n-by-d, as
%   factored) and G (n-by-r), all column-major.
sets = {'iris', 'wine', 'digits'};
kernels = {{'Kernel', 'linear'}, {'Kernel', 'rbf'}, {'Kernel', 'rbf', 'Sigma', 3}, ...
           {'Kernel', 'poly', 'Degree', 3, 'Offset', 2}};
k = 0;
for s = 1:numel(sets)
  D = kelvara_data(sets{s});
  spread = std(D.X);
  spread(spread == 0) = 1;
  X = (D.X - mean(D.X)) ./ spread;
  for c = 1:numel(kernels)
    lastwarn('');
    % Run quietly; lastwarn still records the warning.
    evalc('F = kelvara_factor(X, kernels{c}{:});');
    [~, id] = lastwarn();
    warned = strcmp(id, 'kelvara:droppedTrace');
    sigma = F.sigma;
    if isempty(sigma)
      sigma = NaN;
    end
    k = k + 1;
    fid = fopen(fullfile(folder, sprintf('factor_case_%d.bin', k)), 'w');
    fwrite(fid, [size(X, 1), size(X, 2), columns(F.G), sigma, F.residual, F.trace, warned], 'double');
    fwrite(fid, F.pivots, 'double');
    fwrite(fid, X, 'double');
    fwrite(fid, F.G, 'double');
    fclose(fid);
  end
end
end
