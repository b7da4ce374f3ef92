// libmex.so of the stand-in host in MATLAB's Linux layout has no code of its
// own: it needs libmx.so, which defines every operation, mex ones included.
