## kelvara_build's MATLAB side, which needs MATLAB's mex, run in Octave against
## stand-ins (tests/release/matlab_sim) that record how mex is driven: the flags
## of each compiler family, the instruction-set flags per vector file, the link.
##   octave-cli --path tests/release/matlab_sim matlab_flow_test.m PROJECT_DIR WORK_DIR
1;
warning ("off", "Octave:shadowed-function");
## The stand-ins make kelvara_build take MATLAB's branches, rmdir's among them.
confirm_recursive_rmdir (false);
args = argv ();
root = args{1};
work = args{2};
addpath (fullfile (root, "toolbox"));
global kelvaraSim

function yes = has (line, text)
  yes = ! isempty (strfind (line, text));
endfunction

function line = compileLine (log, file)
  hits = log(cellfun (@(l) has (l, "| -c |") && has (l, [filesep file]), log));
  assert (numel (hits) == 1, "%s compiled %d times", file, numel (hits));
  line = hits{1};
endfunction

base_gcc = "CXXFLAGS=$CXXFLAGS -std=c++17 -O2 -ffp-contract=off -fno-fast-math -Werror=write-strings";
base_msvc = "COMPFLAGS=$COMPFLAGS /std:c++17 /EHs /EHc- /O2 /fp:precise /FIkernels/platform.h /Zc:strictStrings";
## mex hands an option's text to the compiler's command line as it is, and the
## project's, output's and temporary folders' names hold spaces: only the
## build's own relative names may reach mex, the include path among them.
include = "| -Isrc |";
folders = {root, work, getenv("TMPDIR"), tempdir()};
##        host arch   maker        short name      old as  base       avx2 flags         avx512 flags
cases = {"glnxa64", "GNU",       "g++",          false, base_gcc,  "",                ""
         "maci64",  "Apple",     "Clang++",      false, base_gcc,  "",                ""
         "win64",   "Microsoft", "MSVCPP170",    false, base_msvc, "",                ""
         "win64",   "GNU",       "mingw64-g++",  false, base_gcc,  "",                ""
         "win64",   "GNU",       "mingw64-g++",  true,  base_gcc,  "",                ""
         "maca64",  "Apple",     "Clang++",      false, base_gcc,  "",                ""};
nsources = numel ([dir(fullfile (root, "gateway", "*.cpp")); dir(fullfile (root, "solver", "*.cpp"));
                   dir(fullfile (root, "kernels", "*.cpp")); dir(fullfile (root, "kernels", "scalar", "*.cpp"));
                   dir(fullfile (root, "pipeline", "*.cpp"))]);
nvector = numel (dir (fullfile (root, "kernels", "x86", "*.cpp")));
for k = 1:rows (cases)
  [arch, maker, short, oldAs, base, avx2, avx512] = cases{k, :};
  kelvaraSim = struct ("arch", arch, "oldAssembler", oldAs, "log", {{}}, ...
                       "compiler", struct ("Manufacturer", maker, "ShortName", short));
  outdir = fullfile (work, sprintf ("case%d", k));
  lastwarn ("");
  module = kelvara_build (outdir);
  log = kelvaraSim.log;
  label = sprintf ("%s %s%s", arch, short, {"", " (old assembler)"}{oldAs + 1});

  assert (strcmp (module, fullfile (outdir, ["kelvara_mex." mexext()])), label);
  x86 = ! strcmp (arch, "maca64");
  ## The trial compiles of flags the table marks as probed are not the module's.
  compiles = log(cellfun (@(l) has (l, "| -c |") && ! has (l, "probe"), log));
  ## Every file but the two entry points compiled on its own; each entry point
  ## linked as source, into its own module.
  assert (numel (compiles) == nsources - 2 + nvector, "%s: %d compiles", label, numel (compiles));
  bad = compiles(! cellfun (@(l) has (l, [base " "]) || has (l, [base " |"]), compiles));
  assert (isempty (bad), "%s: %s", label, strjoin (bad, "\n"));
  assert (! any (cellfun (@(l) has (l, "mex_gateway.cpp") || has (l, "core_gateway.cpp"), compiles)), label);
  links = log(cellfun (@(l) ! has (l, "| -c |"), log));
  assert (numel (links) == 2, label);
  assert (has (links{1}, "mex_gateway.cpp") && has (links{1}, "-output | kelvara_mex"), label);
  assert (! has (links{1}, "core_gateway") && ! has (links{1}, "pipeline_"), label);
  assert (has (links{2}, "core_gateway.cpp") && has (links{2}, "-output | kelvara_core"), label);
  assert (! has (links{2}, "mex_gateway") && has (links{2}, "pipeline_factor"), label);
  assert (all (cellfun (@(l) has (l, base), links)), label);
  assert (all (cellfun (@(l) has (l, include), [compiles, links])), "%s: include path", label);
  named = log(cellfun (@(l) any (cellfun (@(f) has (l, f), folders)), log));
  assert (isempty (named), "%s: a folder's name handed to mex: %s", label, strjoin (named, "\n"));
  ## Ctrl-C through MATLAB's libut, in this build only.
  assert (all (cellfun (@(l) has (l, "| -DKELVARA_MATLAB_INTERRUPT=1 |"), [compiles, links])), label);
  assert (all (cellfun (@(l) has (l, "| -lut |"), links)), label);
  for j = 1:2
    assert (all (cellfun (@(o) has (links{j}, o), {"solver_projection_solver", "kernels_kernel_dispatch"})), label);
  endfor

  if x86
    a2 = compileLine (log, "kernels_avx2.cpp");
    a5 = compileLine (log, "kernels_avx512.cpp");
    if isempty (avx2)
      assert (! has (a2, "-mavx2") && ! has (a5, "-mavx512f"), label);
    else
      assert (has (a2, [base " " avx2]), "%s: %s", label, a2);
      assert (has (a5, [base " " avx512 " "]) || has (a5, [base " " avx512 " |"]), "%s: %s", label, a5);
    endif
    ## On Windows GCC every file asks the assembler for unaligned moves, and
    ## does without them (with a warning) where it cannot.
    asked = cellfun (@(l) has (l, "-muse-unaligned-vector-move"), compiles);
    if strcmp (short, "mingw64-g++") && oldAs
      assert (! any (asked), label);
      assert (! isempty (strfind (lastwarn (), "-muse-unaligned-vector-move")), label);
    elseif strcmp (short, "mingw64-g++")
      assert (all (asked), label);
    else
      assert (! any (asked), label);
    endif
  else
    ## Elsewhere the vector files compile to nothing, with no instruction-set flags.
    assert (! any (cellfun (@(l) has (l, " -m"), compiles)), label);
  endif
  printf ("PASS %s\n", label);
