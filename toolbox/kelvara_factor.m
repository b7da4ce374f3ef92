function F = kelvara_factor(X, varargin)
%KELVARA_FACTOR  Low-rank factor of a kernel by pivoted incomplete Cholesky.
%   F = kelvara_factor(X) returns the factor of the linear kernel over the
%   rows of X (n points, d features), taken about the points' mean:
%   K0(x, y) = (x - c)*(y - c)' with c = mean(X). F.G is an n-by-r matrix
%   with G*G' approximating K0. Centring changes no distance
%   (|(x-c) - (y-c)| = |x - y|), and it keeps the factor from depending on
%   where the origin lies: a feature with a large constant offset would
%   otherwise fill the kernel with that offset and leave the spread of the
%   points below the stopping tolerance. The n-by-n kernel is never formed:
%   each step takes the point with the largest remaining diagonal (the first
%   such point on ties) as the next pivot and evaluates only the kernel
%   column of that point.
%
%   F = kelvara_factor(X, Name, Value, ...) with options (names, and text
%   values, char rows or string scalars, so that Name=Value works too):
%     'Kernel'  'linear' (default)  k(x, y) = (x - c)*(y - c)'
%               'rbf'               k(x, y) = exp(-|x - y|^2 / (2*Sigma^2))
%                                   (computed from the centred points, which
%                                   changes nothing but the rounding)
%               'poly'              k(x, y) = (x*y' + Offset)^Degree, on the
%                                   points as given (not centred)
%               a function handle   K = k(A, B), the kernel block between
%                                   the rows of A and those of B, on the
%                                   points as given (not centred)
%     'Sigma'   width of 'rbf' (default: the median distance between the
%               points, over all pairs for n <= 316, otherwise over 10,000
%               pairs drawn by a fixed-seed generator, so that the same data
%               give the same Sigma on every machine)
%     'Degree'  degree of 'poly' (default 2)
%     'Offset'  offset of 'poly' (default 1)
%     'Rank'    largest r (default: 100 columns, or past 100 as many as
%               keep all but 1% of the trace, up to 400 and a G of 256 MiB)
%     'Tol'     stop when the largest remaining diagonal falls to or below
%               Tol (default 1e-10 times the largest diagonal of K0).
%               'Tol', 0 with 'Rank', n gives the exact factor.
%     'Display' 'off' (default), 'final' or 'iter': other than 'off', a run
%               that lasts more than about 10 seconds prints a line about
%               every 10 seconds with the pivots done and the time left.
%   Numbers may be of any real numeric type (they are used as double). The
%   factor is computed in the compiled core (kelvara_core): the same bits in
%   MATLAB, Octave and Python, on any BLAS and at any number of threads.
%
%   F has the fields
%     G          n-by-r factor, K0 ~ G*G'
%     pivots     1-by-r indices of the pivot points, in the order taken
%     residual   trace of K0 - G*G' (the sum of the remaining diagonal,
%                exact up to rounding, never clipped)
%     trace      trace of K0
%     points     the pivot points X(pivots, :), as given, to map new points
%     center     1-by-d centre c subtracted from every point before the
%                kernel (the mean of X for 'linear' and 'rbf', zeros for
%                'poly' and a handle)
%     kernel, sigma, degree, offset    the kernel, as given or defaulted
%   A new point x maps to the row g with g*G(pivots, :)' = k(x, points),
%   both centred by c (see kelvara_transform).
%
%   When Rank and Tol are left to their defaults and the factor leaves more
%   than 1% of the kernel's trace, kelvara_factor warns kelvara:droppedTrace
%   (raise Rank). A kernel that is not positive semi-definite on the points
%   (a remaining diagonal below -1e-10 times the largest diagonal, beyond
%   rounding) is refused as kelvara:badKernel with the size of the
%   violation, as are kernels giving complex or non-finite values.
%
%   Example:
%     X = [0 0; 1 0; 0 1; 1 1; 2 2];
%     F = kelvara_factor(X, 'Kernel', 'rbf', 'Sigma', 1, 'Rank', 5, 'Tol', 0);
%     K = exp(-(sum(X.^2, 2) + sum(X.^2, 2)' - 2*(X*X')) / 2);
%     max(max(abs(F.G * F.G' - K)))      % about 1e-16
%
%   See also kelvara_fit, kelvara_transform, kelvara_constraints.

fname = kelvara_caller('kelvara_factor');
if nargin < 1
  error('kelvara:missingInput', '%s: needs X: kelvara_factor(X, ...).', fname);
end
kelvara_check_data(fname, X, 'X');
X = double(X);
defaults = struct('Kernel', 'linear', 'Sigma', [], 'Degree', 2, 'Offset', 1, ...
                  'Rank', [], 'Tol', [], 'Display', 'off');
opts = kelvara_options(fname, defaults, varargin);
kernel = kernel_option(fname, opts.Kernel);
degree = number_option(fname, 'Degree', opts.Degree, 'positive');
offset = number_option(fname, 'Offset', opts.Offset, 'finite');
rank = [];
if ~is_default(opts.Rank)
  rank = number_option(fname, 'Rank', opts.Rank, 'whole');
end
tol = [];
if ~is_default(opts.Tol)
  tol = number_option(fname, 'Tol', opts.Tol, 'nonnegative');
end
sigma = [];
if ~is_default(opts.Sigma)
  sigma = number_option(fname, 'Sigma', opts.Sigma, 'positive');
end
kelvara_progress(fname, opts.Display);

% The core names the function the user called in its refusals and lines.
caller = 'factor';
if strncmp(fname, 'kelvara_', 8)
  caller = fname(9:end);
end
[G, pivots, residual, traceK, center, sigma, dropped] = kelvara_core('factor', X, kernel, ...
    sigma, degree, offset, rank, tol, 0, char(opts.Display), caller);
F = struct('G', G, 'pivots', pivots, 'residual', residual, 'trace', traceK, ...
           'points', X(pivots, :), 'center', center, 'kernel', kernel, 'sigma', sigma, ...
           'degree', degree, 'offset', offset);
if ~isempty(dropped)
  warning('kelvara:droppedTrace', '%s: %s', fname, dropped);
end
end

function tf = is_default(value)
tf = isnumeric(value) && isempty(value);
end

function kernel = kernel_option(fname, kernel)
if isa(kernel, 'function_handle')
  return;
end
names = {'linear', 'rbf', 'poly'};
if (ischar(kernel) && size(kernel, 1) == 1) || (isa(kernel, 'string') && isscalar(kernel))
  kernel = lower(char(kernel));
  if any(strcmp(kernel, names))
    return;
  end
  error('kelvara:badOption', ...
        '%s: Kernel must be ''linear'', ''rbf'', ''poly'' or a function handle, not ''%s''.', ...
        fname, kernel);
end
error('kelvara:badOption', '%s: Kernel must be ''linear'', ''rbf'', ''poly'' or a function handle.', ...
      fname);
end

function value = number_option(fname, name, value, kind)
% A real numeric scalar of any class, used as double; the message names the option.
ok = isnumeric(value) && isscalar(value) && isreal(value) && ~issparse(value);
if ok
  value = double(value);
  ok = isfinite(value);
end
switch kind
  case 'positive'
    ok = ok && value > 0;
    what = 'a finite positive number';
  case 'nonnegative'
    ok = ok && value >= 0;
    what = 'a finite number, 0 or more';
  case 'whole'
    ok = ok && value >= 1 && value == floor(value);
    what = 'a positive whole number';
  otherwise
    what = 'a finite number';
end
if ~ok
  error('kelvara:badOption', '%s: %s must be %s (a real numeric scalar).', fname, name, what);
end
end

%!function [G, pivots, residual] = reference_factor (K, rank)
%! % The textbook pivoted incomplete Cholesky on a formed kernel matrix.
%! n = rows (K);  d = diag (K);  G = zeros (n, 0);  pivots = [];
%! for r = 1:rank
%!   [largest, p] = max (d);
%!   if ! (largest > 0), break; end
%!   g = (K(:, p) - G * G(p, :)') / sqrt (largest);
%!   g(pivots) = 0;  g(p) = sqrt (largest);
%!   G(:, r) = g;  pivots(r) = p;
%!   d = d - g .^ 2;  d(pivots) = 0;
%! end
%! residual = trace (K - G * G');
%!endfunction

%!function idx = nearest4 (Z, i)
%! d = sum ((Z - Z(i, :)) .^ 2, 2);
%! d(i) = Inf;
%! [~, order] = sort (d);
%! idx = order(1:4);
%!endfunction

%!shared X, K, Xc
%! X = [0 0 1; 1 0 0; 0 1 2; 1 1 1; 2 2 0; -1 0.5 3];
%! Xc = X - mean (X);
%! K = Xc * Xc';

%!test
%! % Rank n and Tol 0: the exact factor, for every named kernel and a handle.
%! sq = sum (X .^ 2, 2);
%! D = bsxfun (@plus, sq, sq') - 2 * (X * X');
%! laplace = @(A, B) exp(-sqrt(max(bsxfun(@plus, sum(A.^2, 2), sum(B.^2, 2)') - 2*A*B', 0)));
%! cases = {{'Kernel', 'rbf', 'Sigma', 1.5}, exp(-D / (2 * 1.5^2)); ...
%!          {'Kernel', 'poly', 'Degree', 3, 'Offset', 2}, (X*X' + 2) .^ 3; ...
%!          {'Kernel', laplace}, exp(-sqrt(max(D, 0))); ...
%!          {'Kernel', 'linear'}, K};
%! for k = 1:rows (cases)
%!   F = kelvara_factor (X, cases{k, 1}{:}, 'Rank', 6, 'Tol', 0);
%!   Kk = cases{k, 2};
%!   assert (F.G * F.G', Kk, 1e-12 * max (abs (Kk(:))));
%!   assert (F.trace, trace (Kk), 1e-12 * trace (Kk));
%! end

%!test
%! % The same pivots and factor as the textbook form on the formed matrix.
%! Y = [X; 0.5 * X(:, [2 3 1]) + 0.25];
%! Yc = Y - mean (Y);
%! sq = sum (Yc .^ 2, 2);
%! for sigma = [0.7 2]
%!   Kr = exp (-max (bsxfun (@plus, sq, sq') - 2 * (Yc * Yc'), 0) / (2 * sigma ^ 2));
%!   for rank = [3 8 12]
%!     F = kelvara_factor (Y, 'Kernel', 'rbf', 'Sigma', sigma, 'Rank', rank, 'Tol', 0);
%!     [G, pivots, residual] = reference_factor (Kr, rank);
%!     assert (F.pivots, pivots);
%!     assert (F.G, G, 1e-12);
%!     assert (F.residual, residual, 1e-12);
%!   end
%! end

%!test
%! % The linear kernel of 3 features has rank 3: the factor stops there.
%! F = kelvara_factor (X);
%! assert (columns (F.G), 3);
%! assert (F.G * F.G', K, 1e-12);
%! assert (abs (F.residual) < 1e-10);
%! assert (F.center, mean (X), 1e-15);
%! % The first pivot is the point with the largest diagonal; G(pivots,:) is lower triangular.
%! [~, first] = max (diag (K));
%! assert (F.pivots(1), first);
%! L = F.G(F.pivots, :);
%! assert (L, tril (L));
%! assert (F.points, X(F.pivots, :));

%!test
%! % Lower rank: the residual is the true trace of K - G*G' and falls as r grows.
%! R = [];
%! Kr = exp (-(bsxfun (@plus, sum (X.^2, 2), sum (X.^2, 2)') - 2 * (X * X')) / 2);
%! for r = 1:6
%!   F = kelvara_factor (X, 'Kernel', 'rbf', 'Sigma', 1, 'Rank', r, 'Tol', 0);
%!   assert (F.residual, trace (Kr - F.G * F.G'), 1e-12);
%!   R(end + 1) = F.residual;
%! end
%! assert (all (diff (R) < 0));

%!test
%! % Tol: stops once the largest remaining diagonal is at or below it.
%! F = kelvara_factor (X, 'Kernel', 'rbf', 'Sigma', 4, 'Rank', 6, 'Tol', 0.01);
%! assert (columns (F.G) < 6);
%! E = exp (-(bsxfun (@plus, sum (X.^2, 2), sum (X.^2, 2)') - 2 * (X * X')) / 32) - F.G * F.G';
%! assert (max (diag (E)) <= 0.01);
%! % One step fewer leaves a diagonal above Tol: it did not stop early.
%! H = kelvara_factor (X, 'Kernel', 'rbf', 'Sigma', 4, 'Rank', columns (F.G) - 1, 'Tol', 0);
%! assert (max (diag (E + F.G * F.G' - H.G * H.G')) > 0.01);

%!test
%! % A large constant offset of a feature changes neither the linear factor's
%! % rank nor its distances, nor the neighbours of the learnt metric.
%! D = kelvara_data ('iris');
%! offset = [0 0 1e6 0];
%! F0 = kelvara_factor (D.X);
%! F1 = kelvara_factor (D.X + offset);
%! assert (columns (F1.G), 4);
%! assert (F1.G * F1.G', F0.G * F0.G', 1e-8);
%! assert (F1.center, F0.center + offset, 1e-9);
%! loo = @(Z) mean (arrayfun (@(i) mode (D.y(nearest4 (Z, i))) ~= D.y(i), 1:150));
%! m0 = kelvara_fit (D.X, D.y);
%! m1 = kelvara_fit (D.X + offset, D.y);
%! Z0 = kelvara_transform (m0, D.X);
%! Z1 = kelvara_transform (m1, D.X + offset);
%! assert (loo (Z1), loo (Z0));
%! assert (loo (Z1) < 0.1);

%!test
%! % The RBF width from the data: the median distance over all pairs for few
%! % points, over a fixed sample of pairs for many, the same on every call.
%! Y = [X; 2 * X + 1; -X];
%! F = kelvara_factor (Y, 'Kernel', 'rbf', 'Rank', 3);
%! dist = sqrt (max (bsxfun (@plus, sum (Y.^2, 2), sum (Y.^2, 2)') - 2 * (Y * Y'), 0));
%! assert (F.sigma, median (dist(triu (true (rows (Y)), 1))), 1e-12);
%! state = rand ('state');  rand ('state', 3);
%! W = bsxfun (@times, rand (1400, 3), [1 2 3]);
%! rand ('state', state);
%! F = kelvara_factor (W, 'Kernel', 'rbf', 'Rank', 2);
%! dist = sqrt (max (bsxfun (@plus, sum (W.^2, 2), sum (W.^2, 2)') - 2 * (W * W'), 0));
%! assert (abs (F.sigma / median (dist(triu (true (1400), 1))) - 1) < 0.05);
%! assert (kelvara_factor (W, 'Kernel', 'rbf', 'Rank', 2).sigma, F.sigma);

%!test
%! % Numbers of any real numeric class, used as double.
%! F = kelvara_factor (X, 'Kernel', 'rbf', 'Sigma', single (1.5), 'Rank', int32 (4), 'Tol', uint8 (0));
%! H = kelvara_factor (X, 'Kernel', 'rbf', 'Sigma', 1.5, 'Rank', 4, 'Tol', 0);
%! assert (isequal (F, H));
%! assert (class (F.sigma), 'double');

%!warning id=kelvara:droppedTrace kelvara_factor (mod ((1:600)' * sqrt (2:501), 1));
%!test
%! % Past 100 columns the default rank goes on while more than 1% of the
%! % trace is left: here to about 150 of the 150 dimensions, with no warning.
%! warning ('error', 'kelvara:droppedTrace', 'local');
%! F = kelvara_factor (mod ((1:300)' * sqrt (2:151), 1));
%! assert (columns (F.G) > 100 && F.residual <= 0.01 * F.trace);
%!test
%! % The trace dropped at a rank the caller asked for is not warned about.
%! warning ('error', 'kelvara:droppedTrace', 'local');
%! F = kelvara_factor (mod ((1:300)' * sqrt (2:151), 1), 'Rank', 100);
%! assert (F.residual > 0.01 * F.trace);

%!test
%! % Progress only for runs that last: a short one prints nothing.
%! assert (evalc ('kelvara_factor (X, ''Display'', ''iter'');'), '');

%!test
%! % A kernel that is not positive semi-definite: refused with the size of the violation.
%! D = kelvara_data ('iris');
%! try
%!   kelvara_factor (D.X(1:10, :), 'Kernel', 'poly', 'Offset', -50, 'Rank', 10, 'Tol', 0);
%!   error ('accepted');
%! catch err
%!   assert (err.identifier, 'kelvara:badKernel');
%!   assert (! isempty (strfind (err.message, 'not positive semi-definite')));
%!   assert (! isempty (regexp (err.message, 'diagonal of -[0-9.e+]+')));
%! end

%!error id=kelvara:missingInput kelvara_factor ()
%!error <Kernel must be> kelvara_factor (X, 'Kernel', 'cubic')
%!error <not finite> kelvara_factor ([1 NaN; 2 3])
%!error <name/value pairs> kelvara_factor (X, 'Rank')
%!error <kelvara_factor: the kernel is not positive semi-definite: k\(x, x\)> kelvara_factor (X, 'Kernel', @(A, B) -A * B')
%!error id=kelvara:badData kelvara_factor ({1})
%!error id=kelvara:badOption kelvara_factor (X, 'NoSuchOption', 1)
%!error id=kelvara:badKernel kelvara_factor (X, 'Kernel', @(A, B) ones (rows (A), 2))

%!test
%! % Refusals: each names the option or the real cause.
%! cases = {
%!   {X, 'Kernel', 'cubic'},                       'kelvara:badOption', 'Kernel must be';
%!   {X, 'Kernel', 3},                             'kelvara:badOption', 'Kernel must be';
%!   {X, 'Rank', 1.5},                             'kelvara:badOption', 'Rank must be a positive whole';
%!   {X, 'Rank', true},                            'kelvara:badOption', 'Rank must be';
%!   {X, 'Rank', [2 3]},                           'kelvara:badOption', 'Rank must be';
%!   {X, 'Kernel', 'rbf', 'Sigma', -1},            'kelvara:badOption', 'Sigma must be a finite positive';
%!   {X, 'Kernel', 'rbf', 'Sigma', 'wide'},        'kelvara:badOption', 'Sigma must be';
%!   {X, 'Degree', NaN},                           'kelvara:badOption', 'Degree must be';
%!   {X, 'Offset', 1i},                            'kelvara:badOption', 'Offset must be';
%!   {X, 'Tol', -1},                               'kelvara:badOption', 'Tol must be';
%!   {X, 'Tol', {0}},                              'kelvara:badOption', 'Tol must be';
%!   {X, 'Display', 'loud'},                       'kelvara:badOption', 'Display must be';
%!   {zeros(5, 3)},                                'kelvara:badData',   'X has no spread';
%!   {[1 2; 3 5; 4 4] * 1e-160},                   'kelvara:badData',   'underflow';
%!   {ones(5, 3), 'Kernel', 'rbf'},                'kelvara:badData',   'give Sigma';
%!   {X, 'Kernel', 'poly', 'Degree', 2.5, 'Offset', -1}, 'kelvara:badKernel', 'complex values';
%!   {[X; -X], 'Kernel', 'poly', 'Degree', 2.5},   'kelvara:badKernel', 'Degree 2.5 is not whole';
%!   {1e100 * X, 'Kernel', 'poly', 'Degree', 4},   'kelvara:badKernel', 'not finite';
%!   {X, 'Kernel', @(A, B) sqrt(-ones(rows(A), rows(B)))}, 'kelvara:badKernel', 'complex values';
%!   {X, 'Kernel', @(A, B) zeros(rows(A), rows(B))}, 'kelvara:badKernel', 'zero at every point'};
%! for k = 1:rows (cases)
%!   try
%!     kelvara_factor (cases{k, 1}{:});
%!     error ('case %d accepted', k);
%!   catch err
%!     assert (err.identifier, cases{k, 2}, sprintf ('case %d: %s', k, err.message));
%!     assert (strncmp (err.message, 'kelvara_factor: ', 16), sprintf ('case %d', k));
%!     assert (! isempty (strfind (err.message, cases{k, 3})), sprintf ('case %d: %s', k, err.message));
%!   end
%! end

%!test
%! % Called by another toolbox function, the factor's refusals name that function.
%! y = [1; 1; 1; 2; 2; 2];
%! cases = {{zeros(6, 2), y},                                    'kelvara:badData',   'no spread';
%!          {X, y, 'Kernel', 'poly', 'Degree', 2.5, 'Offset', -1}, 'kelvara:badKernel', 'complex values';
%!          {X, y, 'Rank', 0},                                     'kelvara:badOption', 'Rank must be'};
%! for k = 1:rows (cases)
%!   try
%!     kelvara_fit (cases{k, 1}{:});
%!     error ('case %d accepted', k);
%!   catch err
%!     assert (err.identifier, cases{k, 2}, sprintf ('case %d: %s', k, err.message));
%!     assert (strncmp (err.message, 'kelvara_fit: ', 13), sprintf ('case %d: %s', k, err.message));
%!     assert (! isempty (strfind (err.message, cases{k, 3})), sprintf ('case %d: %s', k, err.message));
%!   end
%! end

%!demo
%! % The residual of an RBF factor of 200 points falls fast with the rank.
%! X = [randn(100, 2); bsxfun(@plus, randn(100, 2), [4 0])];
%! for r = [2 5 10 20 40]
%!   F = kelvara_factor (X, 'Kernel', 'rbf', 'Sigma', 1, 'Rank', r, 'Tol', 0);
%!   fprintf ('rank %2d: residual trace %.3g\n', r, F.residual);
%! end
