% A small fixed set of calls whose console text and output bits are compared
% between a native run and runs under emulated processors. Every value is made
% from integer arithmetic, exact in every run: no library function (sin, exp)
% whose last bit may depend on the processor it runs on.
function emulated_problems()
  % Four points, two violated constraints: the smallest factor.
  C = [1 2 1 0.5; 3 4 -1 40];
  G = [0.5 1 -0.25; -1.25 0.25 1.75; 2 -1.5 0.5; 0.75 2.25 -1];
  run_problem('four points', C, zeros(4, 1), G, 1e-3, 1, 100);

  % r between 16 and 64: the small-factor rank-one form and the triangular
  % products' panels.
  [C, G] = make_problem(60, 20, 80);
  run_problem('r = 20', C, zeros(60, 1), G, 1e-6, 1, 2000);

  % r above 64: the row-group rank-one form, and row counts that leave remainders.
  [C, G] = make_problem(90, 71, 40);
  run_problem('r = 71', C, zeros(90, 1), G, 1e-9, 10, 160);

  % Panels with a last one of 8 rows: a whole vector of rows where the width-8
  % step runs natively on AVX-512.
  [C, G] = make_problem(150, 136, 30);
  run_problem('r = 136', C, zeros(150, 1), G, 1e-9, 10, 40);

  % Long enough for a progress line.
  C = [1 2 1 0.5; 3 4 -1 40; 1 3 1 0.25; 2 4 -1 30];
  run_problem('progress line', C, zeros(4, 1), G(1:4, 1:3), 0, 1, 25001);

  % A refused call: identifier and message.
  try
    kelvara_mex(C, zeros(4, 1), G(1:4, 1:3));
  catch err
    fprintf('error %s: %s\n', err.identifier, err.message);
  end
end

function [C, G] = make_problem(n, r, c)
  [i, j] = ndgrid(1:n, 1:r);
  G = mod((7 * i + 13 * j) .* (i + 2 * j) + 5 * j .* j, 61) / 32 - 0.9375;
  k = (1:c)';
  p = mod(7 * k, n) + 1;
  q = mod(11 * k + 3, n) + 1;
  q(q == p) = mod(q(q == p), n) + 1;
  delta = 2 * mod(k, 2) - 1;
  bound = 0.5 + mod(k, 5) .* (delta < 0) * 4 + (delta > 0) * 0.25;
  C = [p q delta bound];
end

function run_problem(name, C, X, G, thresh, gamma, maxIters)
  fprintf('== %s\n', name);
  [GB, bhat, B] = kelvara_mex(C, X, G, thresh, gamma, maxIters, []);
  print_bits('GB', GB);
  print_bits('bhat', bhat);
  print_bits('B', B);
end

function print_bits(name, x)
  fprintf('%s %dx%d', name, size(x, 1), size(x, 2));
  h = num2hex(x(:));
  for k = 1:size(h, 1)
    fprintf(' %s', h(k, :));
  end
  fprintf('\n');
end
