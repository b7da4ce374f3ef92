function results = quality_benchmark(outDir, mode, names, variants)
%QUALITY_BENCHMARK  Held-out 4-NN error of kelvara_fit's defaults against baselines.
%   RESULTS = quality_benchmark(OUTDIR, MODE) measures, on every data set of
%   the benchmark, the 4-nearest-neighbour error of held-out points over
%   seeded stratified 2-fold splits (the same splits for every method) for
%     euclidean     the features as given
%     standardized  each feature centred and scaled by the training fold
%     lda           the k-1 discriminant directions (whitened by the
%                   within-class covariance)
%     mahalanobis   the within-class covariance's inverse (of the
%                   standardised features plus 1e-3 times the identity, so
%                   that constant pixels stay finite)
%     kelvara       kelvara_fit with its default options
%     previous      kelvara_fit with the defaults it had before this benchmark
%                   (Gamma 0.1, no standardisation, 20*k^2 pairs, 1e6
%                   projections)
%   and writes OUTDIR/quality.csv, OUTDIR/quality.md (the table) and
%   OUTDIR/quality.png (the figure), and OUTDIR/quality.mat (RESULTS). MODE
%   'full' uses 10 splits; 'quick' uses 2 splits, for a test of the benchmark
%   itself; 'redraw' writes the CSV, table and figure again from quality.mat.
%   RESULTS(s) holds, for data set s, its name and size, the methods, the
%   folds-by-methods errors, the mean seconds of a kelvara_fit call, and the
%   gamma and standardisation its defaults chose on each fold.
%   quality_benchmark(OUTDIR, MODE, NAMES) runs only the data sets named in
%   the cell NAMES (all of them when NAMES is empty).
%   quality_benchmark(OUTDIR, MODE, NAMES, VARIANTS) also measures kelvara_fit
%   with other options: VARIANTS is an m-by-2 cell, a label and a cell of
%   options a row (printed, not written), to see where a default should move.
%   Run by `make quality`, with the module and toolbox/ on the path.
if nargin < 2
  mode = 'full';
end
switch mode
  case 'full'
    nSplits = 10;
  case 'quick'
    nSplits = 2;
  case 'redraw'
    saved = load(fullfile(outDir, 'quality.mat'));
    results = saved.results;
    write_outputs(outDir, results, saved.nSplits);
    return;
  otherwise
    error('quality_benchmark: MODE must be ''full'', ''quick'' or ''redraw''.');
end
sets = data_sets();
if nargin >= 3 && ~isempty(names)
  sets = sets(ismember({sets.name}, names));
end
if nargin < 4
  variants = cell(0, 2);
