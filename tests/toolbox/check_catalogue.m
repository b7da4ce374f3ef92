function check_catalogue()
% The toolbox as installed (the folder of kelvara_fit on the path, and the
% modules' help): help kelvara lists exactly the functions shipped there, its
% version is kelvara_version's; every "See also" of their help names a shipped
% function; each has a demo and test blocks; the modules' own tests and demos
% (not run with the toolbox's) pass. Prints a line "BAD ..." per fault, then
% "N functions checked".
folder = fileparts(which('kelvara_fit'));
files = dir(fullfile(folder, '*.m'));
% The table of contents itself: Contents.m in MATLAB's archive, kelvara.m.
names = setdiff(regexprep({files.name}, '\.m$', ''), {'Contents', 'kelvara'});
modules = {'kelvara_mex', 'kelvara_core'};
names = union(names, modules);
contents = evalc('help kelvara');
listed = unique(regexp(contents, '(?<![\w./-])kelvara_[a-z_]+', 'match'));
bad = [cellfun(@(n) ['not in help kelvara: ' n], setdiff(names, listed), 'UniformOutput', false), ...
       cellfun(@(n) ['in help kelvara, not shipped: ' n], setdiff(listed, names), 'UniformOutput', false)];
version = regexp(contents, 'Version (\S+)', 'tokens', 'once');
if isempty(version) || ~strcmp(version{1}, kelvara_version())
  bad{end + 1} = sprintf('help kelvara does not give the version %s', kelvara_version());
end
for k = 1:numel(names)
  text = get_help_text(names{k});
  at = regexp(text, 'See also\s+([^.]*)', 'tokens', 'once');
  if isempty(at)
    bad{end + 1} = [names{k} ': no See also'];
  else
    for seen = regexp(at{1}, '[A-Za-z_]\w*', 'match')
      if ~any(strcmp(seen{1}, names))
        bad{end + 1} = [names{k} ': See also ' seen{1} ', not shipped'];
      end
    end
  end
  code = fileread(file_in_loadpath([names{k} '.m']));
  if isempty(regexp(code, '^%!demo', 'lineanchors', 'once'))
    bad{end + 1} = [names{k} ': no demo'];
  end
  if isempty(regexp(code, '^%!(test|assert|error|warning)', 'lineanchors', 'once'))
    bad{end + 1} = [names{k} ': no test'];
  end
end
for m = 1:numel(modules)
  bad = [bad, moduleFaults(modules{m})]; %#ok<AGROW>
end
for k = 1:numel(bad)
  printf('BAD %s\n', bad{k});
end
printf('%d functions checked\n', numel(names));
end

function bad = moduleFaults(name)
% A module's help file's tests and demos, which need the module itself.
bad = {};
[passed, total] = test(name);
if passed < total || total == 0
  bad{end + 1} = sprintf('%s: %d of %d tests passed', name, passed, total);
end
[code, idx] = test(name, 'grabdemo');
for d = 1:numel(idx) - 1
  try
    evalc(code(idx(d):idx(d + 1) - 1));
  catch err
    bad{end + 1} = sprintf('%s: demo %d failed: %s', name, d, err.message); %#ok<AGROW>
  end
end
end
