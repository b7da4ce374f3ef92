function bench_factor_stages(n, stage)
% Time and peak memory of one stage of a fit on synthetic data (10 classes,
% d = 50, standardised, RBF rank 256), in a process of its own so that VmHWM
% is that stage's peak:
%   octave-cli --path <module> --path toolbox --path tests/toolbox \
%     --eval "bench_factor_stages(1e6, 'factor')"
% Stages: 'factor', 'transform', 'fit', and 'landmarks', which times the
% factor against a factor from 256 random landmarks in the same run.
d = 50;
k = 10;
randn('state', 7);
centers = 3 * randn(k, d);
y = mod((1:n)', k) + 1;
X = centers(y, :) + randn(n, d);
X = bsxfun(@rdivide, bsxfun(@minus, X, mean(X)), std(X));
clear centers
t = tic;
switch stage
  case 'factor'
    F = kelvara_factor(X, 'Kernel', 'rbf', 'Rank', 256, 'Display', 'iter');
  case 'transform'
    F = kelvara_factor(X, 'Kernel', 'rbf', 'Rank', 256);
    model = struct('factor', F, 'B', eye(size(F.G, 2)), 'center', zeros(1, d), 'scale', ones(1, d));
    t = tic;
    Z = kelvara_transform(model, X, 'Display', 'iter');
  case 'fit'
    model = kelvara_fit(X, y, 'Kernel', 'rbf', 'Rank', 256);
  case 'landmarks'
    F = kelvara_factor(X, 'Kernel', 'rbf', 'Rank', 256);
    pivoted = toc(t);
    t = tic;
    rand('state', 1);
    L = randperm(n, 256);
    Xc = bsxfun(@minus, X, F.center);
    sq = sum(Xc .^ 2, 2);
    C = exp(-max(bsxfun(@plus, sq, sq(L)') - 2 * (Xc * Xc(L, :)'), 0) / (2 * F.sigma ^ 2));
    G = C / chol(C(L, :) + 1e-10 * eye(256));
    landmarks = toc(t);
    fprintf('pivoted %.2f s, residual %.4g; landmarks %.2f s, residual %.4g; ratio %.2f\n', ...
            pivoted, F.residual, landmarks, n - sum(G(:) .^ 2), pivoted / landmarks);
end
fprintf('%s, n = %d: %.2f s, peak %.2f GiB (the data %.2f GiB)\n', stage, n, toc(t), ...
        peak_kib() / 2 ^ 20, n * d * 8 / 2 ^ 30);
end

function kib = peak_kib()
status = fileread('/proc/self/status');
token = regexp(status, 'VmHWM:\s*(\d+)', 'tokens');
kib = str2double(token{1}{1});
end
