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
%     choice       what the defaults chose beyond the options: learnt (false
%                  when the starting metric was kept: B is the identity, as
%                  learning did not beat it in the inner validation), the
%                  kernel, and a one-line reason
%   Typing the model's name shows a few lines, not its arrays. A model is a
%   value: copies are independent.
%
%   Methods, each the kelvara function of that name (whose help has the
%   details; errors name the method called):
%     [LABEL, SCORE] = predict(MODEL, XNEW, ...)   kelvara_predict: the
%                      k-NN class of each point and each class's share of
%                      its neighbours, as a fitted k-NN classifier gives them
%     [IDX, DIST] = knnsearch(MODEL, XQUERY, 'K', K, ...)   kelvara_knnsearch
%     Z = transform(MODEL, XNEW, ...)              kelvara_transform
%     D = distance(MODEL, A, B)                    kelvara_distance, laid
%                      out as pdist2(A, B): D(i, j) for rows i of A, j of B
%     [M, C] = metric(MODEL)                       kelvara_metric
%     save(MODEL, FILE)  and  MODEL = kelvara_model.load(FILE)   the model to
%                      and from a MAT file other hosts read (see below)
%   MODEL.predict(XNEW) is the same call as predict(MODEL, XNEW).
%
%   Saving: in MATLAB, save('m.mat', 'model') and load('m.mat') keep the
%   model, as for any object: saveobj stores a plain struct of the fields
%   with a field formatVersion, and loadobj makes the model again from it.
%   Octave (7 and earlier) cannot write classdef objects; there call the
%   same two methods yourself:
%     s = saveobj(model);  save('m.mat', 's');
%     S = load('m.mat');  model = kelvara_model.loadobj(S.s);
%   The model loaded gives the same results, bit for bit. (Octave's MAT
%   files hold no function handles: a model whose kernel is one saves in
%   Octave's own formats, the default.) A model learnt on
%   a kernel given as a function handle needs that function again to map
%   new points: loading warns kelvara:kernelNotFound, naming it, when a
%   function the handle calls is not on the path. kelvara_model(S) makes a
%   model from a struct S of its fields (such as Octave's save('-mat', ...)
%   of the object stores); every kelvara function also takes such a struct.
%
%   To Python and back: save(MODEL, FILE) writes the model as one plain
%   struct, the variable model, to a MAT file (version 7) that MATLAB,
%   Octave and Python's SciPy all read; MATLAB's own save of the object is
%   readable in MATLAB alone. In Python, kelvara.load_model(FILE) gives a
%   fitted MetricLearner whose transform is this model's kelvara_transform,
%   bit for bit. The other way, kelvara.save_model(learner, FILE) in Python
%   writes the same layout, and here
%     model = kelvara_model.load(FILE);
%   (or S = load(FILE); model = kelvara_model(S.model);) gives the model
%   again: kelvara_transform and kelvara_predict give Python's results.
%   kelvara_model.load reads any MAT file holding one model's struct. Only
%   models of the named kernels travel: one whose kernel is a function
%   handle is refused by save (kelvara:badModel), and Python's load_model
%   refuses one too.
%
%   Example:
%     D = kelvara_data('iris');
%     model = kelvara_fit(D.X, D.y)      % a few lines
%     model.info.converged
%
%   See also kelvara_fit, kelvara_predict, kelvara_knnsearch, kelvara_transform,
%   kelvara_distance, kelvara_metric.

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
    choice = struct('learnt', true, 'kernel', '', 'reason', '')
  end

  properties (Constant, Hidden)
    % The layout of saveobj's struct; loadobj reads this one and older ones.
    formatVersion = 1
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
      if isfield(s, 'formatVersion')
        s = saved_fields(s, kelvara_model.formatVersion);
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

    function varargout = predict(model, varargin)
      %PREDICT  k-NN classes of new points: [LABEL, SCORE] = predict(MODEL, XNEW, ...).
      %   The same as kelvara_predict(MODEL, XNEW, ...); see its help.
      [varargout{1:max(nargout, 1)}] = kelvara_predict(model, varargin{:});
    end

    function varargout = knnsearch(model, varargin)
      %KNNSEARCH  Nearest training points: [IDX, DIST] = knnsearch(MODEL, XQUERY, 'K', K, ...).
      %   The same as kelvara_knnsearch(MODEL, XQUERY, ...); see its help.
      [varargout{1:max(nargout, 1)}] = kelvara_knnsearch(model, varargin{:});
    end

    function varargout = transform(model, varargin)
      %TRANSFORM  Points in the learnt space: Z = transform(MODEL, XNEW, ...).
      %   The same as kelvara_transform(MODEL, XNEW, ...); see its help.
      [varargout{1:max(nargout, 1)}] = kelvara_transform(model, varargin{:});
    end

    function D = distance(model, varargin)
      %DISTANCE  Learnt distances laid out as pdist2's: D = distance(MODEL, A, B).
      %   The same as kelvara_distance(MODEL, A, B); see its help.
      D = kelvara_distance(model, varargin{:});
    end

    function varargout = metric(model, varargin)
      %METRIC  The learnt d-by-d matrix (linear kernel): [M, C] = metric(MODEL, ...).
      %   The same as kelvara_metric(MODEL, ...); see its help.
      [varargout{1:max(nargout, 1)}] = kelvara_metric(model, varargin{:});
    end

    function save(obj, file)
      %SAVE  The model to a MAT file that MATLAB, Octave and Python read: save(MODEL, FILE).
      %   Writes one variable, model, the struct saveobj makes, in MAT format
      %   version 7 (what save(FILE, '-v7') writes in either host). Load it
      %   with kelvara_model.load(FILE), or S = load(FILE) and
      %   kelvara_model(S.model); in Python with kelvara.load_model(FILE).
      %   A model whose kernel is a function handle cannot be written so (a
      %   MAT file Python or Octave reads holds no function): refused as
      %   kelvara:badModel.
      fname = 'save';
      if nargin < 2 || ~is_text(file)
        error('kelvara:missingInput', '%s: FILE must be the name of the MAT file to write.', fname);
      end
      if isstruct(obj.factor) && isfield(obj.factor, 'kernel') && ~ischar(obj.factor.kernel)
        error('kelvara:badModel', ['%s: the model''s kernel is a function handle, which a ' ...
               'MAT file other hosts read cannot hold: s = saveobj(model); save(FILE, ''s'') ' ...
               'keeps it for this host (in Octave, in its own formats, the default).'], fname);
      end
      model = saveobj(obj); %#ok<NASGU>
      save(char(file), '-v7', 'model');
    end

    function s = saveobj(obj)
      %SAVEOBJ  The model as a plain struct: its fields and formatVersion.
      s = struct('formatVersion', kelvara_model.formatVersion);
      names = properties(obj);
      for k = 1:numel(names)
        s.(names{k}) = obj.(names{k});
      end
    end
  end

  methods (Static)
    function obj = load(file)
      %LOAD  A model from a MAT file: MODEL = kelvara_model.load(FILE).
      %   Reads the file save(MODEL, FILE) or Python's kelvara.save_model
      %   wrote, or any MAT file with one model's struct (saveobj's), and
      %   makes the model again as loadobj does.
      fname = 'kelvara_model.load';
      if nargin < 1 || ~is_text(file)
        error('kelvara:missingInput', '%s: FILE must be the name of a MAT file.', fname);
      end
      file = char(file);
      if ~exist(file, 'file')
        error('kelvara:badFile', '%s: there is no file ''%s''.', fname, file);
      end
      try
        S = load(file);
      catch err
        error('kelvara:badFile', '%s: ''%s'' cannot be read as a saved file (%s).', ...
              fname, file, err.message);
      end
      obj = kelvara_model.loadobj(saved_model(fname, S));
    end

    function obj = loadobj(s)
      %LOADOBJ  The model again from the struct saveobj made.
      %   Warns kelvara:kernelNotFound when the model's kernel is a function
      %   handle calling a function that is not on the path.
      if isa(s, 'kelvara_model')
        obj = s;
      else
        obj = kelvara_model(s);
      end
      kernel_needs(obj.factor);
    end
  end
