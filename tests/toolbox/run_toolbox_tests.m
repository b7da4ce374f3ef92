function run_toolbox_tests(folder)
% Runs every %!test, %!error and %!warning block of the toolbox files in FOLDER,
% then each file's %!demo blocks (figures hidden), and exits non-zero unless all
% of them passed.  usage: octave-cli --eval "run_toolbox_tests('toolbox')"
set(0, 'defaultfigurevisible', 'off');
files = dir(fullfile(folder, '*.m'));
% The build script and the module's help have suites of their own
% (tests/release, tests/octave, the package test); kelvara.m is the
% toolbox's table of contents (help kelvara), no function.
files = files(~ismember({files.name}, {'kelvara_build.m', 'kelvara_mex.m', 'kelvara_core.m', 'kelvara.m'}));
passedAll = 0;
failedAll = 0;
for k = 1:numel(files)
  file = fullfile(folder, files(k).name);
  [passed, total] = test(file, 'quiet', stdout);
  fprintf('%s: %d of %d tests passed\n', files(k).name, passed, total);
  if total == 0
    fprintf('%s: no tests\n', files(k).name);
    failedAll = failedAll + 1;
  end
  passedAll = passedAll + passed;
  failedAll = failedAll + total - passed;
  [code, idx] = test(file, 'grabdemo');
  for d = 1:numel(idx) - 1
    block = code(idx(d):idx(d + 1) - 1);
    try
      evalc(block);
      passedAll = passedAll + 1;
    catch err
      fprintf('%s: demo %d failed: %s\n', files(k).name, d, err.message);
      failedAll = failedAll + 1;
    end
  end
  fprintf('%s: %d demos run\n', files(k).name, max(numel(idx) - 1, 0));
  close all;
end
fprintf('%d passed, %d failed\n', passedAll, failedAll);
exit(failedAll ~= 0);
end
