% Today's toolbox on the points pipeline_bench wrote, the same stages timed:
% a fit with its options given, the map of new points, their 4 nearest
% training points, and a default fit of the first 400 points. The map and
% the search run in kelvara_core; the map is also timed as plain Octave
% computes it through its BLAS (the toolbox's way before the core), below.
%   KELVARA_BENCH_POINTS=FILE RANK=256 octave-cli --path <module> --path toolbox bench/pipeline_octave.m
1;  % a script, with its own function first

function Z = plain_map(model, Xnew)
% The RBF model's map in plain Octave: the Gram form of the kernel against the
% pivots and the host's triangular solve, in blocks of rows.
F = model.factor;
L = F.G(F.pivots, :);
P = F.points - F.center;
sqP = sum(P .^ 2, 2)';
Z = zeros(rows(Xnew), columns(L));
step = 4096;
for first = 1:step:rows(Xnew)
  part = first:min(rows(Xnew), first + step - 1);
  A = (Xnew(part, :) - model.center) ./ model.scale - F.center;
  K = exp(-max(sum(A .^ 2, 2) + sqP - 2 * (A * P'), 0) / (2 * F.sigma ^ 2));
  Z(part, :) = (K / L') * model.B;
end
end

fid = fopen(getenv('KELVARA_BENCH_POINTS'), 'r');
head = fread(fid, 3, 'double');
n = head(1);  d = head(2);  m = head(3);
X = reshape(fread(fid, n * d, 'double'), n, d);
y = fread(fid, n, 'double');
Xnew = reshape(fread(fid, m * d, 'double'), m, d);
fclose(fid);
rank = str2double(getenv('RANK'));
warning('off', 'kelvara:notConverged');
t = tic;
model = kelvara_fit(X, y, 'Gamma', 1, 'Standardize', true, 'Kernel', 'rbf', 'Rank', rank, ...
                    'Count', 1000, 'MaxIters', 3e7);
fitSeconds = toc(t);
t = tic;
Znew = kelvara_transform(model, Xnew);
mapSeconds = toc(t);
t = tic;
idx = kelvara_knnsearch(model, Xnew, 4);
searchSeconds = toc(t);
t = tic;
plainZ = plain_map(model, Xnew);
plainSeconds = toc(t);
t = tic;
small = kelvara_fit(X(1:400, :), y(1:400));
defaultSeconds = toc(t);
fprintf(['n %d d %d rank %d, toolbox: fit %.2f s (projections %d), map of %d points %.2f s, ' ...
         'transform and 4-NN search %.2f s, a default fit of 400 points %.2f s\n'], ...
        n, d, columns(model.B), fitSeconds, model.info.projections, m, mapSeconds, ...
        searchSeconds, defaultSeconds);
fprintf('  the map in plain Octave by the BLAS %.2f s, off the core''s by %.1e at most\n', ...
        plainSeconds, max(abs(plainZ(:) - Znew(:))) / max(abs(Znew(:))));
