## ok = same_bits (a, b): the same outputs, class, shape and every bit (NaN too).
function ok = same_bits (a, b)
  ok = numel (a) == numel (b);
  for k = 1:numel (a)
    x = a{k};
    y = b{k};
    ok = ok && strcmp (class (x), class (y)) && isequal (size (x), size (y)) ...
         && isreal (x) && isreal (y) ...
         && isequal (typecast (double (x(:)), "uint64"), typecast (double (y(:)), "uint64"));
  endfor
endfunction
