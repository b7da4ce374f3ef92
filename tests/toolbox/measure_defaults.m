function measure_defaults(name, file, standardize, gammas, maxIters, thresh)
%MEASURE_DEFAULTS  4-NN error, Euclidean against learnt, over 10 seeded 2-fold splits.
%   measure_defaults(NAME, FILE, STANDARDIZE, GAMMAS, MAXITERS, THRESH) prints,
%   for the data set in FILE (the CSV layout of data/, or the digits file with
%   no header line; FILE empty: the shipped set NAME, from kelvara_data), the
%   mean held-out error of the starting metric and of kelvara_fit for each
%   gamma, with the share of runs that converged and
%   the slowest run's number of projections. A finer look at one data set than
%   make quality (tests/quality/quality_benchmark.m) takes; run with toolbox/
%   and the module on the path.
if isempty(file)
  D = kelvara_data(name);
  values = [D.X, D.y];
elseif strcmp(name, 'digits')
  values = dlmread(file, ',');
else
  values = dlmread(file, ',', 1, 0);
end
X = values(:, 1:end-1);
y = values(:, end);
seeds = 1:10;
errors = zeros(numel(seeds), numel(gammas));
euclidean = zeros(numel(seeds), 1);
rawEuclidean = zeros(numel(seeds), 1);
converged = zeros(numel(seeds), numel(gammas));
projections = zeros(numel(seeds), numel(gammas));
warningState = warning('off', 'kelvara:notConverged');
for s = 1:numel(seeds)
  [~, r] = kelvara_cv(X, y, 'Folds', 2, 'Seed', seeds(s), 'Gammas', gammas, ...
                      'Standardize', standardize, 'MaxIters', maxIters, 'Thresh', thresh);
  errors(s, :) = r.error;
  projections(s, :) = max(r.projections, [], 1);
  euclidean(s) = r.euclidean;
  converged(s, :) = mean(r.converged, 1);
  raw = zeros(2, 1);
  for f = 1:2
    train = r.folds ~= f;
    raw(f) = kelvara_knn(X(train, :), y(train), X(~train, :), y(~train), 'K', 4);
  end
  rawEuclidean(s) = mean(raw);
end
warning(warningState);
fprintf('%s standardize=%d maxIters=%g thresh=%g\n', name, standardize, maxIters, thresh);
fprintf('  Euclidean raw %.2f%%, Euclidean in the starting space %.2f%%\n', ...
        100 * mean(rawEuclidean), 100 * mean(euclidean));
for g = 1:numel(gammas)
  fprintf('  gamma %-8g learnt %.2f%%  (converged %3.0f%%, at most %d projections)\n', ...
          gammas(g), 100 * mean(errors(:, g)), 100 * mean(converged(:, g)), ...
          max(projections(:, g)));
end
end
