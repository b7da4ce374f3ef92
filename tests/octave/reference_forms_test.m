## The Octave forms of the search, its tiles and its progress lines that the
## core's search is checked against (tests/pipeline/toolbox_search_test.cpp,
## kelvara_core_test.m), each against what it promises (a brute-force sort of
## every distance, the memory bound, the lines it prints), so that the oracle
## itself is known to be right.

%!function [idx, dist2] = brute_force (A, T, k)
%! % Every exact distance, sorted by distance and then by index.
%! idx = zeros (rows (T), k);  dist2 = idx;
%! for i = 1:rows (T)
%!   d2 = sum (bsxfun (@minus, T(i, :), A) .^ 2, 2);
%!   sorted = sortrows ([d2, (1:rows (A))']);
%!   idx(i, :) = sorted(1:k, 2)';  dist2(i, :) = sorted(1:k, 1)';
%! end
%!endfunction

%!test
%! % Exactly the order of a sort of every exact distance, ties to the lower
%! % index, on integer points with many ties, far from the origin too, and in
%! % tiles of every shape the same bit for bit; also over a subset of rows.
%! rand ('seed', 5);
%! for trial = 1:40
%!   n = randi (ifelse (mod (trial, 2), 300, 40));  m = randi (40);  d = randi (5);
%!   k = randi (min (n, 12));
%!   A = randi (3, n, d) - 2;  T = randi (3, m, d) - 2;
%!   if mod (trial, 4) == 0
%!     A = A + 1.6e9;  T = T + 1.6e9;
%!   elseif mod (trial, 4) == 1
%!     A = A / 3;  T = T / 7;
%!   end
%!   [iref, dref] = brute_force (A, T, k);
%!   tiles = {[], [7 64 1 1000]};
%!   if n * m <= 1000
%!     tiles = [tiles, {[3 8 2 5], [m n d 1]}];
%!   end
%!   if n * m <= 300
%!     tiles{end + 1} = [1 1 1 1];
%!   end
%!   for blocks = tiles
%!     [idx, dist2] = reference_nearest ('f', A, T, k, [], false, blocks{1});
%!     assert (isequal (idx, iref) && isequal (dist2, dref), 'trial %d', trial);
%!   end
%!   % A subset of the rows, searched in place.
%!   among = find (rand (n, 1) < 0.7);
%!   if numel (among) >= k
%!     [iref, dref] = brute_force (A(among, :), T, k);
%!     for blocks = {[], [5 16 2 9]}
%!       [idx, dist2] = reference_nearest ('f', A, T, k, [], false, blocks{1}, among);
%!       assert (isequal (idx, iref) && isequal (dist2, dref), 'trial %d, a subset', trial);
%!     end
%!   end
%! end

%!test
%! % Leave-one-out: a point's own row never counts, in any tile.
%! rand ('seed', 6);
%! A = randi (4, 200, 2);
%! exclude = (1:200)';  exclude(1:3:end) = 0;
%! [iref, dref] = reference_nearest ('f', A, A, 5, exclude, false, [200 200 2 1e6]);
%! [idx, dist2] = reference_nearest ('f', A, A, 5, exclude, false, [9 16 1 7]);
%! assert (isequal (idx, iref) && isequal (dist2, dref));
%! assert (~any (any (bsxfun (@eq, idx, exclude))));
%! assert (all (dist2(1:3:end, 1) == 0) && all (idx(1:3:end, 1) <= (1:3:200)'));

%!test
%! % Tiles keep the working memory under 256 MB whatever the sizes, and are
%! % as large as that allows.
%! for sizes = {[1e4 1e6 50 4], [1 1e9 3 1], [1e9 1 3 1], [1e6 1e6 1e7 10], ...
%!              [10 10 2 10], [1e5 1e5 256 1e4], [1e3 1e3 50 1e6]}
%!   s = num2cell (sizes{1});
%!   [mb, nb, dc, pc] = reference_nearest_blocks (s{:}, 256e6);
%!   k = s{4};
%!   bytes = 72 * mb * nb + 24 * dc * (mb + nb) + 64 * (k * mb + pc);
%!   assert (bytes <= 0.75 * 256e6 && mb <= s{1} && nb <= s{2} && dc <= s{3});
%!   assert (mb >= 1 && nb >= 1 && dc >= 1 && pc >= 1);
%!   assert (mb * nb >= min (s{1} * s{2}, 1e5) || k * mb * 64 > 256e6 / 16);
%! end

%!test
%! % Long searches print a line a fifth of the way, with the time left, and
%! % a last line; short ones and 'Display', 'off' print nothing.
%! state = reference_nearest_progress ('kelvara_knn', 100, true);
%! assert (evalc ('state = reference_nearest_progress (state, 10);'), '');
%! state.timer -= uint64 (3e6);   % as if it had run for 3 s
%! printed = {};
%! for done = [10 15 20 60 99 100]
%!   printed{end + 1} = evalc ('state = reference_nearest_progress (state, done);');
%! end
%! assert (printed{1}, sprintf ('kelvara_knn: 10 of 100 points (10%%) in 3 s, about 27 s left\n'));
%! assert (cellfun ('isempty', printed), [false true false false false false]);
%! assert (regexp (printed{6}, '^kelvara_knn: 100 points done in 3\.\d s\n$'), 1);
%! quiet = reference_nearest_progress ('kelvara_knn', 100, false);
%! quiet.timer -= uint64 (3e6);
%! assert (evalc ('reference_nearest_progress (quiet, 50); reference_nearest_progress (quiet, 100);'), '');
