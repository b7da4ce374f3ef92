function post_install(desc)
% Moves the module's help, kelvara_mex.m, beside the module that `pkg install`
% built: in the module's folder the module takes precedence over the help file
% of the same name, and `help kelvara_mex` still finds the text. In the
% package's own folder the help would shadow the module, or be shadowed by it.
modules = dir(fullfile(desc.archprefix, '*', 'kelvara_mex.mex'));
helpFile = fullfile(desc.dir, 'kelvara_mex.m');
if isempty(modules) || exist(helpFile, 'file') ~= 2
  return;
end
target = fullfile(desc.archprefix, modules(1).name);
if isfield(modules, 'folder')
  target = modules(1).folder;
end
movefile(helpFile, fullfile(target, 'kelvara_mex.m'));
end
