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
%     nca, nca_standardized
%                   scikit-learn's NeighborhoodComponentsAnalysis, on the
%                   features as given and after a StandardScaler, run by
%                   python_baselines.py on the same folds, when the
%                   environment names a Python in KELVARA_QUALITY_PYTHON
%                   (make quality does; without it these columns are left out)
%   and the seconds each method takes to fit and map both folds, and of
%   kelvara's defaults the error of the same embedding under the lowest-label
%   vote scikit-learn's own k-NN classifier takes. It writes
%   OUTDIR/quality.csv, OUTDIR/quality.md (the tables) and
%   OUTDIR/quality.png (the figure), and OUTDIR/quality.mat (RESULTS). MODE
%   'full' uses 10 splits; 'quick' uses 2 splits, for a test of the benchmark
%   itself; 'redraw' writes the CSV, table and figure again from quality.mat.
%   RESULTS(s) holds, for data set s, its name and size, the methods, the
%   folds-by-methods errors and seconds, the mean seconds of kelvara's
%   defaults, what its defaults chose on each fold (gamma, standardisation,
%   the factor's rank, the pair count, whether the run converged), and their
%   error under the lowest-label vote.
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
python = getenv('KELVARA_QUALITY_PYTHON');
results = struct('name', {}, 'title', {}, 'n', {}, 'd', {}, 'k', {}, 'methods', {}, ...
                 'errors', {}, 'seconds', {}, 'fitSeconds', {}, 'gammas', {}, ...
                 'standardized', {}, 'ranks', {}, 'counts', {}, 'converged', {}, ...
                 'skipped', {}, 'discriminant', {}, 'lowestLabelVote', {});
warningState = warning('off', 'kelvara:notConverged');
traceState = warning('off', 'kelvara:droppedTrace');
cleanup = onCleanup(@() warning([traceState; warningState]));
for s = 1:numel(sets)
  [X, y] = sets(s).load();
  nFolds = 2 * nSplits;
  errors = zeros(nFolds, numel(methods));
  seconds = zeros(nFolds, numel(methods));
  chosen = zeros(nFolds, 7);
  lowest = zeros(nFolds, 1);
  trains = false(numel(y), nFolds);
  row = 0;
  for split = 1:nSplits
    folds = stratified_folds(y, split);
    for f = 1:2
      row = row + 1;
      train = folds ~= f;
      trains(:, row) = train;
      for m = 1:numel(methods)
        started = tic;
        [Ztrain, Ztest, picked] = embed(methods{m}, X(train, :), y(train), X(~train, :), ...
                                        variants);
        seconds(row, m) = toc(started);
        errors(row, m) = mean(knn_classify(Ztrain, y(train), Ztest, 4) ~= y(~train));
        if strcmp(methods{m}, 'kelvara')
          chosen(row, :) = picked;
          lowest(row) = mean(knn_classify(Ztrain, y(train), Ztest, 4, true) ~= y(~train));
        end
      end
    end
  end
  measured = methods;
  if ~isempty(python)
    [ncaErrors, ncaSeconds, ncaNames] = python_baselines(python, X, y, trains);
    errors = [errors, ncaErrors];
    seconds = [seconds, ncaSeconds];
    measured = [methods, ncaNames];
  end
  results(s) = struct('name', sets(s).name, 'title', sets(s).title, 'n', size(X, 1), ...
                      'd', size(X, 2), 'k', numel(unique(y)), 'methods', {measured}, ...
                      'errors', errors, 'seconds', seconds, ...
                      'fitSeconds', mean(seconds(:, strcmp(measured, 'kelvara'))), ...
                      'gammas', chosen(:, 1), 'standardized', chosen(:, 2), ...
                      'ranks', chosen(:, 3), 'counts', chosen(:, 4), ...
                      'converged', chosen(:, 5), 'skipped', chosen(:, 6), ...
                      'discriminant', chosen(:, 7), ...
                      'lowestLabelVote', lowest);
  fprintf('%-14s %s  (kelvara_fit %.2f s a fit; gamma %s; standardised %d of %d)\n', ...
          sets(s).name, sprintf(' %6.2f', 100 * mean(errors, 1)), results(s).fitSeconds, ...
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
chosen = NaN(1, 7);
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
    chosen = [model.options.Gamma, double(model.options.Standardize), size(model.B, 1), ...
              size(model.constraints, 1), double(model.info.converged), ...
              skipped_fits(model.choice.reason), ...
              double(strncmp(model.choice.reason, 'kept the within-class discriminant', 34))];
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

function count = skipped_fits(reason)
% The inner fits the first split made needless: 4 for each candidate the
% reason names as left after it ('the starting metric', 'the within-class
% discriminant metric', '<kernel> kernel, gamma G'); with many threads some
% have started by then, unused.
left = regexp(reason, 'far behind: ([^)]*)\)', 'tokens', 'once');
count = 0;
if ~isempty(left)
  count = 4 * (numel(strfind(left{1}, 'gamma ')) + numel(strfind(left{1}, 'the starting metric')) + ...
               numel(strfind(left{1}, 'the within-class discriminant metric')));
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

function [errors, seconds, names] = python_baselines(python, X, y, trains)
% NCA, on the features as given and standardised, on the folds of TRAINS
% (a column a fold, true for its training points), by python_baselines.py
% with the Python PYTHON: the folds-by-methods errors and seconds.
folder = tempname();
mkdir(folder);
given = fullfile(folder, 'folds.mat');
measured = fullfile(folder, 'errors.csv');
train = double(trains);
save(given, 'X', 'y', 'train', '-v7');
script = fullfile(fileparts(mfilename('fullpath')), 'python_baselines.py');
[status, text] = system(sprintf('"%s" "%s" "%s" "%s"', python, script, given, measured));
if status == 0
  values = dlmread(measured, ',', 1, 0);
end
delete(given);
if exist(measured, 'file') == 2
  delete(measured);
end
rmdir(folder);
if status ~= 0
  error('quality_benchmark: %s failed (exit %d):\n%s', script, status, text);
end
% Columns: fold, method (1 nca, 2 nca_standardized), error, seconds.
names = {'nca', 'nca_standardized'};
errors = accumarray(values(:, 1:2), values(:, 3), [size(trains, 2), 2]);
seconds = accumarray(values(:, 1:2), values(:, 4), [size(trains, 2), 2]);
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

function predicted = knn_classify(Ztrain, ytrain, Ztest, k, lowestLabel)
% k nearest training points by exact squared distances (from differences);
% a tied vote goes to the class of the nearest among the tied classes, or
% with LOWESTLABEL to the lowest of them, as scikit-learn's k-NN votes.
if nargin < 5
  lowestLabel = false;
end
m = size(Ztest, 1);
near = zeros(m, k);
for i = 1:m
  d2 = sum(bsxfun(@minus, Ztrain, Ztest(i, :)) .^ 2, 2);
  [~, order] = sort(d2);
  near(i, :) = ytrain(order(1:k))';
end
% Each neighbour counts 1, and a little more the nearer it is: of tied
% counts the nearest neighbour's class has the most.
weights = 1 + 2 .^ -(2:k + 1);
if lowestLabel
  weights = ones(1, k);
end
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
sets(end + 1) = struct('name', 'small_classes', ...
                       'title', 'Classes of 9 to 76 points, mixed units (214x9, 6)', ...
                       'load', @() small_classes());
sets(end + 1) = struct('name', 'letters', 'title', '26 classes, integer features (780x16, 26)', ...
                       'load', @() letters());
sets(end + 1) = struct('name', 'vowels', 'title', '11 classes, speakers shift all (990x10, 11)', ...
                       'load', @() vowels());
sets(end + 1) = struct('name', 'spectra', 'title', 'Smooth spectra, few points (208x60, 2)', ...
                       'load', @() spectra());
sets(end + 1) = struct('name', 'pixels', 'title', 'Raw pixels of shifted strokes (500x400, 10)', ...
                       'load', @() pixels());
sets(end + 1) = struct('name', 'wide', 'title', '100 points in 300 dimensions (100x300, 2)', ...
                       'load', @() wide());
sets(end + 1) = struct('name', 'label_noise', 'title', 'A third of labels wrong (300x4, 3)', ...
                       'load', @() label_noise());
sets(end + 1) = struct('name', 'rings', 'title', 'Concentric rings (300x2, 3)', ...
                       'load', @() rings());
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

function [X, y] = small_classes()
% Six classes of 70, 76, 17, 13, 9 and 29 points, as in glass samples, in 9
% correlated features of units from 1e-3 to 10: the small classes are what
% a metric learnt from pairs of mostly large classes may lose.
sizes = [70 76 17 13 9 29];
[means, state] = normal(61, 6, 9);
[A, state] = normal(state, 9, 9);
y = zeros(sum(sizes), 1);
X = zeros(sum(sizes), 9);
first = 0;
for c = 1:6
  rows = first + (1:sizes(c));
  [z, state] = normal(state, sizes(c), 9);
  X(rows, :) = bsxfun(@plus, 0.7 * means(c, :), z);
  y(rows) = c - 1;
  first = first + sizes(c);
end
X = bsxfun(@times, X * (eye(9) + 0.3 * A), 10 .^ [-3 0 0 -1 1 -0.5 0 -1 -2]);
end

function [X, y] = letters()
% 26 classes of 30 points in 16 features that are whole numbers 0 to 15, as
% in letter images described by counts: many classes, few points each, and
% tied distances.
[means, state] = normal(71, 26, 16);
[X, y] = gaussian_classes(state, means, 30, 1);
X = min(max(round(7 + 2 * X), 0), 15);
end

function [X, y] = vowels()
% 11 vowels said 6 times by each of 15 speakers in 10 features: a speaker
% shifts every vowel alike, along 3 directions of voice, so the
% within-class spread is mostly the speakers', shared by all classes.
[means, state] = normal(81, 11, 10);
[voices, state] = normal(state, 15, 3);
[directions, state] = normal(state, 3, 10);
[noise, ~] = normal(state, 990, 10);
speakers = 1.5 * voices * directions;
vowel = kron((0:10)', ones(90, 1));
speaker = repmat(kron((1:15)', ones(6, 1)), 11, 1);
X = 0.8 * means(vowel + 1, :) + speakers(speaker, :) + 0.5 * noise;
y = vowel;
end

function [X, y] = spectra()
% 208 returns of 60 frequency bands, 111 and 97 of two classes, values in
% 0..1: smooth curves (8 bumps of the bands, weights per return) whose
% weights the classes shift a little; few points for 60 dimensions.
bands = 1:60;
centres = linspace(4, 57, 8)';
bumps = exp(-bsxfun(@minus, bands, centres) .^ 2 / (2 * 4 ^ 2));
y = [zeros(111, 1); ones(97, 1)];
[shift, state] = normal(91, 1, 8);
[weights, state] = normal(state, 208, 8);
[noise, ~] = normal(state, 208, 60);
weights = weights + 0.8 * y * shift;
X = 1 ./ (1 + exp(-(weights * bumps + 0.3 * noise)));
end

function [X, y] = pixels()
% 50 images a class of 10 classes, 20x20 pixels 0..255: each class three
% strokes, each image its class's drawn at a shift of up to two pixels each
% way, with noise. Same-unit features, 400 of them, whose training points
% span far more than the factor's default rank of 100.
state = 101;
[ix, iy] = meshgrid(1:24, 1:24);
grid = [ix(:), iy(:)];
along = linspace(0, 1, 30)';
X = zeros(500, 400);
y = kron((0:9)', ones(50, 1));
for c = 1:10
  [ends, state] = uniform(state, 12);
  ends = 6 + 12 * reshape(ends, 3, 4);
  canvas = zeros(24);
  for stroke = 1:3
    points = [ends(stroke, 1) + along * (ends(stroke, 3) - ends(stroke, 1)), ...
              ends(stroke, 2) + along * (ends(stroke, 4) - ends(stroke, 2))];
    d2 = min(bsxfun(@minus, grid(:, 1), points(:, 1)') .^ 2 + ...
             bsxfun(@minus, grid(:, 2), points(:, 2)') .^ 2, [], 2);
    canvas = max(canvas, reshape(exp(-d2 / (2 * 1.2 ^ 2)), 24, 24));
  end
  [shifts, state] = uniform(state, 100);
  shifts = floor(5 * reshape(shifts, 50, 2));
  [noise, state] = normal(state, 50, 400);
  for i = 1:50
    window = canvas(shifts(i, 1) + (1:20), shifts(i, 2) + (1:20));
    X((c - 1) * 50 + i, :) = window(:)' + 0.4 * noise(i, :);
  end
end
X = round(255 * min(max(X, 0), 1));
end

function [X, y] = wide()
% 100 points of two classes in 300 features of one unit, 10 of which carry
% the classes: few points for many dimensions.
[X, y] = gaussian_classes(111, [zeros(1, 10); 0.9 * ones(1, 10)], 50, 1);
[noise, ~] = normal(112, 100, 290);
X = [X, noise];
end

function [X, y] = label_noise()
% Three Gaussian classes in 4 features with a third of the labels replaced
% by another class: the Euclidean metric is already right, and pairs drawn
% from the labels are a third wrong. Learning can only hurt here.
[means, state] = normal(121, 3, 4);
[X, y] = gaussian_classes(state, 3 * means, 100, 1);
[u, state] = uniform(state, 300);
[other, ~] = uniform(state, 300);
wrong = u < 1 / 3;
y(wrong) = mod(y(wrong) + 1 + floor(2 * other(wrong)), 3);
end

function [X, y] = rings()
% Three concentric rings of radius 1, 2 and 3 in the plane: no linear map
% helps, the class means are one point, and the Euclidean metric is right.
[angle, state] = uniform(131, 300);
[spread, ~] = normal(state, 300, 1);
y = kron((0:2)', ones(100, 1));
radius = y + 1 + 0.3 * spread;
X = [radius .* cos(2 * pi * angle), radius .* sin(2 * pi * angle)];
end

function [names, labels] = shown_methods(results)
% The methods the outputs show, in their order, and their column labels:
% the baselines, then kelvara's; NCA's only when every data set has them.
names = {'euclidean', 'standardized', 'lda', 'mahalanobis', 'nca', 'nca_standardized', ...
         'kelvara', 'previous'};
labels = {'Euclidean', 'standardised', 'LDA', 'within-class Mahalanobis', 'NCA', ...
          'NCA, standardised', 'kelvara, defaults', 'kelvara, previous defaults'};
present = true(size(names));
for s = 1:numel(results)
  present = present & ismember(names, results(s).methods);
end
names = names(present);
labels = labels(present);
end

function baseline = is_baseline(names)
baseline = ~ismember(names, {'kelvara', 'previous'});
end

function [E, S] = method_columns(r, names)
% Mean error (%) and mean seconds of each method of NAMES on data set R.
E = zeros(1, numel(names));
S = zeros(1, numel(names));
for m = 1:numel(names)
  at = strcmp(r.methods, names{m});
  E(m) = 100 * mean(r.errors(:, at));
  S(m) = mean(r.seconds(:, at));
end
end

function write_csv(file, results)
names = shown_methods(results);
fid = fopen(file, 'w');
fprintf(fid, 'dataset,n,d,classes,method,mean_error,std_error,fit_seconds\n');
for s = 1:numel(results)
  r = results(s);
  for m = 1:numel(names)
    at = strcmp(r.methods, names{m});
    fprintf(fid, '%s,%d,%d,%d,%s,%.6f,%.6f,%.4f\n', r.name, r.n, r.d, r.k, names{m}, ...
            mean(r.errors(:, at)), std(r.errors(:, at)), mean(r.seconds(:, at)));
  end
  fprintf(fid, '%s,%d,%d,%d,%s,%.6f,%.6f,%.4f\n', r.name, r.n, r.d, r.k, ...
          'kelvara_lowest_label_vote', mean(r.lowestLabelVote), std(r.lowestLabelVote), NaN);
end
fclose(fid);
end

function write_table(file, results, nSplits)
[names, labels] = shown_methods(results);
baseline = is_baseline(names);
fid = fopen(file, 'w');
fprintf(fid, ['Held-out 4-NN error, %d seeded stratified 2-fold splits (%d folds), mean %%; ' ...
              'best baseline in bold; "vs best" is the defaults'' error minus the best ' ...
              'baseline''s; "lowest-label vote" the defaults'' embedding under the vote ' ...
              'that gives a tie to the lowest label.\n\n'], nSplits, 2 * nSplits);
fprintf(fid, '| data | %s | vs best | lowest-label vote |\n', strjoin(labels, ' | '));
fprintf(fid, '|%s\n', repmat('---|', 1, numel(names) + 3));
means = zeros(1, numel(names));
bestMean = 0;
lowestMean = 0;
for s = 1:numel(results)
  r = results(s);
  E = method_columns(r, names);
  bestBaseline = min(E(baseline));
  means = means + E / numel(results);
  bestMean = bestMean + bestBaseline / numel(results);
  lowestMean = lowestMean + 100 * mean(r.lowestLabelVote) / numel(results);
  cells = cell(1, numel(names));
  for m = 1:numel(names)
    cells{m} = sprintf('%.2f', E(m));
    if baseline(m) && E(m) == bestBaseline
      cells{m} = ['**' cells{m} '**'];
    end
  end
  fprintf(fid, '| %s | %s | %+.2f | %.2f |\n', r.title, strjoin(cells, ' | '), ...
          E(strcmp(names, 'kelvara')) - bestBaseline, 100 * mean(r.lowestLabelVote));
end
fprintf(fid, '| mean over the sets (best baselines: %.2f) | %s | %+.2f | %.2f |\n', bestMean, ...
        strjoin(arrayfun(@(e) sprintf('%.2f', e), means, 'UniformOutput', false), ' | '), ...
        means(strcmp(names, 'kelvara')) - bestMean, lowestMean);
fprintf(fid, ['\nWhat the defaults chose on the %d folds: gamma, standardisation, the ' ...
              'within-class discriminant metric kept, the factor''s rank (median), the ' ...
              'pairs drawn, the runs that converged, and the inner fits (of 36 a fold) ' ...
              'left out because the first split showed their candidate far behind (mean ' ...
              'a fold).\n\n'], 2 * nSplits);
fprintf(fid, ['| data | gamma chosen | standardised | discriminant | rank | pairs | converged ' ...
              '| inner fits left out |\n']);
fprintf(fid, '|---|---|---|---|---|---|---|---|\n');
for s = 1:numel(results)
  r = results(s);
  folds = numel(r.gammas);
  skipped = NaN;
  discriminant = NaN;
  if isfield(r, 'skipped')
    skipped = mean(r.skipped);
  end
  if isfield(r, 'discriminant')
    discriminant = sum(r.discriminant);
  end
  fprintf(fid, '| %s | %s | %d of %d | %d of %d | %g | %g | %d of %d | %.1f |\n', r.title, ...
          gamma_counts(r.gammas), sum(r.standardized), folds, discriminant, folds, ...
          median(r.ranks), median(r.counts), sum(r.converged), folds, skipped);
end
fprintf(fid, ['\nSeconds to fit each method on a training fold and map both folds, ' ...
              'mean over the folds.\n\n']);
fprintf(fid, '| data | %s |\n', strjoin(labels, ' | '));
fprintf(fid, '|%s\n', repmat('---|', 1, numel(names) + 1));
total = zeros(1, numel(names));
for s = 1:numel(results)
  [~, S] = method_columns(results(s), names);
  total = total + S;
  fprintf(fid, '| %s | %s |\n', results(s).title, strjoin(arrayfun(@seconds_text, S, ...
                                                            'UniformOutput', false), ' | '));
end
fprintf(fid, '| total over the sets | %s |\n', strjoin(arrayfun(@seconds_text, total, ...
                                                       'UniformOutput', false), ' | '));
fclose(fid);
end

function text = seconds_text(seconds)
if seconds < 0.01
  text = sprintf('%.4f', seconds);
else
  text = sprintf('%.2f', seconds);
end
end

function draw_figure(file, results, nSplits)
% Grouped bars: a group per data set, a bar per method. Octave without a
% display draws through gnuplot, and says so at length: not here.
warningState = warning('off', 'Octave:gnuplot-graphics');
cleanup = onCleanup(@() warning(warningState));
[names, labels] = shown_methods(results);
E = zeros(numel(results), numel(names));
for s = 1:numel(results)
  E(s, :) = method_columns(results(s), names);
end
f = figure('visible', 'off', 'position', [0 0 1600 600]);
% A single row would be drawn as one series: a row of NaN keeps it a group.
h = bar([E; NaN(2 - min(size(E, 1), 2), size(E, 2))], 'grouped');
palette = {'euclidean', [0.60 0.60 0.60]; 'standardized', [0.35 0.35 0.35]; ...
           'lda', [0.00 0.45 0.74]; 'mahalanobis', [0.30 0.75 0.93]; ...
           'nca', [0.47 0.67 0.19]; 'nca_standardized', [0.24 0.42 0.10]; ...
           'kelvara', [0.85 0.33 0.10]; 'previous', [0.93 0.69 0.13]};
for m = 1:numel(h)
  set(h(m), 'facecolor', palette{strcmp(palette(:, 1), names{m}), 2}, 'edgecolor', 'none');
end
set(gca, 'xtick', 1:numel(results), 'xticklabel', strrep({results.name}, '_', ' '), ...
    'xlim', [0.5, numel(results) + 0.5], 'fontsize', 9, 'ygrid', 'on');
ylabel('held-out 4-NN error (%)');
title(sprintf(['Held-out 4-NN error: kelvara with its defaults against baselines ' ...
               '(%d seeded stratified 2-fold splits)'], nSplits), 'interpreter', 'none');
legend(labels, 'location', 'northoutside', 'orientation', 'horizontal');
box on;
print(f, '-dpng', '-r100', file);
close(f);
end
