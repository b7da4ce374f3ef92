function module = kelvara_build(outdir)
% KELVARA_BUILD  Build the kelvara_mex module with this host's own compiler tool.
%
%   kelvara_build            builds kelvara_mex into the project folder (the one
%                            holding this file) and puts its help, kelvara_mex.m,
%                            beside it
%   kelvara_build(OUTDIR)    puts the module into OUTDIR instead
%   MODULE = kelvara_build(...)  also returns the module's full file name
%
%   Run it inside MATLAB (which uses its mex) or GNU Octave (mkoctfile --mex)
%   from a copy of the project's sources. Every file is compiled so that each
%   multiply and add rounds on its own, as the results of kelvara_mex require:
%   -ffp-contract=off on GCC and Clang, /fp:precise on MSVC (which does not
%   contract). The vectorised kernel files get their instruction-set flags one
%   by one; the module picks among them at run time.
%
%   See also kelvara_mex.

root = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(outdir)
  outdir = root;
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end
onOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
compiler = compilerFamily(onOctave);
x86 = onX86(onOctave);

objdir = fullfile(root, 'build', ['kelvara_build-' mexext()]);
if ~exist(objdir, 'dir')
  mkdir(objdir);
end

sources = [listSources(root, 'gateway'), listSources(root, 'solver'), ...
           listSources(root, 'kernels'), listSources(root, fullfile('kernels', 'scalar'))];
jobs = struct('file', sources, 'flags', {''});
if x86
  jobs = [jobs, vectorJobs(root, compiler)];
end

% A loaded module must go first: Windows will not replace a DLL in use, and a
% host keeps calling the old one.
if onOctave
  clear('-f', 'kelvara_mex');
else
  clear('kelvara_mex');
end

% MATLAB's mex picks its linker from the sources it is given: the entry point
% goes in as source, so that the module is linked as C++.
entry = fullfile(root, 'gateway', 'mex_gateway.cpp');
if ~onOctave
  jobs = jobs(~strcmp({jobs.file}, entry));
end

fprintf('kelvara_build: compiling %d files with %s\n', numel(jobs), compiler);
objects = cell(1, numel(jobs));
for k = 1:numel(jobs)
  objects{k} = compileOne(jobs(k), root, objdir, compiler, onOctave);
end

module = fullfile(outdir, ['kelvara_mex.' mexext()]);
if onOctave
  mkoctfile('--mex', '-o', module, objects{:});
else
  mex('-silent', ['-I' root], flagSetting(compiler, exactFlags(compiler)), entry, ...
      objects{:}, '-outdir', outdir, '-output', 'kelvara_mex');
end
% Its help goes beside it: a module takes precedence over an .m file of its name
% in the same folder, and help reads the .m file.
copyfile(fullfile(root, 'gateway', 'kelvara_mex.m'), fullfile(outdir, 'kelvara_mex.m'));
% The host scans its path again, so that kelvara_mex is the new module and no
% longer its help file beside it.
rehash();
fprintf('kelvara_build: the module is %s\n', module);
if ~strcmp(canonical(outdir), canonical(root))
  fprintf('kelvara_build: add %s to the path to call kelvara_mex\n', outdir);
end
if nargout == 0
  clear module
end
end

% ---- Which compiler, which processor -----------------------------------------

function family = compilerFamily(onOctave)
% 'gcc', 'clang' or 'msvc': the flags that keep arithmetic exact differ.
if onOctave
  % mkoctfile drives the compiler Octave was built with.
  [cxx, status] = mkoctfile('-p', 'CXX');
  family = 'gcc';
  if status == 0 && ~isempty(strfind(lower(cxx), 'clang'))
    family = 'clang';
  end
  return;
end
cfg = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(cfg)
  error('kelvara:noCompiler', ...
        'No C++ compiler is set up for mex; run "mex -setup C++" first.');
end
maker = lower(cfg(1).Manufacturer);
if ~isempty(strfind(maker, 'microsoft')) || strncmpi(cfg(1).ShortName, 'MSVC', 4)
  family = 'msvc';
elseif ~isempty(strfind(maker, 'apple')) || ~isempty(strfind(lower(cfg(1).ShortName), 'clang'))
  family = 'clang';
else
  family = 'gcc';
end
end

function yes = onX86(onOctave)
if onOctave
  yes = ~isempty(regexp(computer(), '^(x86_64|amd64)', 'once'));
else
  yes = any(strcmp(computer('arch'), {'win64', 'glnxa64', 'maci64'}));
