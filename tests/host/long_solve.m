## [GB, bhat] = long_solve ()
## A run that goes on for minutes: two constraints that pull their pairs far
## closer than they are, thresh -1 so that convergence never stops it, and no
## iteration limit. It prints a progress line every 25000 projections, each
## followed by "drawnow;", where the host delivers a user's interrupt.
function [GB, bhat] = long_solve ()
  G = [0; 1; 3; 7];
  C = [1 2 1 1e-6; 3 4 1 1e-6];
  [GB, bhat] = kelvara_mex (C, zeros (4, 1), G, -1, 1, Inf, []);
endfunction
