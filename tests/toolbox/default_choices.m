function cases = default_choices()
%DEFAULT_CHOICES  The cases whose 'auto' choices are pinned, and those choices.
%   CASES(k, :) = {name, data, options, Gamma, Standardize, kept, kernel}:
%   kelvara_fit on the struct DATA() gives (X and y, as kelvara_data's) with
%   OPTIONS must choose GAMMA and STANDARDIZE, learn or keep a metric (KEPT:
%   'learnt', 'starting' or 'discriminant', as model.choice.learnt and the
%   start of model.choice.reason say) and take KERNEL, on every machine,
%   BLAS and thread count. Python's tests/python/test_defaults.py pins the
%   same choices.
cases = {
  'iris',        @() kelvara_data('iris'),   {},                   1,   false, 'learnt',       'linear'
  'wine',        @() kelvara_data('wine'),   {},                   0.1, true,  'discriminant', 'linear'
  'digits',      @() kelvara_data('digits'), {},                   0.1, false, 'starting',     'linear'
  'iris rbf',    @() kelvara_data('iris'),   {'Bounds', [0.5 4], 'Sigma', 1.5, ...
                                               'Kernel', 'rbf', 'Rank', 15},  0.1, false, 'starting', 'rbf'
  'iris copies', @() copies('iris'),         {},                   10,  false, 'learnt',       'linear'
  'wine auto',   @() kelvara_data('wine'),   {'Kernel', 'auto'},   0.1, true,  'discriminant', 'linear'
};
end

function D = copies(name)
% Every point twice: copies of a held-out point sit among the training points.
D = kelvara_data(name);
D.X = [D.X; D.X];
D.y = [D.y; D.y];
end
