% The shipped Octave module against the plain literal loop (kelvara_literal_mex,
% bench/literal_loop_mex.cpp) and against the full form on OpenBLAS
% (kelvara_fullform_mex, bench/full_form_mex.cpp: M = B*B' kept r-by-r, dsymv
% and dsyr per projection), side by side in one Octave process, at the
% margin: each is called at two iteration limits and the difference in time
% divided by the extra projections, so that a call's fixed costs drop out. G*B
% is a call of one projection at n = 200,000, less the host's own cost of
% returning an n-by-r output. The shipped module and the literal loop must give
% the same bits; the full form, which rounds differently, the same M = B*B' to
% a relative 1e-10.
%
%   KELVARA_BENCH_OUT=DIR octave-cli --path <module dir> --path <literal dir> module_margin.m
%
% Writes DIR/module_margin.csv; exits with status 1 when the bits differ.
1;

function [C, G] = makeProblem(n, r, c, seed)
% Random G; pairs of distinct points, similar ones asked to half their squared
% distance, dissimilar ones to twice it, so that every projection has work.
rand('state', seed);
G = 2 * rand(n, r) - 1;
a = floor(rand(c, 1) * n) + 1;
b = floor(rand(c, 1) * (n - 1)) + 1;
b = b + (b >= a);
distance = sum((G(a, :) - G(b, :)) .^ 2, 2);
similar = mod((1:c)', 2) == 1;
C = [a, b, 2 * similar - 1, distance .* (0.5 * similar + 2 * ~similar)];
end

function same = sameBits(x, y)
same = isequal(size(x), size(y)) && isequal(typecast(x(:), 'uint64'), typecast(y(:), 'uint64'));
end

function text = verdict(ratio, target, same)
% Whether the target is met (none: target 0), and a warning when the bits differ.
if target == 0
  text = '';
elseif ratio >= target
  text = '  met';
else
  text = '  missed';
end
if ~same
  text = [text '  BITS DIFFER'];
end
end

out = getenv('KELVARA_BENCH_OUT');
if isempty(out)
  error('module_margin: set KELVARA_BENCH_OUT to the folder for the CSV');
end
quiet = struct('Display', 'off');
repetitions = 5;
ranks = [32, 128, 256, 512];
targets = [2.5, 10, 30, 45];
% Against the full form on OpenBLAS (none at r = 32).
peerTargets = [0, 1.5, 1.5, 1.5];
% Extra projections per rank: about a second of the literal loop.
extra = [1000000, 50000, 5000, 1000];
c = 100;
n = 2 * c;
rows = {};
allSame = true;

fprintf('\nThe shipped module (kelvara_mex) against the plain literal loop (same bits) and the\n');
fprintf('full form on OpenBLAS (%s), one process\n', kelvara_fullform_mex('config'));
fprintf('%-26s %10s %10s %7s %7s %10s %7s %7s\n', 'marginal cost', 'shipped', 'literal', ...
        'ratio', 'target', 'openblas', 'ratio', 'target');
for k = 1:numel(ranks)
  r = ranks(k);
  [C, G] = makeProblem(n, r, c, k);
  X = zeros(n, 1);
  limits = [c - 1, c * (1 + ceil(extra(k) / c)) - 1];
  [GB, bhat, B, info] = kelvara_mex(C, X, G, 0, 1, limits(2), quiet);
  [GB2, bhat2, B2] = kelvara_literal_mex(C, X, G, 0, 1, limits(2));
  same = sameBits(GB, GB2) && sameBits(bhat, bhat2) && sameBits(B, B2) && all(isfinite(GB(:)));
  M = kelvara_fullform_mex(C, X, G, 0, 1, limits(2));
  BBt = B * B';
  agree = max(abs(M(:) - BBt(:))) <= 1e-10 * max(abs(BBt(:)));
  same = same && agree;
  allSame = allSame && same;
  [~, ~, ~, first] = kelvara_mex(C, X, G, 0, 1, limits(1), quiet);
  projections = info.projections - first.projections;
  shipped = zeros(repetitions, 2);
  literal = zeros(repetitions, 2);
  full = zeros(repetitions, 2);
  % Interleaved, so that all see the machine in the same state.
  for rep = 1:repetitions
    for l = 1:2
      t = tic; kelvara_mex(C, X, G, 0, 1, limits(l), quiet); shipped(rep, l) = toc(t);
      t = tic; kelvara_literal_mex(C, X, G, 0, 1, limits(l)); literal(rep, l) = toc(t);
      t = tic; kelvara_fullform_mex(C, X, G, 0, 1, limits(l)); full(rep, l) = toc(t);
    end
  end
  perShipped = (median(shipped(:, 2)) - median(shipped(:, 1))) / projections * 1e6;
  perLiteral = (median(literal(:, 2)) - median(literal(:, 1))) / projections * 1e6;
  perFull = (median(full(:, 2)) - median(full(:, 1))) / projections * 1e6;
  ratio = perLiteral / perShipped;
  peerRatio = perFull / perShipped;
  label = sprintf('r = %d (us/projection)', r);
  fprintf('%-26s %10.4g %10.4g %6.2fx %6.1fx %10.4g %6.2fx %6.1fx%s%s\n', label, perShipped, ...
          perLiteral, ratio, targets(k), perFull, peerRatio, peerTargets(k), ...
          verdict(ratio, targets(k), same), verdict(peerRatio, peerTargets(k), true));
  rows(end + 1, :) = {sprintf('step r=%d', r), perShipped, perLiteral, ratio, targets(k), ...
                      perFull, peerRatio, peerTargets(k), same}; %#ok<AGROW>
end

% G*B: one projection at n = 200,000, r = 128; the host's cost of returning the
% n-by-r output (an array created and handed back, nothing computed) taken off.
nGB = 200000;
rGB = 128;
[C, G] = makeProblem(nGB, rGB, 1, 7);
X = zeros(nGB, 1);
GB = kelvara_mex(C, X, G, 0, 1, 0, quiet);
GB2 = kelvara_literal_mex(C, X, G, 0, 1, 0);
same = sameBits(GB, GB2);
allSame = allSame && same;
clear GB GB2
times = zeros(3, 3);
for rep = 1:3
  t = tic; Z = kelvara_literal_mex('output', nGB, rGB); times(rep, 1) = toc(t); clear Z
  t = tic; Z = kelvara_mex(C, X, G, 0, 1, 0, quiet); times(rep, 2) = toc(t); clear Z
  t = tic; Z = kelvara_literal_mex(C, X, G, 0, 1, 0); times(rep, 3) = toc(t); clear Z
end
base = median(times(:, 1));
gbShipped = median(times(:, 2)) - base;
gbLiteral = median(times(:, 3)) - base;
ratio = gbLiteral / gbShipped;
fprintf('%-26s %10.4g %10.4g %6.2fx %6.1fx%s\n', 'G*B n=200000 r=128 (s)', gbShipped, ...
        gbLiteral, ratio, 35, verdict(ratio, 35, same));
fprintf('(returning the %dx%d output alone: %.4g s, taken off both)\n', nGB, rGB, base);
rows(end + 1, :) = {'G*B n=200000 r=128', gbShipped, gbLiteral, ratio, 35, NaN, NaN, 0, same};

file = fullfile(out, 'module_margin.csv');
fid = fopen(file, 'w');
fprintf(fid, 'case,shipped,literal,ratio,target,openblas,openblas_ratio,openblas_target,same_bits\n');
for k = 1:size(rows, 1)
  fprintf(fid, '%s,%.6g,%.6g,%.4f,%g,%.6g,%.4f,%g,%d\n', rows{k, :});
end
fclose(fid);
fprintf('wrote %s (step in us per projection, G*B in s)\n', file);
if ~allSame
  fprintf('the shipped module and the literal loop gave different bits, or the full form another M\n');
  exit(1);
end
