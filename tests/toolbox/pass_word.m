function word = pass_word(ok)
%PASS_WORD  'PASS' or 'FAIL', the word the toolbox's test scripts start a line with.
if ok
  word = 'PASS';
else
  word = 'FAIL';
end
end