endfor

## Intel's compilers are refused before anything is compiled.
intel = {"win64", "Intel", "INTELCPP19MSVS2017"; "glnxa64", "Intel Corporation", "icpx"};
for k = 1:rows (intel)
  kelvaraSim = struct ("arch", intel{k, 1}, "oldAssembler", false, "log", {{}}, ...
                       "compiler", struct ("Manufacturer", intel{k, 2}, "ShortName", intel{k, 3}));
  try
    kelvara_build (fullfile (work, "intel"));
    error ("kelvara_build accepted %s", intel{k, 3});
  catch err
    assert (err.identifier, "kelvara:unsupportedCompiler");
    assert (has (err.message, intel{k, 3}) && has (err.message, "Intel"), err.message);
  end_try_catch
  assert (isempty (kelvaraSim.log), intel{k, 3});
  printf ("PASS %s refused\n", intel{k, 3});
endfor

## A bad output folder is refused before anything is compiled.
bad = {1, ["ab"; "cd"], fullfile(root, "toolbox", "kelvara_build.m")};
for k = 1:numel (bad)
  kelvaraSim = struct ("arch", "glnxa64", "oldAssembler", false, "log", {{}}, ...
                       "compiler", struct ("Manufacturer", "GNU", "ShortName", "g++"));
  try
    kelvara_build (bad{k});
    error ("kelvara_build accepted bad folder %d", k);
  catch err
    assert (err.identifier, "kelvara:badFolder");
  end_try_catch
  assert (isempty (kelvaraSim.log), "bad folder %d: mex ran", k);
endfor
printf ("PASS bad output folders refused before mex runs\n");

## The release on Linux: its folder holds every host's prebuilt modules beside
## their help. kelvara_build there replaces this host's two (glnxa64: the
## .mexa64 files) in place, the ones its functions then call, and leaves the
## other hosts' modules and the help files as they were.
kelvaraSim = struct ("arch", "glnxa64", "oldAssembler", false, "log", {{}}, ...
                     "compiler", struct ("Manufacturer", "GNU", "ShortName", "g++"));
here = fullfile (root, "toolbox");
prebuilt = {"kelvara_mex.mexa64", "kelvara_core.mexa64", "kelvara_mex.mexw64", ...
            "kelvara_core.mexw64", "kelvara_mex.mex", "kelvara_core.mex"};
for k = 1:numel (prebuilt)
  fid = fopen (fullfile (here, prebuilt{k}), "w");
  fputs (fid, ["prebuilt " prebuilt{k}]);
  fclose (fid);
endfor
[module, core] = kelvara_build ();
assert (module, fullfile (here, "kelvara_mex.mexa64"));
assert (core, fullfile (here, "kelvara_core.mexa64"));
for k = 1:numel (prebuilt)
  replaced = ! isempty (strfind (prebuilt{k}, ".mexa64"));
  kept = strcmp (fileread (fullfile (here, prebuilt{k})), ["prebuilt " prebuilt{k}]);
  assert (kept != replaced, "%s %s", prebuilt{k}, {"replaced", "kept"}{kept + 1});
endfor
assert (exist (fullfile (here, "kelvara_mex.m"), "file") == 2);
assert (exist (fullfile (here, "kelvara_core.m"), "file") == 2);
printf ("PASS glnxa64: kelvara_build in the release's folder replaces its .mexa64 modules alone\n");
printf ("%d passed, 0 failed\n", rows (cases) + rows (intel) + 2);
