function r = ispc()
% The simulated host's answer for kelvara_build and the stand-in mex; Octave's
% own functions keep the real one.
global kelvaraSim
s = dbstack('-completenames');
caller = '';
if numel(s) >= 2
  [~, caller] = fileparts(s(2).file);
end
if isstruct(kelvaraSim) && any(strcmp(caller, {'kelvara_build', 'mex'}))
  r = strncmp(kelvaraSim.arch, 'win', 3);
else
  r = __octave_config_info__('windows');  % what Octave's own ispc answers
end
end
