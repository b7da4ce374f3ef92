## ok = same_bits (a, b): the same outputs, class, shape and every bit (NaN too).
## A struct output (the run's info) is compared field by field, all but its
## seconds, which vary from call to call.
function ok = same_bits (a, b)
  ok = numel (a) == numel (b);
  for k = 1:numel (a)
    x = a{k};
    y = b{k};
    if (isstruct (x) || isstruct (y))
      ok = ok && isstruct (x) && isstruct (y) && isequal (fieldnames (x), fieldnames (y));
      if (ok)
        names = setdiff (fieldnames (x), {"seconds"});
        for f = 1:numel (names)
          ok = ok && same_bits ({x.(names{f})}, {y.(names{f})});
        endfor
      endif
      continue;
    endif
    ok = ok && strcmp (class (x), class (y)) && isequal (size (x), size (y)) ...
         && isreal (x) && isreal (y) ...
         && isequal (typecast (double (x(:)), "uint64"), typecast (double (y(:)), "uint64"));
  endfor
endfunction
