## cases = refusal_cases (run)
## The refused calls of refusals.txt (beside this file), made from the valid
## call run = {C, X, G, thresh, gamma, maxIters, unused}: a struct array with
## the case's name, its arguments, the number of outputs, the identifier and
## the text the message must hold. Cases this host cannot make (arrays too
## large to hold) are left out.
function cases = refusal_cases (run)
  cases = struct ("name", {}, "args", {}, "nout", {}, "id", {}, "text", {});
  fid = fopen (fullfile (fileparts (mfilename ("fullpath")), "refusals.txt"), "r");
  assert (fid >= 0, "refusal_cases: cannot read refusals.txt");
  lines = strsplit (fread (fid, Inf, "*char")', "\n");
  fclose (fid);
  [n, r] = size (run{3});
  c = rows (run{1});
  for k = 1:numel (lines)
    line = strtrim (lines{k});
    if (isempty (line) || line(1) == "#")
      continue;
    endif
    fields = strtrim (strsplit (line, "|"));
    [args, nout, ok] = changed (run, strtrim (strsplit (fields{3}, ";")));
    if (! ok)
      continue;
    endif
    text = fields{4};
    marks = {"{n}", n; "{n-1}", n - 1; "{n+1}", n + 1; "{r}", r; "{c+1}", c + 1};
    for m = 1:rows (marks)
      text = strrep (text, marks{m,1}, sprintf ("%d", marks{m,2}));
    endfor
    cases(end+1) = struct ("name", fields{2}, "args", {args}, "nout", nout, ...
                           "id", fields{1}, "text", text);
  endfor
endfunction

function [args, nout, ok] = changed (args, changes)
  nout = 2;
  ok = true;
  n = rows (args{3});
  value = @(w) point_or_number (w, n);
  for k = 1:numel (changes)
    w = strsplit (changes{k}, " ");
    w = w(! cellfun ("isempty", w));
    num = @(j) str2double (w{j});
    switch (w{1})
      case "nrhs"
        m = num (2);
        if (m <= numel (args))
          args = args(1:m);
        else
          args(end+1:m) = {[]};
        endif
      case "nlhs"
        nout = num (2);
      case "class"
        a = args{num(2)};
        switch (w{3})
          case "complex", a = complex (a, 1);
          case "sparse",  a = sparse (a);
          case "cell",    a = {a};
          case "char",    a = char (65 + zeros (size (a)));
          case "logical", a = logical (a);
          otherwise,      a = cast (a, w{3});
        endswitch
        args{num(2)} = a;
      case "empty"
        args{num(2)} = zeros (num (3), num (4));
      case "value"
        args{num(2)} = value (w{3});
      case "columns"
        a = args{num(2)};
        m = num (3);
        if (m <= columns (a))
          a = a(:, 1:m);
        else
          a(:, end+1:m) = 0;
        endif
        args{num(2)} = a;
      case "rows"
        a = args{num(2)};
        d = num (3);
        if (d < 0)
          a = a(1:end+d, :);
        else
          a(end+1:end+d, :) = 0;
        endif
        args{num(2)} = a;
      case "pages"
        args{num(2)} = cat (3, args{num(2)}, args{num(2)});
      case "append"
        args{1}(end+1, :) = cellfun (value, w(2:5));
      case "gset"
        j = w{3};
        if (strcmp (j, "end"))
          j = columns (args{3});
        else
          j = str2double (j);
        endif
        args{3}(num (2), j) = value (w{4});
      case "gcopy"
        args{3}(num (3), :) = args{3}(num (2), :);
      case "huge"
        ok = false;
      case "display"
        args{7} = struct ("Display", w{2});
      otherwise
        error ("refusal_cases: unknown change '%s'", w{1});
    endswitch
  endfor
endfunction

function v = point_or_number (word, n)
  switch (word)
    case "n",   v = n;
    case "n+1", v = n + 1;
    otherwise,  v = str2double (word);
  endswitch
endfunction
