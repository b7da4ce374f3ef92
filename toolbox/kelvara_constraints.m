function [C, bounds] = kelvara_constraints(y, G, varargin)
%KELVARA_CONSTRAINTS  Pairwise distance constraints drawn from class labels.
%   C = kelvara_constraints(Y, G) returns the constraint table that
%   kelvara_mex takes: one row [p q delta bound] per pair of labelled points
%   p and q. Pairs of the same class get delta = 1 and the lower bound l
%   (their squared distance is to stay at most l); pairs of different classes
%   get delta = -1 and the upper bound u (at least u). The bounds are the 5th
%   and 95th percentiles of the drawn pairs' squared distances under the
%   starting kernel K0 = G*G'.
%     Y  n-by-1 numeric or logical labels; NaN marks an unlabelled point,
%        which no constraint uses.
%     G  n-by-r factor of the starting kernel (see kelvara_factor).
%   [C, BOUNDS] = kelvara_constraints(...) also returns BOUNDS = [l u].
%
%   Pairs are drawn uniformly, with the toolbox's own seeded generator, so
%   that the table is the same on every machine and in MATLAB and Octave. A
%   draw that kelvara_mex would refuse (the same point twice, or two points
%   with identical rows of G) is skipped and drawn again.
%
%   Options (name/value):
%     'Count'        number of constraints (default 20*k^2, k the number of
%                    classes among the labelled points)
%     'Seed'         seed of the generator (default 1)
%     'Percentiles'  [pl pu], percentiles for l and u (default [5 95])
%     'Bounds'       [l u] given explicitly, finite and positive (overrides
%                    'Percentiles')
%
%   Example:
%     y = [1; 1; 2; 2; 1];
%     G = [0 0; 0.1 0; 1 1; 1.1 1; 0 0.2];
%     [C, bounds] = kelvara_constraints(y, G, 'Count', 6);
%     C(:, 3)'                        % +1 for same-class pairs, -1 otherwise
%
%   See also kelvara_fit, kelvara_factor, kelvara_mex.

fname = 'kelvara_constraints';
if ~(isnumeric(y) || islogical(y)) || ~isreal(y) || ~isvector(y) || isempty(y)
  error('kelvara:badLabels', '%s: Y must be a non-empty numeric or logical vector of labels.', fname);
end
y = double(y(:));
kelvara_check_data(fname, G, 'G');
if size(G, 1) ~= numel(y)
  error('kelvara:sizeMismatch', '%s: G must have one row per label (%d), not %d.', ...
        fname, numel(y), size(G, 1));
end
if any(isinf(y))
  error('kelvara:badLabels', '%s: labels must be finite (NaN for unlabelled points).', fname);
end
labelled = find(~isnan(y));
classes = unique(y(labelled));
defaults = struct('Count', 20 * numel(classes) ^ 2, 'Seed', 1, 'Percentiles', [5 95], ...
                  'Bounds', []);
opts = kelvara_options(fname, defaults, varargin);
count = opts.Count;
if ~isnumeric(count) || ~isscalar(count) || ~isreal(count) || ~(count >= 1) || ...
   count ~= floor(count) || ~isfinite(count)
  error('kelvara:badOption', '%s: Count must be a positive whole number.', fname);
end
seed = opts.Seed;
if ~isnumeric(seed) || ~isscalar(seed) || ~isreal(seed) || ~isfinite(seed)
  error('kelvara:badOption', '%s: Seed must be a finite number.', fname);
end
pct = opts.Percentiles;
if ~isnumeric(pct) || numel(pct) ~= 2 || ~isreal(pct) || any(~(pct >= 0 & pct <= 100))
  error('kelvara:badOption', '%s: Percentiles must be two numbers in 0..100.', fname);
end
given = opts.Bounds;
if ~isempty(given) && (~isnumeric(given) || numel(given) ~= 2 || ~isreal(given) || ...
                       any(~(given > 0)) || any(~isfinite(given)))
  error('kelvara:badOption', '%s: Bounds must be two finite positive numbers [l u].', fname);
end

% Some pair of labelled points with different rows of G must exist.
m = numel(labelled);
distinctRows = 0;
if m >= 2
  distinctRows = size(unique(G(labelled, :), 'rows'), 1);
end
if distinctRows < 2
  error('kelvara:noValidPairs', ...
        ['%s: the labels allow no valid pair: at least two labelled points with ' ...
         'different rows of G are needed.'], fname);
end

state = kelvara_seed(seed);
C = zeros(count, 4);
made = 0;
tries = 0;
% Generous, yet bounded: valid pairs are at least 1 in m^2 draws.
maxTries = 100 * count + 10 * m ^ 2;
while made < count
  tries = tries + 1;
  if tries > maxTries
    error('kelvara:noValidPairs', '%s: too few valid pairs were found among %d draws.', ...
          fname, maxTries);
  end
  [a, state] = kelvara_draw(state, m);
  [b, state] = kelvara_draw(state, m);
  p = labelled(a);
  q = labelled(b);
  if p == q || isequal(G(p, :), G(q, :))
    continue;
  end
  made = made + 1;
  if y(p) == y(q)
    C(made, 1:3) = [p q 1];
  else
    C(made, 1:3) = [p q -1];
  end
