function bad_strings_comments()
# an Octave comment
s = "double quoted";
t = 'fine'; # trailing Octave comment
printf('%s\n', s);
puts(t);
n = rows(s) + columns(s);
% expect: '#' comment
% expect: double-quoted string
% expect: Octave-only function 'printf'
% expect: Octave-only function 'puts'
% expect: Octave-only function 'rows'
% expect: Octave-only function 'columns'
