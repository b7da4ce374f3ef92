function bad_continuation_and_do()
x = 1 + \
    2;
do
  x = x - 1;
until x < 0
% expect: '\' line continuation
% expect: Octave keyword 'do'
% expect: Octave keyword 'until'
