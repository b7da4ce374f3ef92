function [module, core] = kelvara_build(outdir)
% KELVARA_BUILD  Build the modules kelvara_mex and kelvara_core with this host's own compiler tool.
%
%   kelvara_build            builds kelvara_mex and kelvara_core into the
%                            folder holding this file, beside their help
%                            kelvara_mex.m and kelvara_core.m
%   kelvara_build(OUTDIR)    puts the modules into OUTDIR instead (made if it
%                            does not exist), with their help beside them
%   MODULE = kelvara_build(...)  also returns kelvara_mex's full file name
%   [MODULE, CORE] = kelvara_build(...)  and kelvara_core's
%
%   kelvara_mex runs the projections; kelvara_core, the stages around them
%   (standardisation, the kernel's factor, the neighbour search, distances),
%   which the toolbox's functions reach through it. Both are compiled from
%   the same sources, each linked with its own entry point.
%
%   Run it inside MATLAB (which uses its mex) or GNU Octave (mkoctfile --mex)
%   from the release's folder (the sources in its src/ folder) or from a copy
%   of the project's sources (this file's folder beside gateway/, solver/,
%   kernels/, pipeline/ and cmake/). Every file is compiled so that each multiply
%   and add rounds on its own, as the results of kelvara_mex require, with the
%   flags of the project's one table, cmake/compile_flags.txt: -ffp-contract=off
%   on GCC and Clang, /fp:precise and the fp_contract(off) pragma on MSVC (whose
%   build runs the scalar kernels), and its optimisation level; the vectorised
%   kernels mark their instruction sets in their sources, and the module picks
%   among them at run time.
%   Intel's compilers are refused (kelvara:unsupportedCompiler).
%
%   OUTDIR is checked before anything is compiled: a folder name (a char row)
%   naming a folder that exists or can be made, that is writable and is not a
%   file; otherwise kelvara:badFolder says which and why. Any name works,
%   whatever characters it holds: no folder name is ever handed to a shell
%   (the build compiles a copy of the sources in a folder of its own, under
%   short relative names, and the module is copied byte for byte).
%
%   Example:
%     module = kelvara_build(fullfile(tempdir(), 'kelvara module'));
%     addpath(fileparts(module));       % the module's folder first on the path
%     GB = kelvara_mex([1 2 1 0.5], [0; 0], [0; 1], 1e-3, 1, 10, struct('Display', 'off'))
%
%   See also kelvara_mex.

here = fileparts(mfilename('fullpath'));
root = sourceFolder(here);
if nargin < 1
  outdir = '';
end
[outdir, created] = outputFolder(outdir, here);
% Folders made for a build that then fails go again (rmdir leaves a folder
% that holds anything).
unmake = onCleanup(@() removeEmptyFolders(created));
onOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
compiler = compilerFamily(onOctave);
arch = processorFamily(onOctave);

% Objects and the linked module go to a folder of the build's own, never into
% the sources; the module is then copied where it was asked for. The build
% works inside that folder on a copy of the sources: mkoctfile and mex hand
% their arguments to a shell, so every name they get is a short relative one
% of the project's own, and no folder name (the sources', the temporary
% folder's, the output's) ever reaches a shell.
objdir = [tempname() '_kelvara_build'];
makeFolder(objdir);
saved = pwd();
cleanup = onCleanup(@() leaveAndRemove(saved, objdir));

rules = readFlagTable(fullfile(root, 'cmake', 'compile_flags.txt'), compiler, arch);
sources = [listSources(root, 'gateway'), listSources(root, 'solver'), ...
           listSources(root, 'kernels'), listSources(root, 'kernels/scalar'), ...
           listSources(root, 'kernels/x86'), listSources(root, 'pipeline')];
% On Octave, kelvara_core is also built as Octave's own kind of module (.oct),
% which Octave calls before the MEX one: it returns its arrays without the
% copy Octave makes of every MEX function's outputs.
octaveEntry = 'gateway/octave/core_entry.cpp';
staged = sources;
if onOctave
  staged = [sources, {octaveEntry}];
