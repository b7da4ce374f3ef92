function bad_octave_keywords(x)
  if x
    disp(x);
  endif
  for k = 1:3
    disp(k);
  endfor
  while false
  endwhile
  try
    error('x');
  catch
  end_try_catch
endfunction
% expect: Octave keyword 'endif'
% expect: Octave keyword 'endfor'
% expect: Octave keyword 'endwhile'
% expect: Octave keyword 'end_try_catch'
% expect: Octave keyword 'endfunction'
