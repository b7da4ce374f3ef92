function r = exist(varargin)
% Stand-in for MATLAB: Octave's marker variable is absent.
if nargin == 2 && strcmp(varargin{1}, 'OCTAVE_VERSION')
  r = 0;
  return;
end
r = builtin('exist', varargin{:});
end
