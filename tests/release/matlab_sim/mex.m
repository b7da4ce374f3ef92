function varargout = mex(varargin)
% Stand-in for MATLAB's mex: records every call (arguments joined by " | ") in
% kelvaraSim.log and makes the file a real mex would make. With no arguments it
% returns an object whose getCompilerConfigurations gives the simulated compiler.
global kelvaraSim
if nargin == 0
  varargout{1} = struct('getCompilerConfigurations', @(varargin) kelvaraSim.compiler);
  return;
end
line = strjoin(varargin, ' | ');
if kelvaraSim.oldAssembler && ~isempty(strfind(line, '-muse-unaligned-vector-move'))
  error('mex:compileFailed', 'unknown option -muse-unaligned-vector-move');
end
kelvaraSim.log{end + 1} = line;
outdir = varargin{find(strcmp(varargin, '-outdir')) + 1};
if any(strcmp(varargin, '-c'))
  [~, name] = fileparts(varargin{end});
  if ispc()
    made = fullfile(outdir, [name '.obj']);
  else
    made = fullfile(outdir, [name '.o']);
  end
else
  made = fullfile(outdir, [varargin{find(strcmp(varargin, '-output')) + 1} '.' mexext()]);
end
fclose(fopen(made, 'w'));
end
