## cases = host_cases (n, r, c)
## The calls the host tests make: valid runs of a problem with n points, a
## factor of rank r and c constraints (each violated at the start, so every run
## changes B), the warnings, and the refused calls of tests/support/refusals.txt. Each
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
  ## A NaN in a row of G that no constraint uses passes into G*B.
  Gnan = G;
  Gnan(n, 1) = NaN;
  add ("warning, non-finite result", {[1 2 1 1], X, Gnan, 1e-9, 1, 2 * c, []}, 2,
       "kelvara:nonFinite");

  ## Every refusal of the one table, tests/support/refusals.txt.
  addpath (fullfile (fileparts (mfilename ("fullpath")), "..", "support"));
  for refused = refusal_cases (run)
    add (refused.name, refused.args, refused.nout, refused.id);
  endfor
  add ("warning, ignored constraint", with (1, [C; 1 2 0.5 1]), 2, "kelvara:ignoredConstraint");
endfunction
