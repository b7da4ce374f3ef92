function [C, bounds] = kelvara_constraints(y, G, varargin)
%KELVARA_CONSTRAINTS  Pairwise distance constraints drawn from class labels.
%   C = kelvara_constraints(Y, G) returns the constraint table that
%   kelvara_mex takes: one row [p q delta bound] per pair of labelled points
%   p and q. Pairs of the same class get delta = 1 and the lower bound l
%   (their squared distance is to stay at most l); pairs of different classes
%   get delta = -1 and the upper bound u (at least u). The bounds are the 5th
%   and 95th percentiles of the drawn pairs' squared distances under the
%   starting kernel K0 = G*G'.
%     Y  n labels: numeric, logical, a char matrix (a row a label), a cell
%        array of char rows (and in MATLAB categorical or string); NaN, ''
%        or <undefined> marks an unlabelled point, which no constraint uses.
%     G  n-by-r factor of the starting kernel (see kelvara_factor).
%   [C, BOUNDS] = kelvara_constraints(...) also returns BOUNDS = [l u].
%
%   Pairs are drawn uniformly, with the toolbox's own seeded generator, so
%   that the table is the same on every machine and in MATLAB and Octave. A
%   draw that kelvara_mex would refuse (the same point twice, or two points
%   with identical rows of G) is skipped, and so is a pair of identical
%   points (identical rows of the option Points, when given): a constraint
%   between copies of one point can never be met.
%
%   The draw, exactly (a port must repeat it bit for bit):
%     labelled = the labelled points' indices, ascending; m = their number
%     state = kelvara_seed(Seed): s = mod(floor(|Seed|), 2^31 - 2);
%             state = 1 + mod(s*69621 + 12345, 2^31 - 2), then three steps
%     a step: state <- 48271*state mod (2^31 - 1) (exact integers)
%     each try: a step, a = 1 + mod(state, m); a step, b = 1 + mod(state, m);
%             p = labelled(a), q = labelled(b); kept, as the next row, when
%             p ~= q, G(p,:) ~= G(q,:) somewhere and (Points given)
%             Points(p,:) ~= Points(q,:) somewhere; else skipped
%     until Count rows (at most 100*Count + min(10*m^2, 1e7) tries, then
%     kelvara:noValidPairs); delta = 1 if the classes are equal, else -1
%     squared distance of a row: the sum over j = 1..r, in that order, of
%             (G(p,j) - G(q,j))^2
%     [l u]: the percentiles sort(Percentiles) of those distances, as
%             MATLAB's prctile defines them: the sorted values sit at
%             100*(i - 0.5)/c percent, linear between, the extremes beyond.
%   The tries run in vectorised batches that take the generator's states in
%   this order, so the table is that of a loop over single tries.
%
%   Options (name/value; names, and text values, char rows or string
%   scalars, so that Name=Value works too):
%     'Count'        number of constraints (default max(20*k^2, 1000), k the
%                    number of classes among the labelled points, as for
%                    kelvara_fit; 20 for a single class); refused
%                    (kelvara:tooLarge) beyond 44,739,242, whose table and
%                    the module's working data would take 2 GiB
%     'Seed'         seed of the generator (default 1), any finite real
%                    number (integer types are taken as doubles)
%     'Percentiles'  [pl pu], percentiles for l and u (default [5 95])
%     'Bounds'       [l u] given explicitly, finite and positive (overrides
%                    'Percentiles')
%     'Points'       [] (default) or the n points, one a row (the X that G
%                    was made from): identical rows are never paired
%
%   Refused, before any work: labels with fewer than two labelled points
%   (kelvara:badLabels); more than ten classes and more classes than half
%   the labelled points (kelvara:tooManyClasses: continuous values passed as
%   labels); squared distances or percentile bounds that are not finite and
%   positive in double (kelvara:badScale: rescale the data).
%
%   Example:
%     y = [1; 1; 2; 2; 1];
%     G = [0 0; 0.1 0; 1 1; 1.1 1; 0 0.2];
%     [C, bounds] = kelvara_constraints(y, G, 'Count', 6);
%     C(:, 3)'                        % +1 for same-class pairs, -1 otherwise
%
%   See also kelvara_fit, kelvara_factor, kelvara_mex.

fname = 'kelvara_constraints';
if nargin < 2
  error('kelvara:missingInput', '%s: Y and G are needed: kelvara_constraints(Y, G, ...).', fname);
end
kelvara_check_data(fname, G, 'G');
G = double(G);
n = size(G, 1);
if (isnumeric(y) || islogical(y)) && isvector(y) && numel(y) ~= n
  error('kelvara:sizeMismatch', '%s: G must have one row per label (%d), not %d.', ...
        fname, numel(y), n);
