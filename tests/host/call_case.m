## [outs, text, id] = call_case (cs)
## Makes one call of a case from host_cases. outs holds the outputs, text the
## console text without the timing message (whose seconds vary), id the error
## identifier raised, else the warning identifier raised, else "".
function [outs, text, id] = call_case (cs)
  outs = cell (1, cs.nout);
  text = "";
  id = "";
  lastwarn ("", "");
  try
    if (cs.nout == 0)
      text = evalc ("kelvara_mex (cs.args{:});");
      outs = {ans};
    else
      text = evalc ("[outs{1:cs.nout}] = kelvara_mex (cs.args{:});");
    endif
    [~, id] = lastwarn ();
  catch err
    id = err.identifier;
    if (isempty (err.message))
      id = [id " (without a message)"];
    endif
  end_try_catch
  text = regexprep (text, 'total time taken in C\+\+ =  \d+\.\d{4}\n', "");
endfunction
