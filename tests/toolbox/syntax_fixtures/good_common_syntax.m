function out = good_common_syntax(a, b)
%GOOD_COMMON_SYNTAX  Valid in both hosts, with what a naive scan mistakes.
% Comments may hold anything: endif, +=, !=, #, "quotes", printf(...).
%{
  A block comment: endfunction ++ "text" # !
%}
s = 'a string with # and " and != and += and printf(x) and endif';
t = 'it''s quoted';                 %#ok<NASGU>
m = [a' b'];                         % transposes inside brackets
c = {'one', 'two'};
k = a.' * b';
x = (a + b)';
if ~isempty(s) && numel(c) ~= 3
  fprintf('%s\n', s);
end
y = x(1:end) ...
    + 1;
out = {m, k, y, t, sprintf('%d', numel(c))};
end

%!test
%! # Octave test blocks are comments to MATLAB: not checked.
%! assert (1 != 2);
%! printf ("%d\n", 3);
