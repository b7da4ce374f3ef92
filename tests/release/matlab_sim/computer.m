function r = computer(varargin)
% MATLAB's architecture names, as the simulated host says.
global kelvaraSim
if nargin == 1 && strcmp(varargin{1}, 'arch')
  r = kelvaraSim.arch;
else
  r = builtin('computer', varargin{:});
end
end
