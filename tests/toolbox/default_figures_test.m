function default_figures_test(dataDir, digitsFile)
% The learnt metric of kelvara_fit with default options is no worse than the
% Euclidean one on Iris, Wine (standardised) and Digits: 4-NN error of
% held-out points averaged over 10 seeded stratified 2-fold splits. Prints the
% figures and exits non-zero when a data set fails.
%   usage: octave-cli --eval "default_figures_test('data', 'digits.csv.gz')"
sets = {'iris', fullfile(dataDir, 'iris.csv'), false; ...
        'wine', fullfile(dataDir, 'wine_data.csv'), true; ...
        'digits', digitsFile, false};
failed = 0;
passed = 0;
for s = 1:size(sets, 1)
  [X, y] = read_set(sets{s, 1}, sets{s, 2});
  standardize = sets{s, 3};
  % The default gamma as kelvara_fit takes it; the folds and the error as
  % kelvara_cv measures them (stratified, seeded), Euclidean meaning the
  % starting space of the same features.
  warningState = warning('off', 'kelvara:notConverged');
  probe = kelvara_fit(X(1:10:end, :), y(1:10:end), 'MaxIters', 0);
  gamma = probe.options.Gamma;
  euclidean = zeros(10, 1);
  learnt = zeros(10, 1);
  for seed = 1:10
    [~, r] = kelvara_cv(X, y, 'Folds', 2, 'Seed', seed, 'Gammas', gamma, ...
                        'Standardize', standardize);
    euclidean(seed) = r.euclidean;
    learnt(seed) = r.error;
  end
  warning(warningState);
  ok = mean(learnt(:)) <= mean(euclidean(:));
  fprintf('%s %s: Euclidean %.2f%%, learnt %.2f%%\n', pass_word(ok), sets{s, 1}, ...
          100 * mean(euclidean(:)), 100 * mean(learnt(:)));
  failed = failed + ~ok;
  passed = passed + ok;
end
fprintf('%d passed, %d failed\n', passed, failed);
exit(failed ~= 0);
end

function word = pass_word(ok)
if ok
  word = 'PASS';
else
  word = 'FAIL';
end
end

function [X, y] = read_set(name, file)
if strcmp(name, 'digits')
  folder = tempname();
  mkdir(folder);
  unpacked = gunzip(file, folder);
  values = dlmread(unpacked{1}, ',');
  delete(unpacked{1});
  rmdir(folder);
else
  values = dlmread(file, ',', 1, 0);
end
X = values(:, 1:end-1);
y = values(:, end);
end
