classdef kelvara_model
%KELVARA_MODEL  A metric learnt by kelvara_fit: its fields, and a short display.
%   kelvara_fit returns a kelvara_model. Its properties, read with dot
%   syntax (model.B, model.info.converged):
%     factor       the starting kernel's factor (kelvara_factor's struct:
%                  G, pivots, points, kernel, sigma, degree, offset, ...)
%     B            r-by-r lower-triangular: the learnt kernel over the
%                  training points is Z*Z', Z = G*B
%     Z            n-by-r learnt coordinates of the training points, G*B as
%                  the module computed it
%     y            the training labels as given (a column; [] for a model
%                  fitted from pairs alone)
%     classIndex   n-by-1 class numbers 1..k of the training points (NaN
%                  unlabelled)
%     classes      k-by-1 distinct labels, in the labels' type:
%                  classes(classIndex(i)) is point i's label
%     constraints  the constraint table [p q delta bound] used
%     bounds       the final working bounds, one per constraint
%     info         the module's account of the run (projections, sweeps,
%                  conv, stoppedBy, seconds) and converged
%     center, scale  the standardisation: points map as (x - center) ./ scale
%     options      every option, as given or taken from the data
%   Typing the model's name shows a few lines, not its arrays. A model is a
%   value: copies are independent. Saving: MATLAB's save and load keep the
%   object. Octave 7 cannot write classdef objects in its own formats;
%   save('-mat', file, 'model') stores the fields (Octave warns that it
%   converts the object), and kelvara_model(S) makes the model again from the
%   struct S loaded back. Every kelvara function also takes such a struct.
%
%   Example:
%     D = kelvara_data('iris');
%     model = kelvara_fit(D.X, D.y)      % a few lines
%     model.info.converged
%
%   See also kelvara_fit, kelvara_transform.

  properties
    factor = struct()
    B = []
    Z = []
    y = []
    classIndex = []
    classes = []
    constraints = zeros(0, 4)
    bounds = []
    info = struct()
    center = []
    scale = []
    options = struct()
  end

  methods
    function obj = kelvara_model(s)
      % kelvara_model(S) from a struct S with the model's fields (others are
      % refused: a misspelt field would otherwise be lost without a word).
      if nargin == 0
        return;
      end
      if ~isstruct(s) || ~isscalar(s)
        error('kelvara:badModel', 'kelvara_model: S must be a struct with the model''s fields.');
      end
      names = fieldnames(s);
      known = properties(obj);
      for k = 1:numel(names)
        if ~any(strcmp(names{k}, known))
          error('kelvara:badModel', 'kelvara_model: ''%s'' is not a field of a model.', names{k});
        end
        obj.(names{k}) = s.(names{k});
      end
    end

    function disp(obj)
      fprintf('%s', kelvara_model_text(obj));
    end
  end
end

function text = kelvara_model_text(obj)
% The few lines a model shows.
[n, r] = size(obj.Z);
kernel = 'no kernel';
if isstruct(obj.factor) && isfield(obj.factor, 'kernel')
  kernel = obj.factor.kernel;
  if ~ischar(kernel)
    kernel = func2str(kernel);
  end
end
d = numel(obj.center);
text = sprintf('  kelvara_model: %d points, %d features, %s kernel of rank %d\n', ...
               n, d, kernel, r);
c = size(obj.constraints, 1);
if c > 0
  similar = nnz(obj.constraints(:, 3) == 1);
  text = [text, sprintf('    constraints  %d (%d similar, %d dissimilar)\n', ...
                        c, similar, c - similar)];
end
text = [text, sprintf('    classes      %d\n', numel(obj.classes))];
if isstruct(obj.info) && isfield(obj.info, 'projections')
  if isfield(obj.info, 'converged') && obj.info.converged
    how = sprintf('converged (%s)', obj.info.stoppedBy);
  else
    how = 'stopped at the iteration limit';
  end
  text = [text, sprintf('    run          %s after %d projections, %d sweeps, %.3g s\n', ...
                        how, obj.info.projections, obj.info.sweeps, obj.info.seconds)];
end
if isstruct(obj.options) && isfield(obj.options, 'Gamma')
  standardized = 'no';
  if isfield(obj.options, 'Standardize') && isequal(obj.options.Standardize, true)
    standardized = 'yes';
  end
  text = [text, sprintf('    gamma        %g, standardised: %s\n', obj.options.Gamma, standardized)];
end
text = [text, sprintf(['    properties   factor, B, Z, y, classIndex, classes, constraints, ' ...
                       'bounds, info, center, scale, options\n'])];
end

%!test
%! % From a struct and back: every field kept; a misspelt one refused.
%! X = [0 0; 1 0; 0 1; 1 1; 2 2; 3 1];
%! model = kelvara_fit (X, [1; 1; 1; 2; 2; 2], 'Count', 20);
%! s = struct ();
%! for name = properties (model)'
%!   s.(name{1}) = model.(name{1});
%! end
%! again = kelvara_model (s);
%! assert (isequal (again, model));
%! assert (kelvara_transform (again, X), kelvara_transform (model, X));
%! % A value: a changed copy leaves the original alone.
%! copy = model;
%! copy.B = [];
%! assert (~isempty (model.B));

%!test
%! % The display: a few lines whatever the size, no arrays.
%! X = [(1:900)', sin(1:900)'];
%! model = kelvara_fit (X, mod ((1:900)', 3), 'Count', 50);
%! text = evalc ('model');
%! assert (numel (strfind (text, char (10))) <= 10);
%! assert (~isempty (strfind (text, '900 points, 2 features, linear kernel of rank 2')));
%! assert (~isempty (strfind (text, '50 (')));

%!error id=kelvara:badModel kelvara_model (struct ('Bee', 1))
%!error id=kelvara:badModel kelvara_model (1)

%!demo
%! % A model shows what it is in a few lines.
%! D = kelvara_data ('iris');
%! model = kelvara_fit (D.X, D.y)
