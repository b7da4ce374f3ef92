function x = bad_operators(x)
x += 1;
x -= 2;
x *= 3;
if x != 4 && !isempty(x)
  x++;
end
y = x ** 2;
z = size(x)(1);
% expect: assignment operator
% expect: '!='
% expect: '!' as not
% expect: '++' or '--'
% expect: '**'
% expect: indexing the result of a call or index, ')('
