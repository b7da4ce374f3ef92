function fname = kelvara_caller(fname)
%KELVARA_CALLER  The toolbox function the user called, to name in messages.
%   NAME = kelvara_caller(FNAME) returns the outermost toolbox function
%   (kelvara_*) on the call stack, FNAME itself when it was called directly:
%   kelvara_fit's factor then reports a bad Rank as kelvara_fit's.
stack = dbstack(1);
for k = numel(stack):-1:1
  % The file names the function in both hosts, whatever they call its local functions.
  [~, name] = fileparts(stack(k).file);
  if isempty(name)
    name = stack(k).name;
  end
  if strncmp(name, 'kelvara_', 8) && exist(name, 'file') == 2
    fname = name;
    return;
  end
end
end