end

function s = saved_fields(s, newest)
% The model's fields from saveobj's struct, refused when a newer kelvara
% wrote it in a layout this one cannot know.
version = s.formatVersion;
if ~isnumeric(version) || ~isscalar(version) || ~(version >= 1) || version ~= floor(version)
  error('kelvara:badModel', 'kelvara_model: formatVersion must be a whole number, 1 or more.');
end
if version > newest
  error('kelvara:badModel', ...
        ['kelvara_model: the model was saved in format %d, by a newer kelvara; this one ' ...
         '(%s) reads formats up to %d: load it with that newer kelvara.'], ...
        version, kelvara_version(), newest);
end
s = rmfield(s, 'formatVersion');
end

function yes = is_text(value)
yes = (ischar(value) && size(value, 1) == 1) || (isa(value, 'string') && isscalar(value));
end

function s = saved_model(fname, S)
% The one model in a loaded file: the variable model, else the one struct
% with formatVersion or the model's fields.
if ~isstruct(S)
  error('kelvara:badModel', '%s: the file holds no variables.', fname);
end
if isfield(S, 'model') && isstruct(S.model) && isscalar(S.model)
  s = S.model;
  return;
end
fields = properties(kelvara_model);
found = {};
names = fieldnames(S);
for k = 1:numel(names)
  v = S.(names{k});
  if isa(v, 'kelvara_model') || (isstruct(v) && isscalar(v) && ...
     (isfield(v, 'formatVersion') || all(isfield(v, fields))))
    found{end + 1} = names{k}; %#ok<AGROW>
  end