end

if isempty(given)
  v = G(C(:, 1), :) - G(C(:, 2), :);
  distances = sum(v .^ 2, 2);
  bounds = kelvara_percentile(distances, sort(pct(:)'));
  % A percentile can only be zero when distances underflow; keep the bounds usable.
  bounds = max(bounds, realmin);
else
  bounds = given(:)';
end
same = C(:, 3) == 1;
C(same, 4) = bounds(1);
C(~same, 4) = bounds(2);
end

%!function v = prctile_ref (x, p)
%! x = sort (x);
%! m = numel (x);
%! pos = min (max (p / 100 * m + 0.5, 1), m);
%! v = interp1 (1:m, x, pos);
%!endfunction

%!shared y, G
%! y = [1; 1; 1; 2; 2; 2; 3; 3; NaN; 3];
%! G = [0 0; 0.2 0; 0 0.3; 2 2; 2.1 2; 2 2.4; -2 1; -2.2 1.1; 9 9; -2 1.3];

%!test
%! [C, bounds] = kelvara_constraints (y, G);
%! assert (size (C), [180 4]);                 % 20 * 3^2
%! assert (all (C(:, 1) ~= C(:, 2)));
%! assert (~any (C(:, 1) == 9 | C(:, 2) == 9)); % the unlabelled point
%! same = y(C(:, 1)) == y(C(:, 2));
%! assert (C(:, 3), 2 * same - 1);
%! assert (C(same, 4), repmat (bounds(1), nnz (same), 1));
%! assert (C(~same, 4), repmat (bounds(2), nnz (~same), 1));
%! d = sum ((G(C(:, 1), :) - G(C(:, 2), :)) .^ 2, 2);
%! assert (bounds, [prctile_ref(d, 5), prctile_ref(d, 95)], 1e-12);

%!test
%! % The same table for the same seed; another seed, another table.
%! C1 = kelvara_constraints (y, G, 'Seed', 7, 'Count', 50);
%! C2 = kelvara_constraints (y, G, 'Seed', 7, 'Count', 50);
%! C3 = kelvara_constraints (y, G, 'Seed', 8, 'Count', 50);
%! assert (isequal (C1, C2));
%! assert (~isequal (C1, C3));

%!test
%! % The fixed default seed gives this table on every machine and host.
%! C = kelvara_constraints (y, G, 'Count', 4, 'Bounds', [0.5 4]);
%! assert (C, kelvara_constraints (y, G, 'Count', 4, 'Bounds', [0.5 4], 'Seed', 1));
%! assert (C(:, 4)', 0.5 * (C(:, 3)' == 1) + 4 * (C(:, 3)' == -1));

%!test
%! % Identical rows of G are never paired: the module would refuse them.
%! Gd = G;
%! Gd(2, :) = Gd(1, :);
%! Gd(5, :) = Gd(4, :);
%! C = kelvara_constraints (y, Gd, 'Count', 500);
%! pairs = sort (C(:, 1:2), 2);
%! assert (~any (ismember (pairs, [1 2; 4 5], 'rows')));
%! evalc ('kelvara_mex (C, Gd, Gd, 1e-3, 1, 100, [])');

%!test
%! % One class: only similar pairs, with the lower bound.
%! C = kelvara_constraints ([1; 1; 1], [0 0; 1 0; 0 1]);
%! assert (size (C, 1), 20);
%! assert (all (C(:, 3) == 1));

%!error <allow no valid pair> kelvara_constraints ([1; NaN; NaN], [0 0; 1 0; 0 1])
%!error <allow no valid pair> kelvara_constraints ([1; 2], [1 1; 1 1])
%!error <one row per label> kelvara_constraints (y, G(1:4, :))
%!error <Count must be> kelvara_constraints (y, G, 'Count', 0)
%!error <Bounds must be> kelvara_constraints (y, G, 'Bounds', [0 1])
%!error <Percentiles must be> kelvara_constraints (y, G, 'Percentiles', [5 101])
%!error <labels> kelvara_constraints ({1, 2}, G)
%!error id=kelvara:noValidPairs kelvara_constraints ([1; NaN; NaN], [0 0; 1 0; 0 1])
%!error id=kelvara:badOption kelvara_constraints (y, G, 'Count', -1)
%!error id=kelvara:sizeMismatch kelvara_constraints (y, G(1:4, :))
%!error id=kelvara:badLabels kelvara_constraints ([1; Inf; 2], [0 0; 1 0; 0 1])

%!demo
%! % Constraints for the Iris-like toy problem, then a learnt kernel.
%! y = [1; 1; 1; 2; 2; 2];
%! G = [0 0; 0.5 0; 0 0.5; 1 1; 1.5 1; 1 1.5];
%! [C, bounds] = kelvara_constraints (y, G, 'Count', 12);
%! disp (C);
%! fprintf ('bounds: l = %.3f, u = %.3f\n', bounds);
