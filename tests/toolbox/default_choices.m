function cases = default_choices()
%DEFAULT_CHOICES  The cases whose 'auto' choices are pinned, and those choices.
%   CASES(k, :) = {name, data, options, Gamma, Standardize}: kelvara_fit on
%   the data DATA() gives (X, y) with OPTIONS must choose GAMMA and
%   STANDARDIZE, on every machine, BLAS and thread count. Python's
%   tests/python/test_defaults.py pins the same choices.
cases = {
  'iris',        @() shipped('iris'),   {},                                    10, false
  'wine',        @() shipped('wine'),   {},                                    10, true
  'digits',      @() shipped('digits'), {},                                    1,  false
  'iris rbf',    @() shipped('iris'),   {'Bounds', [0.5 4], 'Sigma', 1.5, ...
                                          'Kernel', 'rbf', 'Rank', 15},       10, false
  'iris copies', @() copies('iris'),    {},                                    10, false
};
end

function [X, y] = shipped(name)
D = kelvara_data(name);
X = D.X;
y = D.y;
end

function [X, y] = copies(name)
% Every point twice: copies of a held-out point sit among the training points.
[X, y] = shipped(name);
X = [X; X];
y = [y; y];
end
