## interrupt_reference (file)
## A normal call of the valid case of host_cases, its outputs written to file as
## the hex of every double and its console text without the timing message, so
## that two sessions can be compared byte for byte.
function interrupt_reference (file)
  cases = host_cases (12, 4, 8);
  [outs, text, id] = call_case (cases(1));
  fid = fopen (file, "w");
  for k = 1:numel (outs)
    fprintf (fid, "output %d %dx%d:", k, rows (outs{k}), columns (outs{k}));
    fprintf (fid, " %s", cellstr (num2hex (outs{k}(:))){:});
    fprintf (fid, "\n");
  endfor
  fprintf (fid, "id '%s'\ntext %s", id, text);
  fclose (fid);
  printf ("kv-reference-written\n");
endfunction