end
stageSources(root, fullfile(objdir, 'src'), staged);
cd(objdir);
stage = 'src';
rules = probeFlags(rules, '.', stage, compiler, onOctave);
flags = flagsFor(rules, compiler);

% A loaded module must go first: Windows will not replace a DLL in use, and a
% host keeps calling the old one.
names = {'kelvara_mex', 'kelvara_core'};
for k = 1:numel(names)
  if onOctave
    clear('-f', names{k});
  else
    clear(names{k});
  end
end

% MATLAB's mex picks its linker from the sources it is given: the entry points
% go in as source, so that each module is linked as C++.
entries = {'gateway/mex_gateway.cpp', 'gateway/core_gateway.cpp'};
parts = {moduleFiles(sources, 'kelvara_mex'), moduleFiles(sources, 'kelvara_core')};
compiled = sources;
if ~onOctave
  compiled = sources(~ismember(sources, entries));
end

fprintf('kelvara_build: compiling %d files with %s\n', numel(compiled), compiler);
objects = cell(1, numel(compiled));
for k = 1:numel(compiled)
  objects{k} = compileOne(compiled{k}, flags, stage, '.', compiler, onOctave);
end

built = cell(1, numel(names));
files = cell(1, numel(names));
for k = 1:numel(names)
  linkModule(names{k}, entries{k}, objects(ismember(compiled, parts{k})), stage, compiler, ...
             flags, onOctave);
  files{k} = [names{k} '.' mexext()];
  built{k} = fullfile(outdir, files{k});
end
if onOctave && buildOctModule(here, stage, octaveEntry, flags, compiler, ...
                               objects(ismember(compiled, parts{2})))
  files{end + 1} = 'kelvara_core.oct';
  built{end + 1} = fullfile(outdir, files{end});
end
cd(saved);
for k = 1:numel(files)
  copyBytes(fullfile(objdir, files{k}), built{k});
end
for k = 1:numel(names)
  % Its help goes beside it: a module takes precedence over an .m file of its
  % name in the same folder, and help reads the .m file.
  if ~strcmp(canonical(outdir), canonical(here))
    copyBytes(fullfile(here, [names{k} '.m']), fullfile(outdir, [names{k} '.m']));
  end
end
% The host scans its path again, so that the modules are the new ones and no
% longer their help files beside them.
rehash();
fprintf('kelvara_build: the module is %s\n', built{:});
if ~strcmp(canonical(outdir), canonical(here))
  fprintf('kelvara_build: add %s to the path to call kelvara_mex and kelvara_core\n', outdir);
end
module = built{1};
core = built{2};
if nargout == 0
  clear module core
end
end

function files = moduleFiles(sources, name)
% The sources a module links: kelvara_mex the projections' gateway, solver and
% kernels; kelvara_core those and the pipeline, with its own gateway files.
coreOnly = strncmp(sources, 'pipeline/', 9) | ...
           strncmp(sources, 'gateway/core_', 13) | strcmp(sources, 'gateway/handle_kernel.cpp');
if strcmp(name, 'kelvara_mex')
  files = sources(~coreOnly);
else
  files = sources(~strcmp(sources, 'gateway/mex_gateway.cpp'));
end
end

function linkModule(name, entry, objects, stage, compiler, flags, onOctave)
if onOctave
  mkoctfile('--mex', '-o', [name '.' mexext()], objects{:});
else
  % libut: MATLAB's query of a pending Ctrl-C (see hostDefinition).
  mex('-silent', includeFlag(stage, onOctave), hostDefinition(onOctave), ...
      flagSetting(compiler, flags), ...
      fullfile(stage, entry), objects{:}, '-lut', '-outdir', '.', '-output', name);
end
end

% ---- Which compiler, which processor -----------------------------------------

