## Options as MATLAB writes them today: names and values as string scalars
## ("Gamma", and Name=Value, which MATLAB passes as a string name), and a
## data set named by one. Octave has
## no string class; matlab_strings/string.m stands in for MATLAB's. Each call
## must give what the same call with char rows gives, bit for bit.
##   octave-cli --path MODULE --path toolbox --path tests/toolbox/matlab_strings string_options_test.m
1;
function same (a, b, what)
  assert (isequal (a, b), "%s: not the same as with char rows", what);
  printf ("PASS %s\n", what);
endfunction

function refused (call, text, what)
  try
    call ();
    error ("%s: accepted", what);
  catch err
    assert (err.identifier, "kelvara:badOption");
    assert (! isempty (strfind (err.message, text)), "%s: %s", what, err.message);
  end_try_catch
  printf ("PASS %s\n", what);
endfunction

warning ("off", "Octave:gnuplot-graphics");
assert (isa (string ("Gamma"), "string") && ! isa ("Gamma", "string"));
D = kelvara_data ("iris");
same (kelvara_data (string ("iris")), D, "kelvara_data named by a string");
X = D.X(1:2:end, :);  y = D.y(1:2:end);  Xq = D.X(2:2:20, :);
model = kelvara_fit (X, y, "Gamma", 1, "Standardize", true, "Count", 200);
again = kelvara_fit (X, y, string ("Gamma"), 1, string ("standardize"), true, string ("Count"), 200);
same (again.B, model.B, "kelvara_fit with string names");
rbf = kelvara_fit (X, y, "Gamma", 1, "Kernel", "rbf", "Rank", 8, "Count", 200);
same (kelvara_fit (X, y, "Gamma", 1, "Kernel", string ("rbf"), string ("Rank"), 8, "Count", 200).B, ...
      rbf.B, "kelvara_fit with a string value");
[labels, scores] = kelvara_predict (model, Xq, "NumNeighbors", 3);
[l, s] = kelvara_predict (model, Xq, string ("NumNeighbors"), 3, string ("Display"), string ("off"));
same ({l, s}, {labels, scores}, "kelvara_predict with string names and values");
[l, s] = predict (model, Xq, string ("K"), 3);
same ({l, s}, {labels, scores}, "the model's predict with a string name");
[idx, dist] = kelvara_knnsearch (model, Xq, 3);
[i, d] = kelvara_knnsearch (model, Xq, string ("K"), 3);
same ({i, d}, {idx, dist}, "kelvara_knnsearch with K named by a string");
[i, d] = knnsearch (model, Xq, string ("NumNeighbors"), 3);
same ({i, d}, {idx, dist}, "the model's knnsearch with NumNeighbors named by a string");
f = figure ("visible", "off");
h = kelvara_plot (model, X, y, string ("ClassNames"), string (D.classes(:)'));
names = arrayfun (@(t) get (t, "string"), h.legendNames, "UniformOutput", false);
same (names, D.classes(:)', "kelvara_plot with a string array of class names");
close (f);
refused (@() kelvara_predict (model, Xq, string ({"K", "Display"}), 3), ...
         "option 1 must be named by a character row or a string scalar", "a string array as a name");
refused (@() kelvara_fit (X, y, string ("Gama"), 1), "unknown option 'Gama'", ...
         "an unknown string name named in the refusal");
printf ("all passed\n");