end
methods = [{'euclidean', 'standardized', 'lda', 'mahalanobis', 'kelvara', 'previous'}, ...
           variants(:, 1)'];
results = struct('name', {}, 'title', {}, 'n', {}, 'd', {}, 'k', {}, 'methods', {}, ...
                 'errors', {}, 'fitSeconds', {}, 'gammas', {}, 'standardized', {});
warningState = warning('off', 'kelvara:notConverged');
cleanup = onCleanup(@() warning(warningState));
for s = 1:numel(sets)
  [X, y] = sets(s).load();
  errors = zeros(2 * nSplits, numel(methods));
  seconds = zeros(2 * nSplits, 1);
  chosen = zeros(2 * nSplits, 2);
  row = 0;
  for split = 1:nSplits
    folds = stratified_folds(y, split);
    for f = 1:2
      row = row + 1;
      train = folds ~= f;
      for m = 1:numel(methods)
        started = tic;
        [Ztrain, Ztest, picked] = embed(methods{m}, X(train, :), y(train), X(~train, :), ...
                                        variants);
        if strcmp(methods{m}, 'kelvara')
          seconds(row) = toc(started);
          chosen(row, :) = picked;
        end
        errors(row, m) = mean(knn_classify(Ztrain, y(train), Ztest, 4) ~= y(~train));
      end
    end
  end
  results(s) = struct('name', sets(s).name, 'title', sets(s).title, 'n', size(X, 1), ...
                      'd', size(X, 2), 'k', numel(unique(y)), 'methods', {methods}, ...
                      'errors', errors, 'fitSeconds', mean(seconds), 'gammas', chosen(:, 1), ...
                      'standardized', chosen(:, 2));
  fprintf('%-14s %s  (kelvara_fit %.2f s a fit; gamma %s; standardised %d of %d)\n', ...
          sets(s).name, sprintf(' %6.2f', 100 * mean(errors, 1)), mean(seconds), ...
          gamma_counts(chosen(:, 1)), sum(chosen(:, 2)), row);
end
if ~isempty(outDir)
  if exist(outDir, 'dir') ~= 7
    mkdir(outDir);
  end
  save(fullfile(outDir, 'quality.mat'), 'results', 'nSplits', '-v7');
  write_outputs(outDir, results, nSplits);
end
end

function write_outputs(outDir, results, nSplits)
write_csv(fullfile(outDir, 'quality.csv'), results);
write_table(fullfile(outDir, 'quality.md'), results, nSplits);
draw_figure(fullfile(outDir, 'quality.png'), results, nSplits);
fprintf('Wrote %s (quality.csv, quality.md, quality.png, quality.mat)\n', outDir);
end

function [Ztrain, Ztest, chosen] = embed(method, Xtrain, ytrain, Xtest, variants)
% Each method as a map of the points, fitted on the training fold alone.
% LDA and the Mahalanobis metric are invariant to each feature's scale but
% for their shrinkage, which is applied to standardised features.
chosen = [NaN NaN];
if any(strcmp(method, {'lda', 'mahalanobis'}))
  [Xtrain, Xtest] = standardized(Xtrain, Xtest);
end
switch method
  case 'euclidean'
    Ztrain = Xtrain;
    Ztest = Xtest;
  case 'standardized'
    [Ztrain, Ztest] = standardized(Xtrain, Xtest);
  case 'lda'
    [R, Sb] = scatter_matrices(Xtrain, ytrain);
    M = R' \ Sb / R;
    [V, L] = eig((M + M') / 2);
    [~, order] = sort(diag(L), 'descend');
    W = R \ V(:, order(1:min(numel(unique(ytrain)) - 1, size(V, 2))));
    Ztrain = Xtrain * W;
    Ztest = Xtest * W;
  case 'mahalanobis'
    R = scatter_matrices(Xtrain, ytrain);
    Ztrain = Xtrain / R;
    Ztest = Xtest / R;
  case 'kelvara'
    model = kelvara_fit(Xtrain, ytrain);
    Ztrain = kelvara_transform(model, Xtrain);
    Ztest = kelvara_transform(model, Xtest);
    chosen = [model.options.Gamma, double(model.options.Standardize)];
  case 'previous'
    k = numel(unique(ytrain));
    model = kelvara_fit(Xtrain, ytrain, 'Gamma', 0.1, 'Standardize', false, ...
                        'Count', 20 * k ^ 2, 'MaxIters', 1e6);
    Ztrain = kelvara_transform(model, Xtrain);
    Ztest = kelvara_transform(model, Xtest);
  otherwise
    args = variants{strcmp(variants(:, 1), method), 2};
    model = kelvara_fit(Xtrain, ytrain, args{:});
    Ztrain = kelvara_transform(model, Xtrain);
    Ztest = kelvara_transform(model, Xtest);
end
end

function [Ztrain, Ztest] = standardized(Xtrain, Xtest)
center = mean(Xtrain, 1);
scale = std(Xtrain, 0, 1);
scale(~(scale > 0)) = 1;
Ztrain = bsxfun(@rdivide, bsxfun(@minus, Xtrain, center), scale);
Ztest = bsxfun(@rdivide, bsxfun(@minus, Xtest, center), scale);
end

function text = gamma_counts(gammas)
% '0.1 x12, 1 x8': how often each gamma was chosen.
values = unique(gammas);
parts = cell(1, numel(values));
for v = 1:numel(values)
  parts{v} = sprintf('%g x%d', values(v), sum(gammas == values(v)));
end
text = strjoin(parts, ', ');
end

function [R, Sb] = scatter_matrices(X, y)
% R: the Cholesky factor of the within-class covariance plus 1e-3 times the
% identity (the features standardised); Sb: the between-class scatter.
classes = unique(y);
d = size(X, 2);
Sw = zeros(d);
Sb = zeros(d);
mu = mean(X, 1);
for c = 1:numel(classes)
  Xc = X(y == classes(c), :);
  mc = mean(Xc, 1);
  Dc = bsxfun(@minus, Xc, mc);
  Sw = Sw + Dc' * Dc;
  Sb = Sb + size(Xc, 1) * (mc - mu)' * (mc - mu);
end
Sw = Sw / (size(X, 1) - numel(classes));
Sw = (Sw + Sw') / 2 + 1e-3 * eye(d);
R = chol(Sw);
end

function predicted = knn_classify(Ztrain, ytrain, Ztest, k)
% k nearest training points by exact squared distances (from differences);
% a tied vote goes to the class of the nearest among the tied classes.
m = size(Ztest, 1);
near = zeros(m, k);
for i = 1:m
  d2 = sum(bsxfun(@minus, Ztrain, Ztest(i, :)) .^ 2, 2);
  [~, order] = sort(d2);
  near(i, :) = ytrain(order(1:k))';
end
weights = 1 + 2 .^ -(2:k + 1);
classes = unique(ytrain);
score = zeros(m, numel(classes));
for c = 1:numel(classes)
  score(:, c) = (near == classes(c)) * weights';
end
[~, best] = max(score, [], 2);
predicted = classes(best);
end

function folds = stratified_folds(y, split)
% Split number SPLIT: each class shuffled by the benchmark's own generator,
% then dealt to the two folds in turn, continuing from class to class.
state = 7919 * split;
folds = zeros(numel(y), 1);
classes = unique(y);
next = 0;
for c = 1:numel(classes)
  members = find(y == classes(c));
  [u, state] = uniform(state, numel(members));
  [~, order] = sort(u);
  members = members(order);
  folds(members) = mod(next + (0:numel(members) - 1)', 2) + 1;
  next = next + numel(members);
end
end

function [u, state] = uniform(state, n)
% The minimal standard generator (Park and Miller, multiplier 48271): the
% same numbers in every host and release, unlike rand's own streams.
u = zeros(n, 1);
for i = 1:n
  state = mod(48271 * state, 2147483647);
  u(i) = state / 2147483647;
end
end

function [z, state] = normal(state, rows, cols)
% Box-Muller on pairs of the generator's numbers.
count = rows * cols;
[u, state] = uniform(state, 2 * ceil(count / 2));
u1 = u(1:2:end);
u2 = u(2:2:end);
z = [sqrt(-2 * log(u1)) .* cos(2 * pi * u2); sqrt(-2 * log(u1)) .* sin(2 * pi * u2)];
z = reshape(z(1:count), rows, cols);
end

function sets = data_sets()
sklearnData = '/usr/lib/python3/dist-packages/sklearn/datasets/data';
sets = struct('name', {}, 'title', {}, 'load', {});
sets(end + 1) = struct('name', 'iris', 'title', 'Iris (150x4, 3 classes)', ...
                       'load', @() shipped('iris'));
sets(end + 1) = struct('name', 'wine', 'title', 'Wine, raw (178x13, 3)', ...
                       'load', @() shipped('wine'));
sets(end + 1) = struct('name', 'digits', 'title', 'Digits (1797x64, 10)', ...
                       'load', @() shipped('digits'));
sets(end + 1) = struct('name', 'breast_cancer', 'title', 'Breast cancer, raw (569x30, 2)', ...
                       'load', @() csv_with_header(fullfile(sklearnData, 'breast_cancer.csv')));
sets(end + 1) = struct('name', 'noise', 'title', '2 informative + 8 noise features (300x10, 3)', ...
                       'load', @() noise_features());
sets(end + 1) = struct('name', 'many_classes', 'title', '15 classes of 2 clusters (900x20, 15)', ...
                       'load', @() many_classes());
sets(end + 1) = struct('name', 'two_classes', 'title', 'Two correlated classes (400x10, 2)', ...
                       'load', @() two_classes());
sets(end + 1) = struct('name', 'scales', 'title', 'Features scaled 1e-3 to 1e3 (400x8, 4)', ...
                       'load', @() different_scales());
sets(end + 1) = struct('name', 'large', 'title', 'Large (4000x20, 5)', ...
                       'load', @() large_set());
end

function [X, y] = shipped(name)
D = kelvara_data(name);
X = D.X;
y = D.y;
end

function [X, y] = csv_with_header(file)
if exist(file, 'file') ~= 2
  error('quality_benchmark: %s not found: install python3-sklearn (tools/install-deps.sh quality).', file);
end
values = dlmread(file, ',', 1, 0);
X = values(:, 1:end-1);
y = values(:, end);
end

function [X, y] = gaussian_classes(state, means, perClass, sd)
% PERCLASS points around each row of MEANS, spread SD.
k = size(means, 1);
y = kron((0:k - 1)', ones(perClass, 1));
[z, state] = normal(state, k * perClass, size(means, 2));
X = means(y + 1, :) + sd * z;
end

function [X, y] = noise_features()
% Three classes told apart by two features; eight features of noise, three
% times as wide, beside them.
means = 2.5 * [1 0; -0.5 sqrt(3) / 2; -0.5 -sqrt(3) / 2];
[X, y] = gaussian_classes(11, means, 100, 1);
[noise, ~] = normal(12, size(X, 1), 8);
X = [X, 3 * noise];
end

function [X, y] = many_classes()
% 15 classes, each two clusters in a 6-dimensional subspace, 14 noise
% features: the class means say little (each is between its clusters), the
% neighbourhoods say much.
[centres, state] = normal(21, 30, 6);
centres = 3 * centres;
[X, yc] = gaussian_classes(state, centres, 30, 1);
y = floor(yc / 2);
[noise, ~] = normal(22, size(X, 1), 14);
X = [X, 1.5 * noise];
end

function [X, y] = two_classes()
% Two classes apart along one direction, within-class spread correlated.
[A, state] = normal(31, 10, 10);
mean1 = [1.2, zeros(1, 9)];
[X, y] = gaussian_classes(state, [zeros(1, 10); mean1], 200, 1);
X = X * (eye(10) + 0.4 * A);
end

function [X, y] = different_scales()
% Four classes in 8 features whose units span six orders of magnitude; the
% smallest carry the classes.
[means, state] = normal(41, 4, 8);
[X, y] = gaussian_classes(state, 2 * means, 100, 1);
X = bsxfun(@times, X, 10 .^ linspace(-3, 3, 8));
end

function [X, y] = large_set()
% 4000 points of 5 classes in 20 features, 8 informative.
[means, state] = normal(51, 5, 8);
[X, y] = gaussian_classes(state, 1.2 * means, 800, 1);
[noise, ~] = normal(52, size(X, 1), 12);
X = [X, noise];
end

function write_csv(file, results)
fid = fopen(file, 'w');
fprintf(fid, 'dataset,n,d,classes,method,mean_error,std_error,fit_seconds\n');
for s = 1:numel(results)
  r = results(s);
  for m = 1:6
    seconds = NaN;
    if strcmp(r.methods{m}, 'kelvara')
      seconds = r.fitSeconds;
    end
    fprintf(fid, '%s,%d,%d,%d,%s,%.6f,%.6f,%.4f\n', r.name, r.n, r.d, r.k, r.methods{m}, ...
            mean(r.errors(:, m)), std(r.errors(:, m)), seconds);
  end
end
fclose(fid);
end

function write_table(file, results, nSplits)
fid = fopen(file, 'w');
fprintf(fid, ['Held-out 4-NN error, %d seeded stratified 2-fold splits (%d folds), mean %%; ' ...
              'best baseline in bold.\n\n'], nSplits, 2 * nSplits);
fprintf(fid, ['| data | Euclidean | standardised | LDA | within-class Mahalanobis | ' ...
              'kelvara, defaults | kelvara, previous defaults | defaults vs best baseline | ' ...
              'seconds a fit | gamma chosen | standardised |\n']);
fprintf(fid, '|---|---|---|---|---|---|---|---|---|---|---|\n');
for s = 1:numel(results)
  r = results(s);
  e = 100 * mean(r.errors(:, 1:6), 1);
  [bestBaseline, at] = min(e(1:4));
  cells = cell(1, 6);
  for m = 1:6
    cells{m} = sprintf('%.2f', e(m));
    if m == at
      cells{m} = ['**' cells{m} '**'];
    end
  end
  fprintf(fid, '| %s | %s | %+.2f | %.2f | %s | %d of %d |\n', r.title, strjoin(cells, ' | '), ...
          e(5) - bestBaseline, r.fitSeconds, gamma_counts(r.gammas), sum(r.standardized), ...
          numel(r.standardized));
end
fclose(fid);
end

function draw_figure(file, results, nSplits)
% Grouped bars: a group per data set, a bar per method. Octave without a
% display draws through gnuplot, and says so at length: not here.
warningState = warning('off', 'Octave:gnuplot-graphics');
cleanup = onCleanup(@() warning(warningState));
E = zeros(numel(results), 6);
for s = 1:numel(results)
  E(s, :) = 100 * mean(results(s).errors(:, 1:6), 1);
end
f = figure('visible', 'off', 'position', [0 0 1200 560]);
h = bar(E, 'grouped');
colours = [0.60 0.60 0.60; 0.35 0.35 0.35; 0.00 0.45 0.74; 0.30 0.75 0.93; ...
           0.85 0.33 0.10; 0.93 0.69 0.13];
for m = 1:numel(h)
  set(h(m), 'facecolor', colours(m, :), 'edgecolor', 'none');
end
set(gca, 'xtick', 1:numel(results), 'xticklabel', strrep({results.name}, '_', ' '), ...
    'fontsize', 10, 'ygrid', 'on');
ylabel('held-out 4-NN error (%)');
title(sprintf(['Held-out 4-NN error: kelvara with its defaults against baselines ' ...
               '(%d seeded stratified 2-fold splits)'], nSplits), 'interpreter', 'none');
legend({'Euclidean', 'standardised', 'LDA', 'within-class Mahalanobis', ...
        'kelvara, defaults', 'kelvara, previous defaults'}, 'location', 'northoutside', ...
       'orientation', 'horizontal');
box on;
print(f, '-dpng', '-r100', file);
close(f);
end
