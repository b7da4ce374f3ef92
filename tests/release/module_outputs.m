## Calls kelvara_mex, the one first on the path, on a fixed problem and writes
## the raw bytes of its three outputs to the file named by the first argument;
## then checks that a bad call is refused with its kelvara: identifier.
##   octave-cli --path DIR module_outputs.m OUTFILE
1;
out = argv(){1};
n = 60; r = 6; c = 40;
G = sin ((1:n)' * (1:r) / 7) + cos ((1:n)' / 3);
p = mod ((0:c-1)' * 7, n) + 1;
q = mod ((0:c-1)' * 11 + 5, n) + 1;
q(q == p) = mod (q(q == p), n) + 1;
d = sum ((G(p,:) - G(q,:)) .^ 2, 2);
dir = 1 - 2 * mod ((0:c-1)', 2);
C = [p q dir d .* (1 + dir) / 4 + d .* (1 - dir)];  # similar: d/2, dissimilar: 2d
[GB, bhat, B] = kelvara_mex (C, zeros (n, 1), G, 1e-6, 1, 1e5, []);
assert (size (GB), [n r]);
assert (size (bhat), [c 1]);
assert (all (isfinite (GB(:))));
f = fopen (out, "wb");
fwrite (f, [GB(:); bhat(:); B(:)], "double");
fclose (f);

try
  kelvara_mex (C, zeros (n, 1), G, 1e-6, 1, 1e5);
  error ("six inputs were accepted");
catch err
  assert (err.identifier, "kelvara:tooFewInputs");
end_try_catch
printf ("module_outputs: %s\n", which ("kelvara_mex"));
