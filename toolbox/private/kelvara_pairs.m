function C = kelvara_pairs(fname, index, G, X, count, seed)
%KELVARA_PAIRS  Draws COUNT valid pairs of labelled points: the first three
%   columns [p q delta] of a constraint table (delta 1 for the same class,
%   -1 otherwise), in the order drawn.
%   INDEX: class numbers (NaN unlabelled); G: the starting factor; X: the
%   points themselves or [] (identical rows of X are the same point and are
%   never paired); errors start with FNAME.
%
%   The draw, exactly (a port must repeat it): labelled = find(~isnan(INDEX))
%   in ascending order, m = numel(labelled), state = kelvara_seed(SEED). Try
%   t = 1, 2, ...: state <- 48271*state mod (2^31 - 1), a = 1 + mod(state, m);
%   state <- 48271*state mod (2^31 - 1), b = 1 + mod(state, m);
%   p = labelled(a), q = labelled(b). The try is kept, as the next row, when
%   p ~= q, the rows G(p,:) and G(q,:) differ in some element, and (X given)
%   so do X(p,:) and X(q,:); otherwise it is skipped. Stop at COUNT rows.
%   The tries run in vectorised batches that take the same states in the
%   same order, so the table is that of the one-at-a-time loop.
%   At most 100*COUNT + min(10*m^2, 1e7) tries are made.
labelled = find(~isnan(index));
m = numel(labelled);
maxTries = 100 * count + min(10 * m ^ 2, 1e7);
state = kelvara_seed(seed);
C = zeros(count, 3);
made = 0;
tries = 0;
rate = 1;
while made < count && tries < maxTries
  need = count - made;
  batch = min([ceil(1.25 * need / rate) + 64, 2 ^ 20, maxTries - tries]);
  [ab, state] = kelvara_draw(state, m, 2 * batch);
  p = labelled(ab(1:2:end));
  q = labelled(ab(2:2:end));
  keep = valid_pairs(p(:), q(:), G, X);
  tries = tries + batch;
  found = find(keep, need);
  C(made + 1:made + numel(found), 1:2) = [p(found), q(found)];
  made = made + numel(found);
  rate = max(nnz(keep) / batch, 1e-3);
end
if made < count
  no_pairs_error(fname, made, tries, count, labelled, G, X);
end
C(:, 3) = 2 * (index(C(:, 1)) == index(C(:, 2))) - 1;
end

function keep = valid_pairs(p, q, G, X)
% Column by column, over the pairs still equal so far: most pairs differ in
% the first column, so this costs little more than one column, and never a
% copy of rows.
keep = p ~= q;
keep(equal_rows(p, q, G, find(keep))) = false;
if ~isempty(X)
  keep(equal_rows(p, q, X, find(keep))) = false;
end
end

function same = equal_rows(p, q, A, same)
for j = 1:size(A, 2)
  if isempty(same)
    return;
  end
  same = same(A(p(same), j) == A(q(same), j));
end
end

function no_pairs_error(fname, made, tries, count, labelled, G, X)
% Only now, with drawing exhausted, is it worth telling "none exist" from
% "too rare": one pass over the labelled rows, no sort.
allSame = all_rows_equal(G, labelled) || (~isempty(X) && all_rows_equal(X, labelled));
if allSame
  error('kelvara:noValidPairs', ...
        ['%s: the labels allow no valid pair: every labelled point is the same point ' ...
         '(at least two labelled points that differ are needed).'], fname);
end
error('kelvara:noValidPairs', ...
      ['%s: only %d of the %d pairs asked for were found in %d draws: the labelled ' ...
       'points are mostly copies of a few points; ask for fewer (Count) or label more ' ...
       'distinct points.'], fname, made, count, tries);
end

function same = all_rows_equal(A, members)
same = true;
for j = 1:size(A, 2)
  if any(A(members, j) ~= A(members(1), j))
    same = false;
    return;
  end
end
end
