function cases = default_choices()
%DEFAULT_CHOICES  The cases whose 'auto' choices are pinned, and those choices.
%   CASES(k, :) = {name, data, options, Gamma, Standardize, learnt, kernel}:
%   kelvara_fit on the struct DATA() gives (X and y, as kelvara_data's) with
%   OPTIONS must choose GAMMA and STANDARDIZE, learn or keep the starting
%   metric (model.choice.learnt) and take KERNEL, on every machine, BLAS and
%   thread count. Python's
%   tests/python/test_defaults.py pins the same choices.
cases = {
  'iris',        @() kelvara_data('iris'),   {},                   1,   false, true,  'linear'
  'wine',        @() kelvara_data('wine'),   {},                   1,   true,  true,  'linear'
  'digits',      @() kelvara_data('digits'), {},                   0.1, false, false, 'linear'
  'iris rbf',    @() kelvara_data('iris'),   {'Bounds', [0.5 4], 'Sigma', 1.5, ...
                                               'Kernel', 'rbf', 'Rank', 15},  0.1, false, true, 'rbf'
  'iris copies', @() copies('iris'),         {},                   10,  false, true,  'linear'
  'wine auto',   @() kelvara_data('wine'),   {'Kernel', 'auto'},   1,   true,  true,  'linear'
};
end

function D = copies(name)
% Every point twice: copies of a held-out point sit among the training points.
D = kelvara_data(name);
D.X = [D.X; D.X];
D.y = [D.y; D.y];
end