end
index = kelvara_labels(fname, y, n, 'Y');
defaults = struct('Count', [], 'Seed', 1, 'Percentiles', [5 95], 'Bounds', [], 'Points', []);
opts = kelvara_options(fname, defaults, varargin);
opts = kelvara_check_pair_options(fname, opts);
points = opts.Points;
if ~isempty(points)
  kelvara_check_data(fname, points, 'Points');
  if size(points, 1) ~= n
    error('kelvara:sizeMismatch', '%s: Points must have one row per row of G (%d), not %d.', ...
          fname, n, size(points, 1));
  end
end
k = kelvara_check_classes(fname, index, 'Y');
count = opts.Count;
if isempty(count)
  % kelvara_fit's rule: few classes need more than 20*k^2 pairs.
  count = 20 * k ^ 2;
  if k >= 2
    count = max(count, 1000);
  end
  count = kelvara_option_value(fname, sprintf('Count (by default max(20*k^2, 1000), k = %d classes)', k), ...
                               count, 'count');
end
% The draws and the bounds in the compiled core: the same table in every host.
C = kelvara_core('pairs', index, G, double(points), count, opts.Seed, 0, 'constraints');
[C, bounds] = kelvara_core('bounds', C, G, opts.Percentiles, opts.Bounds, 0, 'constraints');
end

%!function v = prctile_ref (x, p)
%! x = sort (x);
%! m = numel (x);
%! pos = min (max (p / 100 * m + 0.5, 1), m);
%! v = interp1 (1:m, x, pos);
%!endfunction

%!function C = draw_ref (y, G, X, count, seed)
%! % The draw as the help states it, one try at a time.
%! s = mod (floor (abs (seed)), 2147483646);
%! state = 1 + mod (s * 69621 + 12345, 2147483646);
%! for k = 1:3
%!   state = mod (48271 * state, 2147483647);
%! end
%! labelled = find (~isnan (y));
%! m = numel (labelled);
%! C = zeros (0, 3);
%! while rows (C) < count
%!   state = mod (48271 * state, 2147483647);
%!   p = labelled(1 + mod (state, m));
%!   state = mod (48271 * state, 2147483647);
%!   q = labelled(1 + mod (state, m));
%!   if p ~= q && any (G(p, :) ~= G(q, :)) && (isempty (X) || any (X(p, :) ~= X(q, :)))
%!     C(end + 1, :) = [p q 2 * (y(p) == y(q)) - 1];
%!   end
%! end
%!endfunction

%!function i = fillmissing_ref (y)
%! i = y;
%! i(isnan (y)) = 4;
%!endfunction

%!shared y, G
%! y = [1; 1; 1; 2; 2; 2; 3; 3; NaN; 3];
%! G = [0 0; 0.2 0; 0 0.3; 2 2; 2.1 2; 2 2.4; -2 1; -2.2 1.1; 9 9; -2 1.3];

%!test
%! [C, bounds] = kelvara_constraints (y, G);
%! assert (size (C), [1000 4]);                % max (20 * 3^2, 1000), as kelvara_fit
%! % A smaller Count draws the same pairs, fewer of them.
%! C180 = kelvara_constraints (y, G, 'Count', 180);
%! assert (C180(:, 1:3), C(1:180, 1:3));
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
%! % Tables drawn before the draw was vectorised, pinned: the batches take
%! % the generator's states in the order of single tries.
%! C = kelvara_constraints (y, G, 'Count', 8, 'Seed', 3, 'Bounds', [1 2]);
%! assert (C(:, 1:3), [5 4 1; 6 8 -1; 4 1 -1; 1 10 -1; 6 2 -1; 8 4 -1; 1 3 1; 10 4 -1]);

%!test
%! % The vectorised batches give the table of single tries, as the help
%! % states it: copies, unlabelled points and skipped tries included.
%! Gc = [G; G(1:4, :)];                 % points 11..14 copy points 1..4
%! yc = [y; y(1:4)];
%! Gp = Gc + 1e-12 * (1:14)';            % the copies' rows of G differ a little
%! for seed = [1 7 2^40 -3.5]
%!   for count = [1 3 200]
%!     C = kelvara_constraints (yc, Gc, 'Count', count, 'Seed', seed, 'Bounds', [1 2]);
%!     assert (C(:, 1:3), draw_ref (yc, Gc, [], count, seed));
%!     C = kelvara_constraints (yc, Gp, 'Count', count, 'Seed', seed, 'Points', Gc, 'Bounds', [1 2]);
%!     assert (C(:, 1:3), draw_ref (yc, Gp, Gc, count, seed));
%!   end
%! end

