## kelvara_build into output folders whose names a shell would run or split,
## from the folder the test starts in: each module must land exactly at the
## folder named (made if missing), be returned by its full name with its help
## beside it and nothing else, and load and run from there. The names run
## `touch $KV_CANARY` if any reaches a shell; the calling script checks that
## the canary file was never made.
##   octave-cli --path PROJECT/toolbox hostile_folders.m all|first
1;
which_rows = argv (){1};
e_acute = char ([195 169]);          # é, ü and 中 in UTF-8
u_umlaut = char ([195 188]);
zhong = char ([228 184 173]);
names = {"out $(touch $KV_CANARY)"                   # command substitution
         "out `touch $KV_CANARY`"                    # backticks
         "out\"; touch $KV_CANARY; echo \""          # a double quote ends the quoting
         "out'; touch $KV_CANARY; echo '"            # a single quote ends the quoting
         "out | touch $KV_CANARY & x > y"            # pipes, background, redirection
         ["made/" e_acute " " u_umlaut " " zhong "/deep"]   # non-ASCII, parents made too
         "-rf [ab] *?{x,y} %PATH% !x"                # a leading dash, patterns, cmd's %
         ["tab\tand\nnew line"]};                    # control characters
if strcmp (which_rows, "first")
  names = names(1);
endif
start = pwd ();
for k = 1:numel (names)
  name = names{k};
  folder = fullfile (start, name);
  if k == 1
    name = folder;                   # one absolute name, the others relative
  endif
  label = sprintf ("%d (%s)", k, regexprep (name, "[\t\n]", "?"));
  module = kelvara_build (name);
  assert (strcmp (module, fullfile (folder, ["kelvara_mex." mexext()])), "%s: %s", label, module);
  held = readdir (folder);
  held = sort (held(! ismember (held, {".", ".."})));
  assert (isequal (held, sort ({"kelvara_mex.m"; ["kelvara_mex." mexext()]; "kelvara_core.m";
                                ["kelvara_core." mexext()]; "kelvara_core.oct"})), "%s holds %s",
          label, strjoin (held', ", "));
  addpath (folder);
  assert (strcmp (which ("kelvara_mex"), module), "%s: %s", label, which ("kelvara_mex"));
  GB = kelvara_mex ([1 2 1 0.5], [0; 0], [0; 1], 1e-3, 1, 10, struct ("Display", "off"));
  assert (isequal (size (GB), [2 1]) && all (isfinite (GB)), "%s: the module ran wrong", label);
  assert (strcmp (which ("kelvara_core"), fullfile (folder, "kelvara_core.oct")));
  D = kelvara_core ("distances", [0 0], [3 4], 1, "distance");
  assert (D == 5, "%s: the second module ran wrong", label);
  rmpath (folder);
  printf ("PASS kelvara_build into folder %s\n", label);
endfor
assert (strcmp (pwd (), start));
printf ("hostile_folders: %d folders\n", numel (names));
