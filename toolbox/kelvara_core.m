function varargout = kelvara_core(varargin)
%KELVARA_CORE  The module of the stages around the run: the toolbox's way into them.
%
%   [OUT1, OUT2, ...] = kelvara_core(COMMAND, IN1, IN2, ..., CALLER)
%
%   kelvara_core is the compiled module through which the toolbox's functions
%   reach the stages around the module's run, and whole fits: the
%   standardisation of the data, the kernel's starting factor, the
%   constraints, the neighbour search, the distances between points, the
%   fit of kelvara_fit with the defaults it leaves to the data, and, on a
%   fitted model, the map of points into its learnt space, its metric,
%   learnt distances, nearest training points and the neighbours' vote.
%   They are computed in the host-free core, the same bits in MATLAB,
%   Octave and Python, on any BLAS and at any number of threads. Call the kelvara_* functions (kelvara_fit, kelvara_factor,
%   kelvara_knnsearch, kelvara_distance, ...) rather than this module: their
%   options, checks and help are the user's interface, and the commands here
%   may change between releases.
%
%   COMMAND names a stage; CALLER, the last input, is the name of the toolbox
%   function that calls it without its kelvara_ ('fit' for kelvara_fit): every
%   refusal starts with that function's name ('model.predict' for the method
%   predict of kelvara_model: its own name). Points are rows, indices and
%   class numbers are 1-based, THREADS is 0 for every core, DISPLAY 'off',
%   'final' or 'iter' (progress lines of a long stage).
%     [CENTER, SCALE] = kelvara_core('scaling', X, STANDARDIZE, CALLER)
%     kelvara_core('checkScale', X, CALLER)
%     [G, PIVOTS, RESIDUAL, TRACE, CENTER, SIGMA, DROPPED] = kelvara_core('factor', X, ...
%         KERNEL, SIGMA, DEGREE, OFFSET, RANK, TOL, THREADS, [DISPLAY,] CALLER)
%     [INDICES, SQUARED] = kelvara_core('nearest', A, T, K, EXCLUDE, AMONG, THREADS, CALLER)
%     D = kelvara_core('distances', A, B, THREADS, CALLER)
%     TABLE = kelvara_core('pairs', CLASSES, G, X, COUNT, SEED, THREADS, CALLER)
%     [TABLE, BOUNDS] = kelvara_core('bounds', TABLE, G, PERCENTILES, GIVEN, THREADS, CALLER)
%     MODEL = kelvara_core('fit', X, CLASSES, OPTIONS, CALLER)
%     [Z, Z0] = kelvara_core('transform', MAP, X, THREADS, DISPLAY, CALLER)
%     [M, C] = kelvara_core('metric', MAP, THREADS, CALLER)
%     D = kelvara_core('mappedDistances', MAP, A, B, THREADS, CALLER)
%     [IDX, DIST] = kelvara_core('mappedNearest', MAP, Z, XTRAIN, XQUERY, K, THREADS, ...
%         DISPLAY, CALLER)
%     [CLASS, SCORES] = kelvara_core('classify', MAP, Z, CLASSES, X, K, LEAVEONEOUT, ...
%         COUNT, THREADS, DISPLAY, CALLER)
%     WINNER = kelvara_core('vote', CLASSES, CALLER)
%   KERNEL is 'linear', 'rbf', 'poly' or a function handle K = k(A, B);
%   SIGMA, RANK and TOL may be [] for their defaults; DROPPED is the text of
%   the kelvara:droppedTrace warning, or ''; the factor's DISPLAY may be
%   left out ('off'). EXCLUDE is [] or one index per query of a searched row
%   it never returns (0: none); AMONG is [] or the rows of A searched. 'pairs' draws COUNT pairs of labelled points
%   (CLASSES: a class number per row of G, NaN for none; X [] or the points,
%   whose equal rows are never paired) as the rows [p q direction NaN];
%   'bounds' fills the NaN bounds of such a table from GIVEN = [l u] or,
%   GIVEN = [], from the PERCENTILES of the pairs' squared distances in G.
%   'fit' runs kelvara_fit's whole fit on X: CLASSES holds a class number
%   per point (NaN for an unlabelled one), or is [] with own pairs and no
%   labels; OPTIONS is a struct of every kelvara_fit option by its name,
%   numbers as doubles, Standardize 0 or 1, 'auto' (Gamma, Standardize) or
%   [] (MaxIters, Count, Sigma, Rank, Tol) for what the data decide, a
%   function handle Kernel called on the points each factor reads. MODEL is
%   a struct: center, scale, factor
%   (G, pivots, residual, trace, points, center, sigma), B, Z, constraints,
%   bounds, info (projections, sweeps, conv, stoppedBy, seconds, converged),
%   options (Gamma, Standardize, Count, MaxIters as decided) and
%   droppedTrace (the text of the kelvara:droppedTrace warning, or ''). Its
%   Display prints the module's text and a long factor's progress lines.
%   MAP is a struct of what a fitted model keeps to map points: center and
%   scale (its standardisation), kernel (a name or a function handle),
%   sigma, degree, offset, kernelCenter (the factor's centre), points (the
%   pivots' standardised points), pivotRows (G's rows at the pivots) and B;
%   a model whose parts do not make one (a factor of another kernel, a
%   centre removed) is refused. 'transform' maps the rows of X: Z in the
%   learnt space, Z0 in the starting kernel's. 'metric' is the linear
%   kernel's d-by-d matrix M and its centre C. 'mappedDistances' gives the
%   learnt distances between the rows of A and of B ([]: A itself);
%   'mappedNearest' the K nearest rows of Z (the training points' learnt
%   coordinates) or, XTRAIN not [], of XTRAIN mapped, to each row of XQUERY
%   mapped, and their distances. 'classify' votes each row of X (mapped,
%   or MAP [] for points already in Z's space) by its K nearest rows of Z
%   whose CLASSES (1 to COUNT, NaN for none) vote, each point's own row left
%   out with LEAVEONEOUT 1; SCORES are each class's share of the neighbours.
%   'vote' gives each row's vote of its neighbours' classes, nearest first:
%   the most common, the nearest one's of those tied.
%
%   Errors. Arguments a command does not take are refused before any work:
%   kelvara:badInput (not a real double matrix, or no such command),
%   kelvara:tooFewInputs, kelvara:tooManyInputs, kelvara:tooManyOutputs;
%   each stage's own refusals carry their identifiers: kelvara:badData,
%   kelvara:badOption, kelvara:badKernel, kelvara:badScale,
%   kelvara:sizeMismatch (inputs that do not agree in size), kelvara:badModel
%   (a model's parts that do not make one), kelvara:notLinear ('metric' of
%   another kernel), kelvara:nonFinite (points that map to coordinates that
%   are not finite), kelvara:badLabels (class numbers out of range, too few
%   labelled points to vote, or none for a fit without own pairs),
%   kelvara:badPairs, kelvara:noValidPairs, kelvara:breakdown (a fit whose
%   projections broke down numerically), kelvara:tooLarge and
%   kelvara:outOfMemory (outputs that cannot be made), and
%   kelvara:interrupted (Ctrl-C). An error of a user's kernel function passes
%   through as it was raised. When the module has not been built for this
%   host, calling it raises kelvara:notBuilt.
%
%   Build it, with kelvara_mex, by kelvara_build (the Octave package builds
%   both when it is installed).
%
%   See also kelvara_factor, kelvara_transform, kelvara_knnsearch, kelvara_distance,
%   kelvara_predict, kelvara_knn, kelvara_metric, kelvara_mex.

% Reached only when this help file is found before the module itself: in its
% own folder the module takes precedence.
error('kelvara:notBuilt', ['kelvara_core has not been built for this host (%s), or its ' ...
      'folder comes after this help file''s on the path: run kelvara_build, or put the ' ...
      'folder holding kelvara_core.%s first.'], mexext(), mexext());
end

%!test
%! % The distances of a 3-4-5 triangle, and the nearest of three points.
%! assert(kelvara_core('distances', [0 0], [3 4; 0 0], 1, 'distance'), [5 0]);
%! [idx, sq] = kelvara_core('nearest', [0 0; 3 4; 1 0], [0 0.5], 2, [], [], 1, 'knnsearch');
%! assert(idx, [1 3]);
%! assert(sq, [0.25 1.25]);

%!error id=kelvara:badInput kelvara_core('distances', {1}, [1], 1, 'distance')
%!error <kelvara_distance: > kelvara_core('distances', [1 2], [1], 1, 'distance')
%!error id=kelvara:tooFewInputs kelvara_core('distances', [1 2], 'distance')

%!demo
%! % The factor of the linear kernel on four points in the plane: rank 2.
%! X = [0 0; 1 0; 0 1; 1 1];
%! [G, pivots] = kelvara_core('factor', X, 'linear', [], 2, 1, [], [], 0, 'factor');
%! disp(pivots)
%! disp(norm(G * G' - (X - mean(X)) * (X - mean(X))'))