%!test
%! % Identical points (rows of Points) are never paired, though their rows
%! % of G differ; without Points only identical rows of G are skipped.
%! X = G;
%! X(2, :) = X(1, :);
%! Gr = G + 1e-15 * (1:10)';
%! C = kelvara_constraints (y, Gr, 'Count', 500, 'Points', X);
%! assert (~any (ismember (sort (C(:, 1:2), 2), [1 2], 'rows')));
%! C = kelvara_constraints (y, Gr, 'Count', 500);
%! assert (any (ismember (sort (C(:, 1:2), 2), [1 2], 'rows')));
%! % Valid pairs so rare that drawing runs out: refused, not looped on.
%! few = ones (300, 2);
%! few(7, :) = 2;
%! fail = false;
%! try
%!   kelvara_constraints (ones (300, 1), few, 'Count', 5e4);
%! catch err
%!   fail = strcmp (err.identifier, 'kelvara:noValidPairs') && ~isempty (strfind (err.message, 'draws'));
%! end
%! assert (fail);

%!test
%! % Refusals: a row per call, its identifier; messages name this function.
%! cases = {
%!   {y}, 'kelvara:missingInput'
%!   {y, G * 1e200}, 'kelvara:badScale'
%!   {y, G * 1e-170}, 'kelvara:badScale'
%!   {y, G, 'Count', 1e9}, 'kelvara:tooLarge'
%!   {y, G, 'Count', 2.5}, 'kelvara:badOption'
%!   {y, G, 'Count', 'many'}, 'kelvara:badOption'
%!   {y, G, 'Seed', Inf}, 'kelvara:badOption'
%!   {y, G, 'Bounds', [1 Inf]}, 'kelvara:badOption'
%!   {y, G, 'Points', G(1:3, :)}, 'kelvara:sizeMismatch'
%!   {(1:30)', [(1:30)', zeros(30, 1)]}, 'kelvara:tooManyClasses'
%!   {nan(10, 1), G}, 'kelvara:badLabels'
%!   {{'a'; 'b'}, G}, 'kelvara:badLabels'
%!   {y, G(:, [])}, 'kelvara:badData'
%! };
%! for k = 1:rows (cases)
%!   id = '';
%!   try
%!     kelvara_constraints (cases{k, 1}{:});
%!   catch err
%!     id = err.identifier;
%!     assert (strncmp (err.message, 'kelvara_constraints: ', 21), err.message);
%!   end
%!   assert (id, cases{k, 2}, sprintf ('case %d', k));
%! end

%!test
%! % Labels of any kind, and a seed of any numeric type: int32 seeds 7 and 8
%! % give the tables of 7 and 8.
%! C = kelvara_constraints (y, G, 'Count', 40);
%! names = {'a'; 'b'; 'c'; ''};
%! yc = names(fillmissing_ref (y));
%! assert (isequal (kelvara_constraints (yc, G, 'Count', 40), C));
%! assert (isequal (kelvara_constraints (y, G, 'Seed', int32 (7)), kelvara_constraints (y, G, 'Seed', 7)));
%! assert (~isequal (kelvara_constraints (y, G, 'Seed', int32 (7)), kelvara_constraints (y, G, 'Seed', int32 (8))));

%!test
%! % A large Count is drawn in batches, not one pair at a time.
%! C = kelvara_constraints (y, G, 'Count', 2e5);
%! assert (size (C), [2e5 4]);
%! assert (all (C(:, 1) ~= C(:, 2)));

%!test
%! % One class: only similar pairs, with the lower bound.
%! C = kelvara_constraints ([1; 1; 1], [0 0; 1 0; 0 1]);
%! assert (size (C, 1), 20);
%! assert (all (C(:, 3) == 1));

%!error <at least two labelled points> kelvara_constraints ([1; NaN; NaN], [0 0; 1 0; 0 1])
%!error <allow no valid pair> kelvara_constraints ([1; 2], [1 1; 1 1])
%!error <one row per label> kelvara_constraints (y, G(1:4, :))
%!error <Count must be> kelvara_constraints (y, G, 'Count', 0)
%!error <Bounds must be> kelvara_constraints (y, G, 'Bounds', [0 1])
%!error <Percentiles must be> kelvara_constraints (y, G, 'Percentiles', [5 101])
%!error id=kelvara:badLabels kelvara_constraints ({1, 2}, G)
%!error id=kelvara:badLabels kelvara_constraints ([1; NaN; NaN], [0 0; 1 0; 0 1])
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