end
if numel(found) ~= 1
  what = 'no model';
  if ~isempty(found)
    what = sprintf('several models (%s); load it and pass one to kelvara_model', ...
                   strjoin(found, ', '));
  end
  error('kelvara:badModel', ['%s: the file holds %s: save one with save(model, FILE), or ' ...
        's = saveobj(model) in a MAT file.'], fname, what);
end
s = S.(found{1});
end

function kernel_needs(factor)
% A kernel given as a handle is needed to map new points: name what the
% handle calls that is not on the path.
if ~isstruct(factor) || ~isfield(factor, 'kernel') || ~isa(factor.kernel, 'function_handle')
  return;
end
missing = {};
for name = called_functions(factor.kernel)
  if ~any(exist(name{1}) == [2 3 5 6 8]) %#ok<EXIST>
    missing{end + 1} = name{1}; %#ok<AGROW>
  end
end
if ~isempty(missing)
  warning('kelvara:kernelNotFound', ...
          ['kelvara_model: the model''s kernel is the function handle %s, which calls %s, ' ...
           'not on the path: add its folder to the path before mapping, searching or ' ...
           'classifying new points with this model.'], ...
          func2str(factor.kernel), strjoin(missing, ', '));
end
end

function names = called_functions(handle)
% The functions a handle calls: its own for a named handle; for an
% anonymous one, the names its body calls that are neither its arguments
% nor values it captured.
text = func2str(handle);
if isempty(text) || text(1) ~= '@'
  names = {text};
  return;
end
inputs = regexp(text, '^@\(([^)]*)\)', 'tokens', 'once');
body = regexprep(text, '^@\([^)]*\)', '');
% Quoted text calls nothing.
body = regexprep(body, '''[^'']*''', '');
calls = regexp(body, '(?<![\w.])([A-Za-z]\w*)\s*\(', 'tokens');
names = cellfun(@(c) c{1}, calls, 'UniformOutput', false);
own = {};
if ~isempty(inputs)
  own = strtrim(strsplit(inputs{1}, ','));
