function varargout = kelvara_mex(varargin)
%KELVARA_MEX  Learn a kernel from pairwise distance constraints (metric learning).
%
%   [GB, BHAT] = kelvara_mex(C, X, G, THRESH, GAMMA, MAXITERS, OPTIONS)
%   [GB, BHAT, B, INFO] = kelvara_mex(C, X, G, THRESH, GAMMA, MAXITERS, OPTIONS)
%
%   Learns a kernel over n points from c pairwise distance constraints by
%   information-theoretic metric learning: cyclic Bregman projections under the
%   log-determinant divergence, one constraint at a time, starting from the
%   kernel K0 = G*G'. The kernel is never formed: the result is the factor GB,
%   and the learnt kernel is K = GB*GB'. Each projection costs work in r^2, the
%   rank of G, whatever n is. The squared distance of points p and q under a
%   kernel K is K(p,p) + K(q,q) - 2*K(p,q).
%
%   Inputs. C, G, THRESH, GAMMA and MAXITERS must be real, non-sparse double
%   arrays; all inputs are only read.
%     C         c-by-4 constraint table (further columns are ignored). Row i is
%               [p q delta bound]: p and q are point indices, 1..n, rows of G;
%               delta = 1 asks that their squared distance be at most bound
%               (similar points), delta = -1 that it be at least bound
%               (dissimilar points), truncated toward zero (a delta that
%               truncates to 0 is ignored, with a warning; one that truncates
%               to anything else is refused); bound is a finite positive
%               number. The two points must differ and have different rows
%               in G.
%     X         any matrix with one row per point: only its row count, n, is
%               used.
%     G         n-by-r factor of the starting kernel K0 = G*G', r >= 1, finite
%               in every row that a constraint uses.
%     THRESH    scalar convergence threshold: the run stops at the end of a
%               sweep over all c constraints when the relative change of the
%               dual variables falls below THRESH (0 never converges).
%     GAMMA     scalar slack trade-off, finite and positive: the larger, the
%               closer the final bounds stay to the given ones.
%     MAXITERS  scalar iteration limit in projections, truncated toward zero;
%               the run also stops at the first sweep end at or beyond it. Inf
%               means no limit.
%     OPTIONS   must be given. A struct with a field Display sets what the
%               console shows (other fields are ignored):
%                 'iter'   progress lines, stop message and time (the default)
%                 'final'  only the stop message and the time
%                 'off'    nothing; the display is still updated at the
%                          progress period, so Ctrl-C still interrupts
%               Any other value of OPTIONS, [] for instance, is not read and
%               leaves the default.
%   Only the first element of THRESH, GAMMA and MAXITERS is read.
%
%   Outputs.
%     GB        n-by-r matrix G*B, the factor of the learnt kernel K = GB*GB'.
%     BHAT      c-by-1 final working bounds, the slack-adjusted targets.
%     B         r-by-r lower-triangular factor with GB = G*B (only if asked);
%               a new point given as a row x in the coordinates of G maps to x*B.
%     INFO      struct describing the run (only if asked):
%                 projections  projections made (the stop message's iter
%                              counts one fewer)
%                 sweeps       full sweeps over the c constraints
%                 conv         the last relative change of the duals, NaN
%                              when the run stopped before computing one
%                 stoppedBy    'threshold' (conv fell below THRESH),
%                              'noChange' (the duals stayed zero over a
%                              sweep: every constraint was already met), or
%                              'iterationLimit' (MAXITERS reached)
%                 seconds      the time of the timing message
%               The stop message reads "converged" whatever stopped the run;
%               INFO.stoppedBy tells which test did.
%
%   Console. While it runs the module prints, every max(c, 25000)
%   projections, a progress line, and then lets the host update its display.
%   Ctrl-C stops a run within a fraction of a second in Octave and in a MATLAB
%   module built by kelvara_build (there with the error kelvara:interrupted);
%   other MATLAB builds cannot notice it. The progress line:
%     itml iter: <projections> of <MAXITERS>, conv = <relative change>
%   When the run stops, whatever stopped it, the stop message and the time:
%     itml converged to tol: <relative change>, iter: <projections>
%     total time taken in C++ =  <seconds>
%
%   Errors. A bad call is refused before any work, with one of these
%   identifiers (see MException or lasterror):
%     kelvara:tooFewInputs     fewer than seven inputs
%     kelvara:tooManyInputs    more than seven inputs
%     kelvara:tooManyOutputs   more than four outputs requested
%     kelvara:notRealDouble    C, G, THRESH, GAMMA or MAXITERS is not a real,
%                              non-sparse double array
%     kelvara:emptyInput       THRESH, GAMMA or MAXITERS is empty
%     kelvara:notMatrix        C or G has more than two dimensions
%     kelvara:tooFewColumns    C has fewer than four columns
%     kelvara:tooLarge         c or n beyond 2^31-1, or r*r beyond 2^31-1
%     kelvara:rowMismatch      G does not have n rows (the row count of X)
%     kelvara:noColumns        G has no columns
%     kelvara:badGamma         GAMMA is not finite and positive
%     kelvara:badMaxIters      MAXITERS is NaN
%     kelvara:badThresh        THRESH is NaN
%     kelvara:badConstraint    a row of C cannot be used (the message says
%                              which row and why): a point outside 1..n or
%                              not finite, the same point twice, a row of G
%                              that is not finite or equals the other's, a
%                              direction that does not truncate to 1, 0 or
%                              -1, a bound that is not finite and positive
%     kelvara:badOption        OPTIONS.Display is not 'iter', 'final' or
%                              'off', or OPTIONS is a struct array with it
%     kelvara:outOfMemory      working storage or an output could not be had
%     kelvara:interrupted      Ctrl-C stopped the run (MATLAB, kelvara_build)
%   Warnings. kelvara:ignoredConstraint (once per call, before the run): a
%   direction truncates to 0 (a 0/1 column, 0.5), so that constraint does
%   nothing; the message names the first such row. kelvara:nonFinite: an
%   output holds Inf or NaN, because G holds non-finite values (in rows no
%   constraint uses; they pass into G*B) or the projections broke down
%   numerically.
%
%   Example.
%     X = [0 0; 1 0; 0 1; 1 1; 2 2];   % five points in the plane, G = X
%     C = [1 2  1 0.25                  % points 1 and 2: squared distance <= 0.25
%          1 3 -1 4.00];                % points 1 and 3: squared distance >= 4
%     [GB, bhat] = kelvara_mex(C, X, X, 1e-3, 1, 1e5, []);
%     K = GB * GB';
%     d12 = K(1,1) + K(2,2) - 2*K(1,2)  % 0.4: was 1, moved toward 0.25
%     d13 = K(1,1) + K(3,3) - 2*K(1,3)  % 1.6: was 1, moved toward 4
%   A larger GAMMA brings the distances closer to the bounds. Quietly, with
%   the account of the run:
%     [GB, bhat, B, info] = kelvara_mex(C, X, X, 1e-3, 1, 1e5, struct('Display', 'off'));
%     info.stoppedBy                    % 'threshold'
%
%   Build the module from source with kelvara_build (in a copy of the
%   sources; the Octave package builds it when it is installed).
%
%   See also kelvara_fit, kelvara_factor, kelvara_constraints.

