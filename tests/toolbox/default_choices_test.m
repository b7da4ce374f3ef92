function default_choices_test()
% kelvara_fit's 'auto' choices (Gamma, Standardize, learning, Kernel) on the cases of
% default_choices, which pins them: the same on every machine, BLAS and thread
% count (CTest runs this at OPENBLAS_NUM_THREADS 1, 4 and the machine's cores).
% Exits non-zero when a choice differs.
%   usage: octave-cli --path tests/toolbox --eval "default_choices_test()"
cases = default_choices();
warningState = warning('off', 'kelvara:droppedTrace');
cleanup = onCleanup(@() warning(warningState));
failed = 0;
for k = 1:size(cases, 1)
  D = feval(cases{k, 2});
  model = kelvara_fit(D.X, D.y, cases{k, 3}{:});
  kept = kept_metric(model.choice);
  ok = isequal(model.options.Gamma, cases{k, 4}) && ...
       isequal(model.options.Standardize, cases{k, 5}) && ...
       strcmp(kept, cases{k, 6}) && isequal(model.options.Kernel, cases{k, 7});
  fprintf(['%s %s: Gamma %g (pinned %g), Standardize %d (pinned %d), kept %s (pinned %s), ' ...
           'Kernel %s (pinned %s)\n'], pass_word(ok), cases{k, 1}, model.options.Gamma, ...
          cases{k, 4}, model.options.Standardize, cases{k, 5}, kept, cases{k, 6}, ...
          model.options.Kernel, cases{k, 7});
  failed = failed + ~ok;
end
fprintf('%d passed, %d failed\n', size(cases, 1) - failed, failed);
exit(failed ~= 0);
end

function kept = kept_metric(choice)
% 'learnt', 'starting' or 'discriminant': what the model holds, as its choice says.
prefixes = {'learnt: ', 'kept the starting metric', 'kept the within-class discriminant metric'};
names = {'learnt', 'starting', 'discriminant'};
kept = 'unknown';
for p = 1:numel(prefixes)
  if strncmp(choice.reason, prefixes{p}, numel(prefixes{p})) && choice.learnt == (p == 1)
    kept = names{p};
  end
end
end
