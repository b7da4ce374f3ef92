function caller = kelvara_core_caller(fname)
%KELVARA_CORE_CALLER  The name kelvara_core is given for the function FNAME.
%   kelvara_core starts its refusals with "kelvara_" and this name: 'fit'
%   for kelvara_fit; a method of kelvara_model (FNAME 'predict') goes as
%   'model.predict', whose refusals start with the method's own name.
if strncmp(fname, 'kelvara_', 8)
  caller = fname(9:end);
else
  caller = ['model.' fname];
end
end