end
end

% ---- What to compile, with which flags ----------------------------------------

function files = listSources(root, sub)
listing = dir(fullfile(root, sub, '*.cpp'));
files = cellfun(@(name) fullfile(root, sub, name), {listing.name}, 'UniformOutput', false);
end

function jobs = vectorJobs(root, compiler)
% The vectorised kernels, each with the flags of its instruction set (the same
% as kernels/CMakeLists.txt gives them). A new file there needs a row here.
%            file                 GCC/Clang flags
table = {'kernels_sse2.cpp',   '-msse2 -mno-fma'
         'kernels_avx2.cpp',   '-mavx2 -mno-fma'
         'kernels_avx512.cpp', '-mavx512f -mno-fma'};
dirName = fullfile(root, 'kernels', 'x86');
listing = dir(fullfile(dirName, '*.cpp'));
jobs = struct('file', {}, 'flags', {});
for k = 1:numel(listing)
  row = find(strcmp(table(:, 1), listing(k).name));
  if isempty(row)
    error('kelvara:buildTable', ...
          'kelvara_build has no instruction-set flags for kernels/x86/%s.', listing(k).name);
  end
  flags = table{row, 2};
  if strcmp(compiler, 'msvc')
    % MSVC compiles the intrinsics without flags; the module then runs its
    % portable kernels, since it detects the processor only with GCC or Clang.
    flags = '';
  elseif strcmp(compiler, 'clang') && strcmp(listing(k).name, 'kernels_avx512.cpp')
    % Clang's -mavx512f brings FMA with it and -mno-fma would take AVX-512F
    % away; -ffp-contract=off alone keeps fused operations out there.
    flags = '-mavx512f';
  end
  jobs(end + 1) = struct('file', fullfile(dirName, listing(k).name), 'flags', flags); %#ok<AGROW>
end
end

function flags = exactFlags(compiler)
% No contraction to fused multiply-add, no fast-math; C++17.
if strcmp(compiler, 'msvc')
  % /EHs: the host's error function throws through extern "C" frames.
  flags = '/std:c++17 /O2 /fp:precise /EHs /EHc-';
else
  flags = '-std=c++17 -O2 -ffp-contract=off -fno-fast-math';
end
end

% ---- Compiling ------------------------------------------------------------------

function object = compileOne(job, root, objdir, compiler, onOctave)
[~, name] = fileparts(job.file);
% Two files of one name in different folders must not share an object.
[~, folder] = fileparts(fileparts(job.file));
base = [folder '_' name];
if ispc() && ~onOctave
  object = fullfile(objdir, [base '.obj']);
else
  object = fullfile(objdir, [base '.o']);
end
flags = strtrim([exactFlags(compiler) ' ' job.flags]);
if ispc() && ~strcmp(compiler, 'msvc') && ~isempty(job.flags)
  % GCC for Windows may use aligned moves on vector spills it cannot align;
  % binutils 2.38 and later can turn them into unaligned ones.
  try
    compileWith([flags ' -Wa,-muse-unaligned-vector-move'], job.file, object, root, ...
                compiler, onOctave);
    return;
  catch
    warning('kelvara:oldAssembler', ...
            'The assembler lacks -muse-unaligned-vector-move; compiling %s without it.', ...
            job.file);
  end
end
compileWith(flags, job.file, object, root, compiler, onOctave);
end

function compileWith(flags, file, object, root, compiler, onOctave)
include = ['-I' root];
if onOctave
  saved = getenv('CXXFLAGS');
  restore = onCleanup(@() setenv('CXXFLAGS', saved));
  % mkoctfile takes its compiler flags from CXXFLAGS, which then replace its own.
  setenv('CXXFLAGS', flags);
  mkoctfile('--mex', '-c', '-DKELVARA_HOST_MEX_H=1', include, file, '-o', object);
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
mex('-silent', '-c', include, flagSetting(compiler, flags), '-outdir', scratch, file);
movefile(fullfile(scratch, [name ext]), object, 'f');
end

function setting = flagSetting(compiler, flags)
% Our flags after mex's own, so that ours win where they disagree.
if strcmp(compiler, 'msvc')
  setting = ['COMPFLAGS=$COMPFLAGS ' flags];
else
  setting = ['CXXFLAGS=$CXXFLAGS ' flags];
end
end

function p = canonical(p)
p = strrep(p, '\', '/');
while numel(p) > 1 && p(end) == '/'
  p(end) = [];
end
end
