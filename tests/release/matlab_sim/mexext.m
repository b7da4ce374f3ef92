function ext = mexext()
% The module file extension of the simulated host's architecture; Octave's
% own where no host is simulated.
global kelvaraSim
known = struct('glnxa64', 'mexa64', 'win64', 'mexw64', 'maci64', 'mexmaci64', ...
               'maca64', 'mexmaca64');
if isstruct(kelvaraSim) && isfield(known, kelvaraSim.arch)
  ext = known.(kelvaraSim.arch);
else
  ext = 'mex';
end
end
