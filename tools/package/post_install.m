function post_install(desc)
% Moves the modules' help, kelvara_mex.m and kelvara_core.m, beside the modules
% that `pkg install` built: in a module's folder the module takes precedence
% over the help file of the same name, and `help kelvara_mex` still finds the
% text. In the package's own folder the help would shadow the module, or be
% shadowed by it.
names = {'kelvara_mex', 'kelvara_core'};
for k = 1:numel(names)
  moveHelp(desc, names{k});
end
end

function moveHelp(desc, name)
modules = dir(fullfile(desc.archprefix, '*', [name '.mex']));
helpFile = fullfile(desc.dir, [name '.m']);
if isempty(modules) || exist(helpFile, 'file') ~= 2
  return;
end
target = fullfile(desc.archprefix, modules(1).name);
if isfield(modules, 'folder')
  target = modules(1).folder;
end
movefile(helpFile, fullfile(target, [name '.m']));
end
