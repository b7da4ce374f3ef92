function map = kelvara_point_map(fname, model)
%KELVARA_POINT_MAP  What MODEL keeps to map points, as kelvara_core takes it.
%   MAP = kelvara_point_map(FNAME, MODEL) checks that MODEL (a kelvara_model
%   or its struct) holds the parts of a fitted model in the types and sizes
%   that fit together, refusing it as kelvara:badModel naming FNAME, and
%   returns them as doubles: center and scale (the standardisation), the
%   factor's kernel (a name or a function handle) with sigma, degree and
%   offset, kernelCenter (the factor's centre), points (the pivots'
%   standardised points), pivotRows (G's rows at the pivots, kept by the
%   model or taken from G) and B. kelvara_core checks the rest: the
%   triangles, and that the kernel gives the factor's own values.
kelvara_check_model(fname, model, {'factor', 'B', 'center', 'scale'});
F = model.factor;
B = model.B;
center = model.center;
scale = model.scale;
needed = {'pivots', 'points', 'kernel', 'sigma', 'degree', 'offset'};
if ~isstruct(F) || ~isscalar(F) || ~all(isfield(F, needed)) || ...
   ~(isfield(F, 'G') || isfield(F, 'pivotRows'))
  bad(fname, 'its factor is not a struct from kelvara_factor (with fields %s)', ...
      strjoin([{'G'}, needed], ', '));
end
if ~isnumeric(center) || ~isreal(center) || ~isvector(center) || ~all(isfinite(center))
  bad(fname, 'its center is not a finite real vector');
end
d = numel(center);
if ~isnumeric(scale) || ~isreal(scale) || numel(scale) ~= d || ~all(isfinite(scale)) || ~all(scale > 0)
  bad(fname, 'its scale is not a vector of %d finite positive numbers', d);
end
fcenter = zeros(1, d);
if isfield(F, 'center')
  fcenter = F.center;
end
r = numel(F.pivots);
L = pivot_rows(fname, F, r);
if ~isnumeric(F.points) || ~isreal(F.points) || ~isequal(size(F.points), [r d]) || ...
   ~isnumeric(fcenter) || ~isreal(fcenter) || numel(fcenter) ~= d
  bad(fname, 'its factor''s points and centre do not fit %d pivots of %d features', r, d);
end
parts = {center, scale, fcenter, F.points, L, B};
names = {'center', 'scale', 'factor''s centre', 'factor''s points', 'factor''s G(pivots, :)', 'B'};
for k = 1:numel(parts)
  if isnumeric(parts{k}) && ~isa(parts{k}, 'double')
    bad(fname, 'its %s is %s, not double as a fit makes it: %s values would not be the model''s', ...
        names{k}, class(parts{k}), class(parts{k}));
  end
end
if ~isnumeric(B) || ~isreal(B) || ~isequal(size(B), [r r])
  bad(fname, 'its B is %s, not the %d-by-%d square of the factor''s rank', mat2str(size(B)), r, r);
end
if ~all(isfinite(L(:))) || ~all(diag(L) > 0)
  bad(fname, 'its factor''s G(pivots, :) has no finite positive diagonal');
end
kernel = F.kernel;
if ischar(kernel)
  if ~any(strcmp(kernel, {'linear', 'rbf', 'poly'}))
    bad(fname, 'its kernel ''%s'' is not ''linear'', ''rbf'' or ''poly''', kernel);
  end
  if strcmp(kernel, 'rbf') && ~positive_scalar(F.sigma)
    bad(fname, 'its ''rbf'' kernel has no finite positive sigma');
  end
  if strcmp(kernel, 'poly') && ~(finite_scalar(F.degree) && finite_scalar(F.offset))
    bad(fname, 'its ''poly'' kernel has no finite degree and offset');
  end
elseif ~isa(kernel, 'function_handle')
  bad(fname, 'its kernel is neither a kernel name nor a function handle');
end
map = struct('center', double(center(:)'), 'scale', double(scale(:)'), 'kernel', kernel, ...
             'sigma', number(F.sigma), 'degree', number(F.degree), 'offset', number(F.offset), ...
             'kernelCenter', double(fcenter(:)'), 'points', double(F.points), ...
             'pivotRows', double(L), 'B', double(B));
end

function L = pivot_rows(fname, F, r)
% G's rows at the pivots: the model's own copy, or read from G.
if isfield(F, 'pivotRows') && ~isempty(F.pivotRows)
  L = F.pivotRows;
  if ~isnumeric(L) || ~isreal(L) || ~isequal(size(L), [r r])
    bad(fname, 'its factor''s pivotRows are not the %d-by-%d rows of G at its pivots', r, r);
  end
  return;
end
n = size(F.G, 1);
if ~isnumeric(F.G) || ~isreal(F.G) || ndims(F.G) ~= 2 || size(F.G, 2) ~= r || ...
   ~isnumeric(F.pivots) || any(F.pivots(:) ~= floor(F.pivots(:))) || any(F.pivots(:) < 1) || ...
   any(F.pivots(:) > n)
  bad(fname, 'its factor''s G and pivots do not fit together (G must be n-by-r for r pivots in 1..n)');
end
L = F.G(F.pivots, :);
end

function v = number(v)
% A kernel parameter as kelvara_core reads it: a double scalar, or [].
if isnumeric(v) && isscalar(v) && isreal(v)
  v = double(v);
else
  v = [];
end
end

function tf = finite_scalar(v)
tf = isnumeric(v) && isscalar(v) && isreal(v) && isfinite(v);
end

function tf = positive_scalar(v)
tf = finite_scalar(v) && v > 0;
end

function bad(fname, varargin)
error('kelvara:badModel', '%s: MODEL is not a usable model from kelvara_fit: %s.', fname, ...
      sprintf(varargin{:}));
end
