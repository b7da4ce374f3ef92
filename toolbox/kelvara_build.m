function module = kelvara_build(outdir)
% KELVARA_BUILD  Build the kelvara_mex module with this host's own compiler tool.
%
%   kelvara_build            builds kelvara_mex into the folder holding this
%                            file, beside its help kelvara_mex.m
%   kelvara_build(OUTDIR)    puts the module into OUTDIR instead
%   MODULE = kelvara_build(...)  also returns the module's full file name
%
%   Run it inside MATLAB (which uses its mex) or GNU Octave (mkoctfile --mex)
%   from a copy of the project's sources (this file's folder beside gateway/,
%   solver/, kernels/ and cmake/). Every file is compiled so that each multiply
%   and add rounds on its own, as the results of kelvara_mex require, with the
%   flags of the project's one table, cmake/compile_flags.txt: -ffp-contract=off
%   on GCC and Clang, /fp:precise and the fp_contract(off) pragma on MSVC (whose
%   build runs the scalar kernels), and its optimisation level; the vectorised
%   kernels mark their instruction sets in their sources, and the module picks
%   among them at run time.
%   Intel's compilers are refused (kelvara:unsupportedCompiler).
%
%   See also kelvara_mex.

here = fileparts(mfilename('fullpath'));
% The sources sit beside this file's folder: gateway/, solver/, kernels/, cmake/.
root = fileparts(here);
if nargin < 1 || isempty(outdir)
  outdir = here;
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end
onOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
compiler = compilerFamily(onOctave);
arch = processorFamily(onOctave);

% Objects and the linked module go to a folder of the build's own, never into
% the sources; the module is then copied where it was asked for.
objdir = [tempname() '_kelvara_build'];
mkdir(objdir);
cleanup = onCleanup(@() removeFolder(objdir));

rules = readFlagTable(fullfile(root, 'cmake', 'compile_flags.txt'), compiler, arch);
sources = [listSources(root, 'gateway'), listSources(root, 'solver'), ...
           listSources(root, 'kernels'), listSources(root, 'kernels/scalar'), ...
           listSources(root, 'kernels/x86')];
rules = probeFlags(rules, objdir, root, compiler, onOctave);
flags = flagsFor(rules, compiler);

% A loaded module must go first: Windows will not replace a DLL in use, and a
% host keeps calling the old one.
if onOctave
  clear('-f', 'kelvara_mex');
else
  clear('kelvara_mex');
end

% MATLAB's mex picks its linker from the sources it is given: the entry point
% goes in as source, so that the module is linked as C++.
entryName = 'gateway/mex_gateway.cpp';
entry = fullfile(root, entryName);
compiled = sources;
if ~onOctave
  compiled = sources(~strcmp(sources, entryName));
end

fprintf('kelvara_build: compiling %d files with %s\n', numel(compiled), compiler);
objects = cell(1, numel(compiled));
for k = 1:numel(compiled)
  objects{k} = compileOne(compiled{k}, flags, root, objdir, compiler, onOctave);
end

moduleName = ['kelvara_mex.' mexext()];
built = fullfile(objdir, moduleName);
if onOctave
  % Octave 7's mkoctfile does not quote the link's -o path: link inside the
  % build's folder under a bare file name, so that no space can split it.
  saved = pwd();
  back = onCleanup(@() cd(saved));
  cd(objdir);
  mkoctfile('--mex', '-o', moduleName, objects{:});
  clear back
else
  % libut: MATLAB's query of a pending Ctrl-C (see hostDefinition).
  mex('-silent', includeFlag(root, onOctave), hostDefinition(onOctave), ...
      flagSetting(compiler, flags), ...
      entry, objects{:}, '-lut', '-outdir', objdir, '-output', 'kelvara_mex');
end
module = fullfile(outdir, ['kelvara_mex.' mexext()]);
copyfile(built, module, 'f');
% Its help goes beside it: a module takes precedence over an .m file of its name
% in the same folder, and help reads the .m file.
help = fullfile(here, 'kelvara_mex.m');
if ~strcmp(canonical(outdir), canonical(here))
  copyfile(help, fullfile(outdir, 'kelvara_mex.m'), 'f');
end
% The host scans its path again, so that kelvara_mex is the new module and no
% longer its help file beside it.
rehash();
fprintf('kelvara_build: the module is %s\n', module);
if ~strcmp(canonical(outdir), canonical(here))
  fprintf('kelvara_build: add %s to the path to call kelvara_mex\n', outdir);
end
if nargout == 0
  clear module
end
end

% ---- Which compiler, which processor -----------------------------------------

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
listing = dir(fullfile(root, sub, '*.cpp'));
files = cellfun(@(name) [sub '/' name], {listing.name}, 'UniformOutput', false);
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
movefile(fullfile(scratch, [name ext]), object, 'f');
end

function flag = hostDefinition(onOctave)
% How the module notices a user's Ctrl-C between projections: Octave's pending-
% signal state, or MATLAB's utIsInterruptPending in libut (undocumented, so used
% only in a module built here; the shipped Windows module goes without).
if onOctave
  flag = '-DKELVARA_OCTAVE_INTERRUPT=1';
else
  flag = '-DKELVARA_MATLAB_INTERRUPT=1';
end
end

function flag = includeFlag(root, onOctave)
% mkoctfile quotes each argument itself; MATLAB's mex passes an option's text
% on to the compiler's command line as it is, so the path is quoted there.
if onOctave
  flag = ['-I' root];
else
  flag = ['-I"' root '"'];
end
end

function setting = flagSetting(compiler, flags)
% Our flags after mex's own, so that ours win where they disagree.
if strcmp(compiler, 'msvc')
  setting = ['COMPFLAGS=$COMPFLAGS ' flags];
else
  setting = ['CXXFLAGS=$CXXFLAGS ' flags];
end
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
