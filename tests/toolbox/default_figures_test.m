function default_figures_test()
% kelvara_fit with default options against the metrics it must beat, on the
% shipped Iris, Wine (raw features) and Digits: held-out 4-NN error over the
% quick mode of the quality benchmark (2 seeded stratified 2-fold splits, the
% same for every method). The defaults must come within half a point of the
% better of the Euclidean and the standardised metric (so a wrong choice of
% standardisation fails) and of the defaults they replaced. Every
% set is read through kelvara_data, so none can be missing; prints the
% figures and exits non-zero when a set fails.
%   usage: octave-cli --path tests/quality --eval "default_figures_test()"
failed = check_decisions();
results = quality_benchmark('', 'quick', {'iris', 'wine', 'digits'});
for s = 1:numel(results)
  r = results(s);
  e = 100 * mean(r.errors, 1);
  at = @(name) e(strcmp(r.methods, name));
  ok = at('kelvara') <= min(at('euclidean'), at('standardized')) + 0.5 && ...
       at('kelvara') <= at('previous') + 0.5;
  fprintf('%s %s: Euclidean %.2f%%, standardised %.2f%%, previous defaults %.2f%%, defaults %.2f%%\n', ...
          pass_word(ok), r.name, at('euclidean'), at('standardized'), at('previous'), at('kelvara'));
  failed = failed + ~ok;
end
if numel(results) ~= 3
  fprintf('FAIL: %d of the 3 data sets measured\n', numel(results));
  failed = failed + 1;
end
fprintf('%d failed\n', failed);
exit(failed ~= 0);
end

function failed = check_decisions()
% What the defaults turn into, on data whose right answer is known: pixels
% in one unit stay as they are, features in different units are
% standardised; the pair count and the iteration limit follow the classes;
% options the caller gave are kept as given (and cost no inner search).
wine = kelvara_data('wine');
digits = kelvara_data('digits');
warningState = warning('off', 'kelvara:notConverged');
cleanup = onCleanup(@() warning(warningState));
mw = kelvara_fit(wine.X, wine.y);
md = kelvara_fit(digits.X(1:4:end, :), digits.y(1:4:end), 'Gamma', 0.1);
given = kelvara_fit(wine.X, wine.y, 'Gamma', 3, 'Standardize', false, 'Count', 50, 'MaxIters', 7e4);
two = kelvara_fit(wine.X(wine.y < 2, :), wine.y(wine.y < 2), 'Gamma', 0.1);
cases = {'Wine is standardised', isequal(mw.options.Standardize, true);
         'Digits is not', isequal(md.options.Standardize, false);
         'a gamma of the grid', any(mw.options.Gamma == [0.01 0.1 1 10]);
         '1000 pairs for 3 classes', size(mw.constraints, 1) == 1000 && mw.options.Count == 1000;
         '20*k^2 pairs for 10 classes', size(md.constraints, 1) == 2000;
         '30,000 sweeps', md.options.MaxIters == 6e7 && two.options.MaxIters == 3e7;
         % Raw Wine with every default takes gamma 10, the slowest to converge.
         'the sweeps suffice', mw.info.converged && md.info.converged && two.info.converged;
         'given options kept', given.options.Gamma == 3 && isequal(given.options.Standardize, false) && ...
                               given.options.Count == 50 && given.options.MaxIters == 7e4 && ...
                               size(given.constraints, 1) == 50};
failed = 0;
for c = 1:size(cases, 1)
  fprintf('%s %s\n', pass_word(cases{c, 2}), cases{c, 1});
  failed = failed + ~cases{c, 2};
end
end
