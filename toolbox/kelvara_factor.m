function F = kelvara_factor(X, varargin)
%KELVARA_FACTOR  Low-rank factor of a kernel by pivoted incomplete Cholesky.
%   F = kelvara_factor(X) returns the factor of the linear kernel K0 = X*X'
%   over the rows of X (n points, d features): a struct whose field G is an
%   n-by-r matrix with G*G' approximating K0. The n-by-n kernel is never
%   formed: each step takes the point with the largest remaining diagonal
%   (the first such point on ties) as the next pivot and evaluates only the
%   kernel column of that point.
%
%   F = kelvara_factor(X, Name, Value, ...) with options:
%     'Kernel'  'linear' (default)  k(x, y) = x*y'
%               'rbf'               k(x, y) = exp(-|x - y|^2 / (2*Sigma^2))
%               'poly'              k(x, y) = (x*y' + Offset)^Degree
%               a function handle   K = k(A, B), the kernel block between
%                                   the rows of A and those of B
%     'Sigma'   width of 'rbf' (default sqrt(d/2), i.e. exp(-|x-y|^2/d))
%     'Degree'  degree of 'poly' (default 2)
%     'Offset'  offset of 'poly' (default 1)
%     'Rank'    largest r (default min(n, 100))
%     'Tol'     stop when the largest remaining diagonal falls to or below
%               Tol (default 1e-10 times the largest diagonal of K0).
%               'Tol', 0 with 'Rank', n gives the exact factor.
%
%   F has the fields
%     G          n-by-r factor, K0 ~ G*G'
%     pivots     1-by-r indices of the pivot points, in the order taken
%     residual   trace of K0 - G*G' (the sum of the remaining diagonal)
%     points     the pivot points X(pivots, :), to map new points
%     kernel, sigma, degree, offset    the kernel, as given or defaulted
%   A new point x maps to the row g with g*G(pivots, :)' = k(x, points),
%   solved in the order the factor was built (see kelvara_transform).
%
%   Example:
%     X = [0 0; 1 0; 0 1; 1 1; 2 2];
%     F = kelvara_factor(X, 'Kernel', 'rbf', 'Sigma', 1, 'Rank', 5, 'Tol', 0);
%     K = exp(-(sum(X.^2, 2) + sum(X.^2, 2)' - 2*(X*X')) / 2);
%     max(max(abs(F.G * F.G' - K)))      % about 1e-16
%
%   See also kelvara_fit, kelvara_transform, kelvara_constraints.

fname = 'kelvara_factor';
kelvara_check_data(fname, X, 'X');
X = double(X);
[n, d] = size(X);
defaults = struct('Kernel', 'linear', 'Sigma', [], 'Degree', 2, 'Offset', 1, ...
                  'Rank', [], 'Tol', []);
opts = kelvara_options(fname, defaults, varargin);

kernel = opts.Kernel;
if ischar(kernel)
  kernel = lower(kernel);
  if ~any(strcmp(kernel, {'linear', 'rbf', 'poly'}))
    error('kelvara:badOption', ...
          '%s: Kernel must be ''linear'', ''rbf'', ''poly'' or a function handle, not ''%s''.', ...
          fname, opts.Kernel);
  end
elseif ~isa(kernel, 'function_handle')
  error('kelvara:badOption', ...
        '%s: Kernel must be ''linear'', ''rbf'', ''poly'' or a function handle.', fname);
end
sigma = opts.Sigma;
if isempty(sigma)
  sigma = sqrt(d / 2);
end
check_scalar(fname, 'Sigma', sigma, true);
check_scalar(fname, 'Degree', opts.Degree, true);
check_scalar(fname, 'Offset', opts.Offset, false);
rank = opts.Rank;
if isempty(rank)
  rank = min(n, 100);
end
check_scalar(fname, 'Rank', rank, true);
if rank ~= floor(rank)
  error('kelvara:badOption', '%s: Rank must be a positive whole number.', fname);
end
rank = min(rank, n);

F = struct('G', [], 'pivots', [], 'residual', [], 'points', [], 'kernel', kernel, ...
           'sigma', sigma, 'degree', opts.Degree, 'offset', opts.Offset);
diagonal = kernel_diagonal(F, X);
if ~all(isfinite(diagonal)) || any(diagonal < 0)
  error('kelvara:badKernel', ...
        '%s: the kernel''s diagonal k(x, x) must be finite and non-negative.', fname);
end
tol = opts.Tol;
if isempty(tol)
  tol = 1e-10 * max(diagonal);
end
if ~isnumeric(tol) || ~isscalar(tol) || ~isreal(tol) || ~(tol >= 0) || ~isfinite(tol)
  error('kelvara:badOption', '%s: Tol must be a finite number, 0 or more.', fname);
end

G = zeros(n, rank);
pivots = zeros(1, rank);
r = 0;
while r < rank
  [largest, p] = max(diagonal);
  if ~(largest > tol)
    break;
  end
  r = r + 1;
  column = kelvara_kernel(F, X, X(p, :));
  if ~isequal(size(column), [n 1]) || ~all(isfinite(column))
    error('kelvara:badKernel', ...
          '%s: the kernel must return a finite n-by-1 block for n points and one.', fname);
  end
  pivot = sqrt(largest);
  G(:, r) = (column - G(:, 1:r-1) * G(p, 1:r-1)') / pivot;
  G(p, r) = pivot;
  pivots(r) = p;
  diagonal = diagonal - G(:, r) .^ 2;
  diagonal(pivots(1:r)) = 0;
end
F.G = G(:, 1:r);
F.pivots = pivots(1:r);
F.residual = sum(max(diagonal, 0));
F.points = X(F.pivots, :);
end

function check_scalar(fname, name, value, positive)
ok = isnumeric(value) && isscalar(value) && isreal(value) && isfinite(value);
if ok && positive
  ok = value > 0;
end
if ~ok
  if positive
    error('kelvara:badOption', '%s: %s must be a finite positive number.', fname, name);
  end
  error('kelvara:badOption', '%s: %s must be a finite number.', fname, name);
end
end

function v = kernel_diagonal(F, X)
% k(x, x) for every row: in closed form for the named kernels, row by row for a
% handle (which is only asked for blocks).
if ischar(F.kernel)
  switch F.kernel
    case 'linear'
      v = sum(X .^ 2, 2);
    case 'rbf'
      v = ones(size(X, 1), 1);
    otherwise
      v = (sum(X .^ 2, 2) + F.offset) .^ F.degree;
  end
else
  v = zeros(size(X, 1), 1);
  for i = 1:size(X, 1)
    value = F.kernel(X(i, :), X(i, :));
    if ~isnumeric(value) || ~isscalar(value) || ~isreal(value)
      error('kelvara:badKernel', ...
            'kelvara_factor: the kernel must return a real 1-by-1 block for two single points.');
    end
    v(i) = value;
  end
end
end

%!shared X, K
%! X = [0 0 1; 1 0 0; 0 1 2; 1 1 1; 2 2 0; -1 0.5 3];
%! K = X * X';

%!test
%! % Rank n and Tol 0: the exact factor, for every named kernel and a handle.
%! sq = sum (X .^ 2, 2);
%! D = bsxfun (@plus, sq, sq') - 2 * (X * X');
%! laplace = @(A, B) exp(-sqrt(max(bsxfun(@plus, sum(A.^2, 2), sum(B.^2, 2)') - 2*A*B', 0)));
%! cases = {{'Kernel', 'rbf', 'Sigma', 1.5}, exp(-D / (2 * 1.5^2)); ...
%!          {'Kernel', 'poly', 'Degree', 3, 'Offset', 2}, (X*X' + 2) .^ 3; ...
%!          {'Kernel', laplace}, exp(-sqrt(max(D, 0)))};
%! for k = 1:rows (cases)
%!   F = kelvara_factor (X, cases{k, 1}{:}, 'Rank', 6, 'Tol', 0);
%!   Kk = cases{k, 2};
%!   assert (size (F.G), [6 6]);
%!   assert (F.G * F.G', Kk, 1e-12 * max (abs (Kk(:))));
%!   assert (sort (F.pivots), 1:6);
%! end

%!test
%! % The linear kernel of 3 features has rank 3: the factor stops there.
%! F = kelvara_factor (X);
%! assert (columns (F.G), 3);
%! assert (F.G * F.G', K, 1e-12);
%! assert (F.residual < 1e-10);
%! % The first pivot is the point with the largest diagonal; G(pivots,:) is lower triangular.
%! [~, first] = max (diag (K));
%! assert (F.pivots(1), first);
%! L = F.G(F.pivots, :);
%! assert (L, tril (L));

%!test
%! % Lower rank: the trace of the residual falls as r grows, and is exact.
%! R = [];
%! for r = 1:6
%!   F = kelvara_factor (X, 'Kernel', 'rbf', 'Sigma', 1, 'Rank', r, 'Tol', 0);
%!   E = exp (-(bsxfun (@plus, sum (X.^2, 2), sum (X.^2, 2)') - 2 * (X * X')) / 2) - F.G * F.G';
%!   assert (F.residual, trace (E), 1e-12);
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

%!error <Kernel must be> kelvara_factor (X, 'Kernel', 'cubic')
%!error <Rank must be> kelvara_factor (X, 'Rank', 1.5)
%!error <Sigma must be> kelvara_factor (X, 'Kernel', 'rbf', 'Sigma', -1)
%!error <not finite> kelvara_factor ([1 NaN; 2 3])
%!error <name/value pairs> kelvara_factor (X, 'Rank')
%!error <Tol must be> kelvara_factor (X, 'Tol', -1)
%!error <kernel's diagonal> kelvara_factor (X, 'Kernel', @(A, B) -A * B')
%!error id=kelvara:badOption kelvara_factor (X, 'Kernel', 'cubic')
%!error id=kelvara:badData kelvara_factor ({1})
%!error id=kelvara:badOption kelvara_factor (X, 'NoSuchOption', 1)
%!error id=kelvara:badKernel kelvara_factor (X, 'Kernel', @(A, B) ones (rows (A), 2))

%!demo
%! % The residual of an RBF factor of 200 points falls fast with the rank.
%! X = [randn(100, 2); bsxfun(@plus, randn(100, 2), [4 0])];
%! for r = [2 5 10 20 40]
%!   F = kelvara_factor (X, 'Kernel', 'rbf', 'Sigma', 1, 'Rank', r, 'Tol', 0);
%!   fprintf ('rank %2d: residual trace %.3g\n', r, F.residual);
%! end
