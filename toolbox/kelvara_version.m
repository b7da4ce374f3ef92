function v = kelvara_version()
%KELVARA_VERSION  Version of the kelvara toolbox and module.
%   V = kelvara_version() returns the version as a character row, such as
%   '1.0.0'. It is the one place the version is kept: the packages that
%   `make dist` writes are named after it.
%
%   Example:
%     fprintf('kelvara %s\n', kelvara_version());
%
%   See also kelvara_fit, kelvara_mex.

v = '1.0.0';
end

%!test
%! v = kelvara_version();
%! assert (ischar (v) && size (v, 1) == 1);
%! assert (~isempty (regexp (v, '^\d+\.\d+\.\d+$', 'once')));

%!error kelvara_version (1)

%!demo
%! fprintf ('kelvara %s\n', kelvara_version ());
