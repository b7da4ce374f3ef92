## cases = host_cases (n, r, c)
## The calls the host tests make: valid runs of a problem with n points, a
## factor of rank r and c constraints (each violated at the start, so every run
## changes B), and one or more refused calls for every error identifier. Each
## case has a name, its arguments, the number of outputs asked for, and the
## error or warning identifier it must raise ("" for none).
function cases = host_cases (n, r, c)
  ## Deterministic data: no random generator, so every session sees the same.
  G = reshape (mod ((1:n*r) * 7919, 1000), n, r) / 250 - 2;
  assert (rows (unique (G, "rows")), n);
  C = zeros (c, 4);
  for i = 1:c
    a = mod (i * 37, n) + 1;
    b = mod (i * 53 + 7, n) + 1;
    if (a == b)
      b = mod (b, n) + 1;
    endif
    d2 = sum ((G(a,:) - G(b,:)) .^ 2);
    if (mod (i, 2))
      C(i,:) = [a, b, 1, d2 / 2];    # pull together
    else
      C(i,:) = [a, b, -1, d2 * 2];   # push apart
    endif
  endfor
  X = zeros (n, 1);
  run = {C, X, G, 1e-9, 1, 2 * c, []};

  cases = struct ("name", {}, "args", {}, "nout", {}, "id", {});
  function add (name, args, nout, id)
    cases(end+1) = struct ("name", name, "args", {args}, "nout", nout, "id", id);
  endfunction
  function args = with (k, value)
    args = run;
    args{k} = value;
  endfunction

  add ("valid, three outputs", run, 3, "");
  add ("valid, two outputs", run, 2, "");
  add ("valid, one output", run, 1, "");
  add ("valid, no output (ans)", run, 0, "");
  add ("valid, points and seventh input of other classes",
       [{C, int8(zeros (n, 3)), G, 1e-9, 1, 2 * c}, {{1, "x"}}], 2, "");
  add ("valid, fractional maxIters", with (6, 2.9), 2, "");
  add ("valid, four outputs (the run's info)", run, 4, "");
  add ("valid, Display 'off' with other fields", with (7, struct ("Display", "off", "Tol", 1)), 4, "");
  add ("valid, Display 'final'", with (7, struct ("Display", "final")), 2, "");
  add ("valid, extra table columns", with (1, [C, ones(c, 2)]), 2, "");
  ## Direction -2 with a huge bound makes 1 - beta*p negative: NaN in the result.
  add ("warning, non-finite result", with (1, [1 2 -2 1e6]), 2, "kelvara:nonFinite");

  add ("six inputs", run(1:6), 2, "kelvara:tooFewInputs");
  add ("no inputs", {}, 1, "kelvara:tooFewInputs");
  add ("eight inputs", [run, {0}], 2, "kelvara:tooManyInputs");
  add ("five outputs", run, 5, "kelvara:tooManyOutputs");
  add ("bad Display option", with (7, struct ("Display", "loud")), 2, "kelvara:badOption");
  add ("single table", with (1, single (C)), 2, "kelvara:notRealDouble");
  add ("complex G", with (3, G * 1i), 2, "kelvara:notRealDouble");
  add ("sparse maxIters", with (6, sparse (10)), 2, "kelvara:notRealDouble");
  add ("int32 thresh", with (4, int32 (1)), 2, "kelvara:notRealDouble");
  add ("logical gamma", with (5, true), 2, "kelvara:notRealDouble");
  add ("char table", with (1, "abcd"), 2, "kelvara:notRealDouble");
  add ("cell G", with (3, {G}), 2, "kelvara:notRealDouble");
  add ("empty thresh", with (4, []), 2, "kelvara:emptyInput");
  add ("empty gamma", with (5, zeros (1, 0)), 2, "kelvara:emptyInput");
  add ("empty maxIters", with (6, zeros (0, 3)), 2, "kelvara:emptyInput");
  add ("three table columns", with (1, C(:,1:3)), 2, "kelvara:tooFewColumns");
  add ("r*r beyond 32 bits", {zeros(0, 4), zeros(0, 1), zeros(0, 46341), 1e-3, 1, 10, []},
       2, "kelvara:tooLarge");
  add ("G with a row fewer", with (3, G(1:end-1,:)), 2, "kelvara:rowMismatch");
  add ("G without columns", with (3, zeros (n, 0)), 2, "kelvara:noColumns");
  add ("gamma zero", with (5, 0), 2, "kelvara:badGamma");
  add ("gamma negative", with (5, -1), 2, "kelvara:badGamma");
  add ("gamma Inf", with (5, Inf), 2, "kelvara:badGamma");
  add ("gamma NaN", with (5, NaN), 2, "kelvara:badGamma");
  add ("maxIters NaN", with (6, NaN), 2, "kelvara:badMaxIters");
  bad = {[NaN 2 1 1], [0 2 1 1], [1 n+1 1 1], [1 -3 1 1], [1e300 2 1 1], [2 2 1 1], ...
         [1 2 NaN 1], [1 2 3e9 1], [1 2 1 0], [1 2 1 -1], [1 2 1 Inf], [1 2 1 NaN]};
  for k = 1:numel (bad)
    add (sprintf ("constraint [%s]", num2str (bad{k})), with (1, [C; bad{k}]), 2,
         "kelvara:badConstraint");
  endfor
  Gdup = G;
  Gdup(2,:) = Gdup(1,:);
  add ("identical rows of G", {[C; 1 2 1 1], X, Gdup, 1e-9, 1, 2 * c, []}, 2,
       "kelvara:badConstraint");
  Gnan = G;
  Gnan(1,end) = NaN;
  add ("non-finite row of G", with (3, Gnan), 2, "kelvara:badConstraint");
endfunction
