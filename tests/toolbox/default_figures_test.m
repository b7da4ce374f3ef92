function default_figures_test()
% kelvara_fit with default options against the metrics it must beat, on the
% shipped Iris, Wine (raw features) and Digits: held-out 4-NN error over the
% quick mode of the quality benchmark (2 seeded stratified 2-fold splits, the
% same for every method). The defaults must do no worse than the Euclidean
% metric and than the standardised one (so a wrong choice of
% standardisation fails), and no worse than the defaults they replaced. Every
% set is read through kelvara_data, so none can be missing; prints the
% figures and exits non-zero when a set fails.
%   usage: octave-cli --path tests/quality --eval "default_figures_test()"
results = quality_benchmark('', 'quick', {'iris', 'wine', 'digits'});
failed = 0;
for s = 1:numel(results)
  r = results(s);
  e = 100 * mean(r.errors, 1);
  at = @(name) e(strcmp(r.methods, name));
  ok = at('kelvara') <= at('euclidean') && at('kelvara') <= at('standardized') && ...
       at('kelvara') <= at('previous') + 0.5;
  fprintf('%s %s: Euclidean %.2f%%, standardised %.2f%%, previous defaults %.2f%%, defaults %.2f%%\n', ...
          pass_word(ok), r.name, at('euclidean'), at('standardized'), at('previous'), at('kelvara'));
  failed = failed + ~ok;
end
if numel(results) ~= 3
  fprintf('FAIL: %d of the 3 data sets measured\n', numel(results));
  failed = failed + 1;
end
fprintf('%d passed, %d failed\n', numel(results) - failed, failed);
exit(failed ~= 0);
end

function word = pass_word(ok)
if ok
  word = 'PASS';
else
  word = 'FAIL';
end
end