function root = sourceFolder(here)
% The folder holding gateway/, solver/, kernels/, pipeline/ and cmake/: src/ in the
% release's folder, this file's folder's parent in a copy of the project.
root = fullfile(here, 'src');
if exist(fullfile(root, 'gateway'), 'dir') ~= 7
  root = fileparts(here);
end
end

function family = compilerFamily(onOctave)
% The flag table's family: 'gcc', 'clang', 'mingw' (GCC for Windows) or 'msvc'.
if onOctave
  % mkoctfile drives the compiler Octave was built with.
  [cxx, status] = mkoctfile('-p', 'CXX');
  family = gccOnThisSystem();
  if status == 0
    words = regexp(strtrim(cxx), '\s+', 'split');
    [~, program] = fileparts(strrep(words{1}, '\', '/'));
    refuseIntel(lower(program), cxx);
    if ~isempty(strfind(lower(cxx), 'clang'))
      family = 'clang';
    end
  end
  return;
end
cfg = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(cfg)
  error('kelvara:noCompiler', ...
        'No C++ compiler is set up for mex; run "mex -setup C++" first.');
end
maker = lower(cfg(1).Manufacturer);
if ~isempty(strfind(maker, 'intel'))
  refuseIntel('intel', cfg(1).ShortName);
end
refuseIntel(lower(cfg(1).ShortName), cfg(1).ShortName);
if ~isempty(strfind(maker, 'microsoft')) || strncmpi(cfg(1).ShortName, 'MSVC', 4)
  family = 'msvc';
elseif ~isempty(strfind(maker, 'apple')) || ~isempty(strfind(lower(cfg(1).ShortName), 'clang'))
  family = 'clang';
else
  family = gccOnThisSystem();
end
end

function refuseIntel(name, shown)
% Intel's compilers default to a floating-point model that contracts and
% reorders arithmetic, which would change the module's results; the flag table
% holds no rules for them, so they are refused rather than half-configured.
if strcmp(name, 'intel') || ~isempty(regexp(name, '^(icx|icpx|icl|icc|icpc|intel)', 'once'))
  error('kelvara:unsupportedCompiler', ...
        ['kelvara_build does not support Intel''s compilers (%s): their default ' ...
         'floating-point model changes the results kelvara_mex must repeat bit for ' ...
         'bit. Select GCC, Clang or MSVC (MATLAB: mex -setup C++; Octave: set CXX).'], shown);
end
end

function family = gccOnThisSystem()
if ispc()
  family = 'mingw';
else
  family = 'gcc';
end
end

function arch = processorFamily(onOctave)
% The flag table's name for the processor family: x86_64 or other.
if onOctave
  x86 = ~isempty(regexp(computer(), '^(x86_64|amd64)', 'once'));
else
  x86 = any(strcmp(computer('arch'), {'win64', 'glnxa64', 'maci64'}));
end
if x86
  arch = 'x86_64';
else
  arch = 'other';
end
end

% ---- What to compile, with which flags ----------------------------------------

function files = listSources(root, sub)
% Paths from the project root, with forward slashes, as the flag table names them.
names = filesIn(fullfile(root, sub), '.cpp');
files = cellfun(@(name) [sub '/' name], names, 'UniformOutput', false);
end

function names = filesIn(folder, ext)
% The names of the files in FOLDER that end in EXT. Listed from inside the
% folder: dir would read characters of the folder's name such as * or [ as a
% pattern.
saved = pwd();
back = onCleanup(@() cd(saved));
cd(folder);
listing = dir('.');
names = {listing(~[listing.isdir]).name};
keep = cellfun(@(n) numel(n) > numel(ext) && strcmp(n(end - numel(ext) + 1:end), ext), names);
names = sort(names(keep));
end

function stageSources(root, stage, sources)
% The compiled files and the headers beside them, copied under STAGE with the
% project's own relative names; only such plain names reach the compiler tool.
folders = unique(cellfun(@fileparts, sources, 'UniformOutput', false));
for k = 1:numel(folders)
  makeFolder(fullfile(stage, folders{k}));
  names = [filesIn(fullfile(root, folders{k}), '.cpp'), filesIn(fullfile(root, folders{k}), '.h')];
  for f = 1:numel(names)
    if isempty(regexp(names{f}, '^[A-Za-z0-9_][A-Za-z0-9_.-]*$', 'once'))
      error('kelvara:badSource', ['kelvara_build: the source file %s has a name the compiler ' ...
            'tool could not be handed safely; use letters, digits, _, - and . only.'], ...
            fullfile(root, folders{k}, names{f}));
    end
    copyBytes(fullfile(root, folders{k}, names{f}), fullfile(stage, folders{k}, names{f}));
  end
end
end

function rules = readFlagTable(table, compiler, arch)
% The rules of cmake/compile_flags.txt that apply to this compiler and processor
% (each applies to every file): a struct array of their flags, probe:FLAG
% entries kept apart in 'probed'.
rules = struct('flags', {}, 'probed', {});
fid = fopen(table, 'r');
if fid < 0
  error('kelvara:buildTable', 'kelvara_build cannot read its flag table %s.', table);
end
closer = onCleanup(@() fclose(fid));
while true
  line = fgetl(fid);
  if ~ischar(line)
    break;
  end
  line = strtrim(line);
  if isempty(line) || line(1) == '#'
    continue;
  end
  fields = regexp(line, '\s+', 'split');
  if numel(fields) < 3
    error('kelvara:buildTable', 'A rule of %s needs families, arch and flags: %s', ...
          table, line);
  end
  families = regexp(fields{1}, ',', 'split');
  if ~any(strcmp(families, compiler)) || ~(strcmp(fields{2}, 'any') || strcmp(fields{2}, arch))
    continue;
  end
  flags = fields(3:end);
  isProbe = strncmp(flags, 'probe:', 6);
  probed = cellfun(@(f) f(7:end), flags(isProbe), 'UniformOutput', false);
  rules(end + 1) = struct('flags', {flags(~isProbe)}, 'probed', {probed}); %#ok<AGROW>
end
end

function flags = flagsFor(rules, compiler)
% The tool's own settings, then the table's flags, then the probed flags that
% the compiler accepted.
if strcmp(compiler, 'msvc')
  % /EHs: the host's error function throws through extern "C" frames.
  parts = {'/std:c++17', '/EHs', '/EHc-'};
else
  parts = {'-std=c++17'};
end
flags = strjoin([parts, rules.flags, rules.probed], ' ');
end

function rules = probeFlags(rules, objdir, root, compiler, onOctave)
% A probe:FLAG rule is kept where the compiler accepts FLAG on a file of its own;
% only that trial compile may fail, so a real compile error is never taken for it.
for k = 1:numel(rules)
  accepted = {};
  for f = 1:numel(rules(k).probed)
    flag = rules(k).probed{f};
    trial = fullfile(objdir, sprintf('probe%d_%d.cpp', k, f));
    fid = fopen(trial, 'w');
    fprintf(fid, 'int kelvaraProbe() { return 0; }\n');
    fclose(fid);
    try
      compileWith(flag, trial, objectFile(objdir, sprintf('probe%d_%d', k, f), onOctave), ...
                  root, compiler, onOctave);
      accepted{end + 1} = flag; %#ok<AGROW>
    catch
      warning('kelvara:flagNotAccepted', ...
              'The compiler does not accept %s; building without it.', flag);
    end
  end
  rules(k).probed = accepted;
end
end

% ---- Compiling ------------------------------------------------------------------

function object = compileOne(file, flags, root, objdir, compiler, onOctave)
% Two files of one name in different folders must not share an object.
[folderPath, name] = fileparts(file);
[~, folder] = fileparts(folderPath);
object = objectFile(objdir, [folder '_' name], onOctave);
compileWith(flags, fullfile(root, file), object, root, compiler, onOctave);
end

function object = objectFile(objdir, base, onOctave)
if ispc() && ~onOctave
  object = fullfile(objdir, [base '.obj']);
else
  object = fullfile(objdir, [base '.o']);
end
end

function compileWith(flags, file, object, root, compiler, onOctave)
include = includeFlag(root, onOctave);
if onOctave
  saved = getenv('CXXFLAGS');
  restore = onCleanup(@() setenv('CXXFLAGS', saved));
  % mkoctfile takes its compiler flags from CXXFLAGS, which then replace its own.
  setenv('CXXFLAGS', flags);
  mkoctfile('--mex', '-c', '-DKELVARA_HOST_MEX_H=1', hostDefinition(onOctave), include, file, ...
            '-o', object);
  return;
end
% mex names the object after the source: compile into a folder of its own, then
% move it, so that same-named sources stay apart. MATLAB_MEX_FILE is mex's own.
[objdir, base] = fileparts(object);
[~, name, ~] = fileparts(file);
[~, ~, ext] = fileparts(object);
scratch = fullfile(objdir, base);
if ~exist(scratch, 'dir')
  mkdir(scratch);
end
mex('-silent', '-c', include, hostDefinition(onOctave), flagSetting(compiler, flags), ...
    '-outdir', scratch, file);
replaceFile(fullfile(scratch, [name ext]), object);
end

function flag = hostDefinition(onOctave)
% How the module notices a user's Ctrl-C between projections: Octave's pending-
% signal state, or MATLAB's utIsInterruptPending in libut (undocumented, so used
% only in a module built here; the shipped modules go without).
if onOctave
  flag = '-DKELVARA_OCTAVE_INTERRUPT=1';
else
  flag = '-DKELVARA_MATLAB_INTERRUPT=1';
end
end

function flag = includeFlag(stage, ~)
% STAGE is the sources' copy, a plain relative name: mex passes an option's text
% to the compiler's command line as it is, and mkoctfile's quotes let a shell
% expand $, ` and ", so no path that could hold them is ever handed over.
flag = ['-I' stage];
end

function setting = flagSetting(compiler, flags)
% Our flags after mex's own, so that ours win where they disagree.
if strcmp(compiler, 'msvc')
  setting = ['COMPFLAGS=$COMPFLAGS ' flags];
else
  setting = ['CXXFLAGS=$CXXFLAGS ' flags];
end
end

% ---- Folders and files, never through a shell ---------------------------------

function [folder, created] = outputFolder(folder, here)
% The output folder as a full path, made if missing, or kelvara:badFolder with
% the reason it cannot hold the module. CREATED: the folders made here, the
% deepest first.
created = {};
if isa(folder, 'string') && isscalar(folder)
  folder = char(folder);
end
if isempty(folder) && (ischar(folder) || isnumeric(folder))
  folder = here;
end
if ~ischar(folder) || ndims(folder) ~= 2 || size(folder, 1) ~= 1
  error('kelvara:badFolder', ['kelvara_build: the output folder must be a folder name ' ...
        '(a char row, such as ''mex''); it is a %s %s.'], sizeText(folder), class(folder));
end
shown = folder;
if any(folder == 0)
  badFolder(shown, 'its name holds a NUL character, which no file name can hold');
end
folder = absolutePath(folder);
if exist(folder, 'dir') ~= 7
  if exist(folder, 'file')
    badFolder(shown, 'it is a file, not a folder');
  end
  created = missingFolders(folder);
  parent = fileparts(created{end});
  if exist(parent, 'file') && exist(parent, 'dir') ~= 7
    badFolder(shown, sprintf('%s is a file, not a folder', parent));
  end
  [ok, message] = mkdir(folder);
  if ~ok
    badFolder(shown, ['it cannot be created (' message ')']);
  end
end
% Writable: a file made and taken away again.
probe = tempname(folder);
[fid, message] = fopen(probe, 'w');
if fid < 0
  removeEmptyFolders(created);
  badFolder(shown, ['it is not writable (' message ')']);
end
fclose(fid);
removeFile(probe);
end

function badFolder(shown, reason)
error('kelvara:badFolder', ['kelvara_build: cannot put the module into the folder ''%s'': %s. ' ...
      'Name a folder that can hold it: kelvara_build(FOLDER).'], shown, reason);
end

function text = sizeText(value)
text = sprintf('%dx', size(value));
text = text(1:end - 1);
end

function p = absolutePath(p)
% The full name of P, relative names taken from the current folder; ~ or ~/
% at the start is the home folder, in both hosts alike.
if ~ispc() && (strcmp(p, '~') || strncmp(p, '~/', 2))
  p = [getenv('HOME') p(2:end)];
end
if ispc()
  absolute = ~isempty(regexp(p, '^([A-Za-z]:)?[\\/]', 'once'));
else
  absolute = p(1) == '/';
end
if ~absolute
  p = fullfile(pwd(), p);
end
% Folders named '.' say nothing ('..' stays: above a link it means the link's
% parent).
p = regexprep(p, '(?<=[\\/])\.([\\/]|$)', '');
% No separator at the end: the name is compared with, and joined to, others.
while numel(p) > 1 && any(p(end) == '/\') && ~(ispc() && numel(p) == 3 && p(2) == ':')
  p(end) = [];
end
end

function missing = missingFolders(folder)
% FOLDER and those of its parents that do not exist yet, the deepest first.
missing = {};
while ~exist(folder, 'file')
  missing{end + 1} = folder; %#ok<AGROW>
  parent = fileparts(folder);
  if strcmp(parent, folder) || isempty(parent)
    break;
  end
  folder = parent;
end
end

function makeFolder(folder)
[ok, message] = mkdir(folder);
if ~ok
  error('kelvara:buildFolder', 'kelvara_build cannot make the folder %s: %s', folder, message);
end
end

function removeEmptyFolders(folders)
% rmdir without 's' takes away an empty folder only, and says so without an error.
for k = 1:numel(folders)
  if exist(folders{k}, 'dir') == 7
    [~] = rmdir(folders{k});
  end
end
end

function built = buildOctModule(here, stage, entry, flags, compiler, objects)
% kelvara_core.oct from the gateway's objects and its own entry point, with the
% help of kelvara_core.m. An Octave whose interface the entry point does not
% fit still gets the MEX module, which does the same work.
writeHelpText(fullfile(here, 'kelvara_core.m'), fullfile(stage, 'gateway', 'octave', ...
                                                        'core_help.inc'));
try
  object = compileOne(entry, flags, stage, '.', compiler, true);
  mkoctfile('-o', 'kelvara_core.oct', object, objects{:});
  built = true;
catch err
  fprintf('kelvara_build: kelvara_core.oct was not built (%s); Octave uses kelvara_core.%s\n', ...
          err.message, mexext());
  built = false;
end
end

function writeHelpText(mfile, include)
% The help of MFILE (its first comment block, as help prints it) as the C++
% string the .oct module's help is: Octave's help reads a compiled function's
% own text, not an .m file beside it.
lines = strsplit(fileread(mfile), char(10));
first = find(strncmp(lines, '%', 1), 1);
last = first;
while last < numel(lines) && strncmp(lines{last + 1}, '%', 1)
  last = last + 1;
end
text = strjoin(cellfun(@(line) line(2:end), lines(first:last), 'UniformOutput', false), char(10));
out = fopen(include, 'w');
fprintf(out, 'R"kelvarahelp(%s\n)kelvarahelp"\n', text);
fclose(out);
end

function copyBytes(from, to)
% The file's bytes read and written by this process: no shell, no command line,
% so TO may hold any character. The copy is written beside TO and then takes
% its name, so that TO is never a half-written file and a session that still
% holds the old module keeps its own.
[in, message] = fopen(from, 'r');
if in < 0
  error('kelvara:badFolder', 'kelvara_build cannot read %s: %s', from, message);
end
bytes = fread(in, Inf, '*uint8');
fclose(in);
partial = tempname(fileparts(to));
[out, message] = fopen(partial, 'w');
if out < 0
  error('kelvara:badFolder', 'kelvara_build cannot write %s: %s', to, message);
end
written = fwrite(out, bytes, 'uint8');
if fclose(out) ~= 0 || written ~= numel(bytes)
  removeFile(partial);
  error('kelvara:badFolder', 'kelvara_build could not write all of %s (is the disk full?)', to);
end
replaceFile(partial, to);
end

function replaceFile(from, to)
% FROM takes the name TO, replacing a file of that name. Octave's rename is a
% system call (its movefile runs a shell); MATLAB's movefile runs none.
if exist('rename', 'builtin') == 5
  [status, message] = rename(from, to);
  if status ~= 0 && exist(to, 'file')
    % Windows renames onto no existing file.
    removeFile(to);
    [status, message] = rename(from, to);
  end
  ok = status == 0;
else
  [ok, message] = movefile(from, to, 'f');
end
if ~ok
  removeFile(from);
  error('kelvara:badFolder', 'kelvara_build cannot write %s: %s', to, message);
end
end

function removeFile(file)
% Octave's unlink reads no pattern in the name, as its delete would.
if exist('unlink', 'builtin') == 5
  unlink(file);
elseif exist(file, 'file')
  delete(file);
end
end

function leaveAndRemove(saved, folder)
cd(saved);
removeFolder(folder);
end

function removeFolder(folder)
if ~exist(folder, 'dir')
  return;
end
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  % Octave would otherwise ask before removing a folder with files in it.
  confirm = confirm_recursive_rmdir(false);
  rmdir(folder, 's');
  confirm_recursive_rmdir(confirm);
else
  rmdir(folder, 's');
end
end

function p = canonical(p)
p = strrep(p, '\', '/');
while numel(p) > 1 && p(end) == '/'
  p(end) = [];
end
end

%!demo
%! % Build the module into a folder of its own and call it from there.
%! out = fullfile(tempdir(), 'kelvara module demo');
%! module = kelvara_build(out);
%! addpath(out);
%! GB = kelvara_mex([1 2 1 0.5], [0; 0], [0; 1], 1e-3, 1, 10, struct('Display', 'off'))
%! rmpath(out);
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(out, 's');

%!error id=kelvara:badFolder kelvara_build(1)
%!error id=kelvara:badFolder kelvara_build(true)
%!error id=kelvara:badFolder kelvara_build({'out'})
%!error id=kelvara:badFolder kelvara_build(['ab'; 'cd'])
%!error id=kelvara:badFolder kelvara_build(['out' char(0) 'x'])
%!error <kelvara_build: .*'/proc': it is not writable> kelvara_build('/proc')

%!test
%! % A file where the folder should be, or above it: refused before any work,
%! % naming the folder and the reason, and nothing is made.
%! file = [tempname() ' a file'];
%! fclose(fopen(file, 'w'));
%! unwind_protect
%!   cases = {file,                   'it is a file, not a folder'
%!            fullfile(file, 'x'),    [file ' is a file, not a folder']
%!            fullfile(file, 'x', 'y'), [file ' is a file, not a folder']};
%!   for k = 1:rows(cases)
%!     try
%!       kelvara_build(cases{k, 1});
%!       error('kelvara_build accepted %s', cases{k, 1});
%!     catch err
%!       assert(err.identifier, 'kelvara:badFolder');
%!       assert(strncmp(err.message, 'kelvara_build: ', 15), err.message);
%!       assert(! isempty(strfind(err.message, ['''' cases{k, 1} ''''])), err.message);
%!       assert(! isempty(strfind(err.message, cases{k, 2})), err.message);
%!     end_try_catch
%!   end
%!   assert(exist(file, 'file'), 2);
%! unwind_protect_cleanup
%!   unlink(file);
%! end_unwind_protect