% Reached only when this help file is found before the module itself: in its
% own folder the module takes precedence.
error('kelvara:notBuilt', ['kelvara_mex has not been built for this host (%s), or its ' ...
      'folder comes after this help file''s on the path: run kelvara_build, or put the ' ...
      'folder holding kelvara_mex.%s first.'], mexext(), mexext());
end

%!test
%! % The help's example: each constrained distance moves toward its bound, and
%! % the run stops at the threshold.
%! X = [0 0; 1 0; 0 1; 1 1; 2 2];
%! C = [1 2 1 0.25; 1 3 -1 4.00];
%! [GB, bhat, B, info] = kelvara_mex(C, X, X, 1e-3, 1, 1e5, struct('Display', 'off'));
%! K = GB * GB';
%! d = @(p, q) K(p,p) + K(q,q) - 2*K(p,q);
%! assert(d(1, 2) < 1 && d(1, 2) > 0.25);
%! assert(d(1, 3) > 1 && d(1, 3) < 4);
%! assert(info.stoppedBy, 'threshold');
%! assert(GB, X * B, 1e-12);
%! assert(size(bhat), [2 1]);

%!error id=kelvara:tooFewInputs kelvara_mex([1 2 1 0.5], [0; 0], [0; 1], 1e-3, 1, 10)

%!demo
%! % Two constraints on five points: one pair drawn together, one pushed apart.
%! X = [0 0; 1 0; 0 1; 1 1; 2 2];
%! C = [1 2 1 0.25; 1 3 -1 4.00];
%! GB = kelvara_mex(C, X, X, 1e-3, 1, 1e5, struct('Display', 'off'));
%! K = GB * GB';
%! fprintf('squared distance 1-2: 1 -> %.2f (bound 0.25)\n', K(1,1) + K(2,2) - 2*K(1,2));
%! fprintf('squared distance 1-3: 1 -> %.2f (bound 4)\n', K(1,1) + K(3,3) - 2*K(1,3));
