function fname = kelvara_caller(fname, stack)
%KELVARA_CALLER  The toolbox function the user called, to name in messages.
%   NAME = kelvara_caller(FNAME) returns the outermost toolbox function
%   (kelvara_*) on the call stack, FNAME itself when it was called directly:
%   kelvara_fit's factor then reports a bad Rank as kelvara_fit's. A method
%   of kelvara_model counts by its own name: predict(model, X) reports as
%   predict. NAME = kelvara_caller(FNAME, STACK) reads STACK, as dbstack
%   gives it, innermost first (so that each host's naming can be tested).
if nargin < 2
  stack = dbstack(1);
end
for k = numel(stack):-1:1
  % The file names the function in both hosts, whatever they call its local functions.
  [~, name] = fileparts(stack(k).file);
  if isempty(name)
    name = stack(k).name;
  end
  if strcmp(name, 'kelvara_model')
    method = model_method(stack(k).name);
    if ~isempty(method)
      fname = method;
      return;
    end
  elseif strncmp(name, 'kelvara_', 8) && exist(name, 'file') == 2
    fname = name;
    return;
  end
end
end

function method = model_method(frame)
% The method a frame of kelvara_model.m runs, '' for its local functions:
% MATLAB names a method kelvara_model.predict and a local function
% kelvara_model>helper, Octave both by their own names.
method = '';
if any(frame == '>')
  return;
end
dots = find(frame == '.', 1, 'last');
if ~isempty(dots)
  frame = frame(dots + 1:end);
end
if any(strcmp(frame, {'predict', 'knnsearch', 'transform', 'distance', 'metric'}))
  method = frame;
end
end
