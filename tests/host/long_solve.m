## [GB, bhat] = long_solve (kind)
## A run that goes on for minutes: constraints that pull their pairs far closer
## than they are, thresh -1 so that convergence never stops it, and no iteration
## limit. 'short' (the default): two constraints of rank 1, a progress line every
## 25000 projections, each followed by "drawnow;". 'many': 10^6 constraints on a
## factor of rank 256; 'wide': one constraint on a factor of rank 2048. Those two
## print their first progress line only after a long time; they print
## "kv-solving" as the module starts. 'fit': the two constraints of 'short'
## as a kelvara_fit of its own pairs, through kelvara_core, with its progress
## lines.
function [GB, bhat] = long_solve (kind)
  if (nargin < 1)
    kind = "short";
  endif
  if (strcmp (kind, "fit"))
    model = kelvara_fit ([0; 1; 3; 7], [], "Pairs", [1 2 1 1e-6; 3 4 1 1e-6], "Gamma", 1, ...
                         "Thresh", -1, "MaxIters", 2^31 - 2, "Standardize", false, ...
                         "Display", "iter");
    GB = model.Z;
    bhat = model.bounds;
    return;
  endif
  switch (kind)
    case "short"
      G = [0; 1; 3; 7];
      C = [1 2 1 1e-6; 3 4 1 1e-6];
    case "many"
      n = 1000;
      rand ("seed", 7);
      G = rand (n, 256);
      i = (0:999999)';
      ## 6i + 1 is odd, so never a multiple of n: the two points always differ.
      C = [mod(i, n) + 1, mod(7 * i + 1, n) + 1, ones(size (i)), 1e-6 * ones(size (i))];
    case "wide"
      rand ("seed", 7);
      G = rand (2, 2048);
      C = [1 2 1 1e-6];
  endswitch
  printf ("kv-solving\n");
  fflush (stdout);
  [GB, bhat] = kelvara_mex (C, zeros (rows (G), 1), G, -1, 1, Inf, []);
endfunction
