% KELVARA  Metric and kernel learning by cyclic Bregman projections.
% Version 1.0.0 (R2014a or newer; GNU Octave 5.2 or newer)
%
% Learning a metric and using it
%   kelvara_fit          - Learn a metric (a kernel) from data and labels or pairs.
%   kelvara_transform    - Points, training or new, in the learnt space.
%   kelvara_model        - The learnt model: what kelvara_fit returns, shown in a few
%                          lines; its methods predict, knnsearch, transform,
%                          distance and metric; saveobj and loadobj; save and
%                          kelvara_model.load, a MAT file Python reads too.
%   kelvara_predict      - Classify new points by k nearest neighbours in the learnt space.
%   kelvara_knnsearch    - The k nearest training points under the learnt metric.
%   kelvara_distance     - Learnt distances between the rows of two matrices.
%   kelvara_metric       - The learnt metric as a d-by-d matrix (linear kernel).
%   kelvara_plot         - Points in the learnt space, by class.
%   kelvara_cv           - Choose gamma by stratified cross-validation.
%
% Building blocks
%   kelvara_factor       - Starting factor of a kernel by pivoted incomplete Cholesky.
%   kelvara_constraints  - Constraint table drawn from labels.
%   kelvara_knn          - k-nearest-neighbour error.
%   kelvara_mex          - The module: learn from your own constraints and factor.
%   kelvara_core         - The module of the stages around the run, which the functions call.
%   kelvara_build        - Build the modules with this host's compiler tool.
%
% Data and version
%   kelvara_data         - Data sets that ship with the toolbox.
%   kelvara_version      - The toolbox's version.
%
% Examples (folder examples)
%   wine_demo            - A metric learnt on the Wine data: held-out error
%                          before and after, and a figure.
%
% Put this folder on the path with the module's folder first (where they
% differ); README.md says how. help NAME describes each function, with an
% example that runs. This table is help kelvara in the sources, in MATLAB's
% archive (also as Contents.m) and in the Octave package alike.