end
info = functions(handle);
if isfield(info, 'workspace') && ~isempty(info.workspace) && isstruct(info.workspace{1})
  own = [own, fieldnames(info.workspace{1})'];
end
names = setdiff(unique(names), own);
names = names(:)';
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

%!shared X, y, Xnew
%! X = [0 0 1; 1 0 0; 0 1 2; 1 1 1; 2 2 0; -1 0.5 3; 0.5 0.5 0.5; 3 0 1; 2 1 2; 0 2 1];
%! y = [1; 1; 1; 2; 2; 2; 1; 2; 3; 3];
%! Xnew = [0.2 0.1 0.9; 2 1 0.5; 0 0 0; 1 1 1; 3 3 3];

%!test
%! % Each method is its kelvara function, bit for bit, called either way.
%! model = kelvara_fit (X, y, 'Count', 30, 'Gamma', 1);
%! [label, score] = predict (model, Xnew);
%! [l, s] = kelvara_predict (model, Xnew);
%! assert (isequal (label, l) && isequal (score, s));
%! [label, score] = model.predict (Xnew, 'K', 2);
%! [l, s] = kelvara_predict (model, Xnew, 'K', 2);
%! assert (isequal (label, l) && isequal (score, s));
%! assert (isequal (predict (model, Xnew), l));
%! [idx, dist] = knnsearch (model, Xnew, 'K', 3);
%! [i, d] = kelvara_knnsearch (model, Xnew, 3);
%! assert (isequal (idx, i) && isequal (dist, d));
%! assert (isequal (model.knnsearch (Xnew, 2, X), kelvara_knnsearch (model, Xnew, 2, X)));
%! [Z, Z0] = transform (model, Xnew);
%! [z, z0] = kelvara_transform (model, Xnew);
%! assert (isequal (Z, z) && isequal (Z0, z0));
%! assert (isequal (distance (model, Xnew, X), kelvara_distance (model, Xnew, X)));
%! assert (isequal (model.distance (Xnew), kelvara_distance (model, Xnew)));
%! [M, c] = metric (model);
%! [m, cc] = kelvara_metric (model);
%! assert (isequal (M, m) && isequal (c, cc));

%!test
%! % A refusal names the method called; the function called directly, itself.
%! model = kelvara_fit (X, y, 'Count', 30, 'Gamma', 1);
%! rbf = kelvara_fit (X, y, 'Count', 30, 'Gamma', 1, 'Kernel', 'rbf', 'Rank', 5);
%! cases = {
%!   @() predict (model, X(:, 1:2)),            'predict: ',          'kelvara:sizeMismatch'
%!   @() model.predict (X, 'NumNeighbors', 0),  'predict: ',          'kelvara:badOption'
%!   @() predict (model),                       'predict: ',          'kelvara:missingInput'
%!   @() knnsearch (model, X, 'K', 11),         'knnsearch: ',        'kelvara:badOption'
%!   @() model.knnsearch ([1 NaN 2]),           'knnsearch: ',        'kelvara:badData'
%!   @() transform (model, X(:, 1)),            'transform: ',        'kelvara:sizeMismatch'
%!   @() distance (model, X, 'abc'),            'distance: ',         'kelvara:badData'
%!   @() metric (rbf),                          'metric: ',           'kelvara:notLinear'
%!   @() kelvara_predict (model, X(:, 1:2)),    'kelvara_predict: ',  'kelvara:sizeMismatch'
%!   @() kelvara_transform (model, X(:, 1)),    'kelvara_transform: ', 'kelvara:sizeMismatch'
%!   @() kelvara_metric (rbf),                  'kelvara_metric: ',   'kelvara:notLinear'
%! };
%! for c = 1:rows (cases)
%!   try
%!     cases{c, 1} ();
%!     error ('case %d: no error', c);
%!   catch err
%!     assert (strcmp (err.identifier, cases{c, 3}), 'case %d: %s %s', c, err.identifier, err.message);
%!     assert (strncmp (err.message, cases{c, 2}, numel (cases{c, 2})), 'case %d: %s', c, err.message);
%!   end
%! end

%!test
%! % Each host's names for the frames of a method and of a local function:
%! % MATLAB's kelvara_model.predict and kelvara_model>helper, Octave's
%! % predict and helper; the outermost toolbox frame counts.
%! here = cd (fullfile (fileparts (which ('kelvara_fit')), 'private'));
%! unwind_protect
%!   % Frames outermost first: the file each runs in, and its name.
%!   M = 'kelvara_model';
%!   stacks = {
%!     {M, 'kelvara_model.predict'; 'kelvara_predict', 'kelvara_predict'},      'predict'
%!     {M, 'predict'; 'kelvara_predict', 'kelvara_predict'},                    'predict'
%!     {M, 'kelvara_model>kelvara_model_text'; 'kelvara_predict', 'kelvara_predict'}, 'kelvara_predict'
%!     {M, 'kelvara_model_text'; 'kelvara_predict', 'kelvara_predict'},         'kelvara_predict'
%!     {M, 'kelvara_model.kelvara_model'; 'kelvara_predict', 'kelvara_predict'}, 'kelvara_predict'
%!     {'kelvara_fit', 'kelvara_fit'; M, 'kelvara_model.transform'},            'kelvara_fit'
%!     {M, 'kelvara_model.metric'; 'kelvara_metric', 'kelvara_metric'; ...
%!      'kelvara_transform', 'kelvara_transform'},                              'metric'
%!   };
%!   for c = 1:rows (stacks)
%!     frames = flipud (stacks{c, 1});
%!     files = cellfun (@(f) fullfile ('/any', [f '.m']), frames(:, 1), 'UniformOutput', false);
%!     stack = struct ('file', files, 'name', frames(:, 2));
%!     name = kelvara_caller ('kelvara_x', stack);
%!     assert (strcmp (name, stacks{c, 2}), 'stack %d: %s', c, name);
%!   end
%! unwind_protect_cleanup
%!   cd (here);
%! end_unwind_protect

%!test
%! % Saved to a file and loaded back, in each of the host's formats: the same
%! % model, the same results bit for bit, and not a word or a warning
%! % (Octave's MAT files hold no function handles).
%! kernels = {{}, {'Kernel', 'rbf', 'Rank', 6}, {'Kernel', @(A, B) (A * B' + 1) .^ 2, 'Rank', 6}};
%! formats = {{'-text', '-binary', '-v7'}, {'-text', '-binary', '-v7'}, {'-text', '-binary'}};
%! for k = 1:numel (kernels)
%!   for format = formats{k}
%!     model = kelvara_fit (X, y, 'Count', 30, 'Gamma', 1, kernels{k}{:});
%!     [label, score] = predict (model, Xnew);
%!     Z = transform (model, Xnew);
%!     fields = saveobj (model);
%!     assert (fields.formatVersion, 1);
%!     file = [tempname() '.mat'];
%!     save (format{1}, file, 'fields');
%!     clear model fields
%!     lastwarn ('');
%!     text = evalc ('S = load (file); again = kelvara_model.loadobj (S.fields);');
%!     delete (file);
%!     assert (isempty (text) && isempty (lastwarn ()), 'kernel %d, %s: %s', k, format{1}, text);
%!     assert (isa (again, 'kelvara_model'));
%!     [l, s] = predict (again, Xnew);
%!     assert (isequal (l, label) && isequal (s, score) && isequal (transform (again, Xnew), Z));
%!     % The struct makes the model through the constructor too.
%!     assert (isequal (kelvara_model (S.fields).B, again.B));
%!   end
%! end

%!test
%! % A kernel handle whose function is not on the path: loading names it.
%! folder = tempname ();
%! mkdir (folder);
%! fid = fopen (fullfile (folder, 'kelvara_test_laplace.m'), 'w');
%! fprintf (fid, 'function K = kelvara_test_laplace (A, B)\n');
%! fprintf (fid, 'K = exp (-sqrt (max (sum (A .^ 2, 2) + sum (B .^ 2, 2)'' - 2 * A * B'', 0)));\n');
%! fclose (fid);
%! addpath (folder);
%! unwind_protect
%!   wide = 3;
%!   for kernel = {@kelvara_test_laplace, @(A, B) kelvara_test_laplace (A / wide, B / wide)}
%!     model = kelvara_fit (X, y, 'Count', 30, 'Gamma', 1, 'Kernel', kernel{1}, 'Rank', 6);
%!     fields = saveobj (model);
%!     rmpath (folder);
%!     warning ('error', 'kelvara:kernelNotFound', 'local');
%!     try
%!       kelvara_model.loadobj (fields);
%!       error ('no warning');
%!     catch err
%!       assert (err.identifier, 'kelvara:kernelNotFound');
%!       assert (! isempty (strfind (err.message, 'calls kelvara_test_laplace, not on the path')), ...
%!               err.message);
%!     end
%!     addpath (folder);
%!     lastwarn ('');
%!     again = kelvara_model.loadobj (fields);
%!     assert (isempty (lastwarn ()));
%!     assert (isequal (predict (again, Xnew), predict (model, Xnew)));
%!   end
%! unwind_protect_cleanup
%!   if (any (strcmp (folder, strsplit (path (), pathsep ()))))
%!     rmpath (folder);
%!   end
%!   confirm_recursive_rmdir (false, 'local');
%!   rmdir (folder, 's');
%! end_unwind_protect

%!test
%! % A model saved by a newer kelvara, or a struct that is no model: refused.
%! fields = saveobj (kelvara_fit (X, y, 'Count', 30, 'Gamma', 1));
%! for version = {2, 0, 'one', 1.5}
%!   fields.formatVersion = version{1};
%!   try
%!     kelvara_model.loadobj (fields);
%!     error ('format %s accepted', disp (version{1}));
%!   catch err
%!     assert (err.identifier, 'kelvara:badModel');
%!   end
%! end

%!test
%! % save and kelvara_model.load: the same model and results, bit for bit, for
%! % each named kernel and labels of each kind; the file's one variable model
%! % makes the model through the constructor too.
%! labels = {y, {'b'; 'b'; 'b'; 'a'; 'a'; 'a'; 'b'; 'a'; 'c'; 'c'}, [1; 1; NaN; 2; 2; 2; 1; 2; 3; 3]};
%! kernels = {{}, {'Kernel', 'rbf', 'Rank', 6}, {'Kernel', 'poly', 'Degree', 3, 'Rank', 6}};
%! for k = 1:numel (kernels)
%!   model = kelvara_fit (X, labels{k}, 'Count', 30, 'Gamma', 1, 'Standardize', k == 2, kernels{k}{:});
%!   file = [tempname() '.mat'];
%!   save (model, file);
%!   again = kelvara_model.load (file);
%!   S = load (file);
%!   delete (file);
%!   assert (isequal (fieldnames (S), {'model'}));
%!   assert (isequaln (again, model) && isequaln (kelvara_model (S.model), model), 'kernel %d', k);
%!   assert (islogical (again.options.Standardize) && islogical (again.info.converged));
%!   [label, score] = predict (again, Xnew);
%!   [l, sc] = predict (model, Xnew);
%!   assert (isequal (label, l) && isequal (score, sc));
%!   assert (isequal (transform (again, Xnew), transform (model, Xnew)));
%! end

%!test
%! % Refused: a handle kernel to a MAT file, and files that hold no model
%! % of this kelvara (none, several, a newer format), or are no file at all.
%! model = kelvara_fit (X, y, 'Count', 30, 'Gamma', 1);
%! handle = kelvara_fit (X, y, 'Count', 30, 'Gamma', 1, 'Kernel', @(A, B) A * B', 'Rank', 3);
%! s = saveobj (model);
%! newer = s;
%! newer.formatVersion = 2;
%! file = [tempname() '.mat'];
%! cases = {
%!   @() save (handle, file),                        'save: ',                'kelvara:badModel'
%!   @() save (model),                               'save: ',                'kelvara:missingInput'
%!   @() kelvara_model.load ([file '.none']),        'kelvara_model.load: ',  'kelvara:badFile'
%!   struct('other', 1),                             'kelvara_model.load: ',  'kelvara:badModel'
%!   struct('a', s, 'b', s),                         'kelvara_model.load: ',  'kelvara:badModel'
%!   struct('model', newer),                         'kelvara_model: ',       'kelvara:badModel'
%! };
%! unwind_protect
%!   for c = 1:rows (cases)
%!     call = cases{c, 1};
%!     if (isstruct (call))
%!       contents = call;
%!       save ('-v7', file, '-struct', 'contents');
%!       call = @() kelvara_model.load (file);
%!     end
%!     try
%!       call ();
%!       error ('case %d: no error', c);
%!     catch err
%!       assert (strcmp (err.identifier, cases{c, 3}), 'case %d: %s %s', c, err.identifier, err.message);
%!       assert (strncmp (err.message, cases{c, 2}, numel (cases{c, 2})), 'case %d: %s', c, err.message);
%!     end
%!   end
%! unwind_protect_cleanup
%!   if (exist (file, 'file'))
%!     delete (file);
%!   end
%! end_unwind_protect

%!demo
%! % A model shows what it is in a few lines.
%! D = kelvara_data ('iris');
%! model = kelvara_fit (D.X, D.y)
