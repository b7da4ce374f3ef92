function p = kelvara_progress(p, done, final, total, work)
%KELVARA_PROGRESS  Progress lines for a long stage, with the time left.
%   P = kelvara_progress(FNAME, DISPLAY, UNIT, TOTAL, WORK) checks DISPLAY
%   ('off', 'final' or 'iter'; kelvara:badOption naming FNAME otherwise) and
%   starts the clock; WORK(k) is the work of the first k of TOTAL units
%   (for the time left). kelvara_progress(FNAME, DISPLAY) only checks.
%   P = kelvara_progress(P, DONE) prints, unless DISPLAY is 'off', a line
%   when 10 seconds passed since the start or the last line;
%   kelvara_progress(P, DONE, true) ends the stage with a line of its time
%   when any line was printed. Short runs print nothing.
if ischar(p)
  fname = p;
  display = done;
  if isa(display, 'string') && isscalar(display)
    display = char(display);
  end
  if ~ischar(display) || ~any(strcmp(display, {'off', 'final', 'iter'}))
    error('kelvara:badOption', '%s: Display must be ''off'', ''final'' or ''iter''.', fname);
  end
  if nargin < 3
    p = [];
    return;
  end
  p = struct('fname', fname, 'on', ~strcmp(display, 'off'), 'unit', final, 'total', total, ...
             'work', work, 'start', tic, 'last', 0, 'printed', false);
  return;
end
if ~p.on
  return;
end
elapsed = toc(p.start);
if nargin >= 3 && final
  if p.printed
    fprintf('%s: %d %s in %.0f s\n', p.fname, done, p.unit, elapsed);
  end
  return;
end
if elapsed - p.last >= 10 && done > 0
  left = elapsed * (p.work(p.total) / p.work(done) - 1);
  fprintf('%s: %d of %d %s after %.0f s, about %.0f s left\n', p.fname, done, p.total, ...
          p.unit, elapsed, left);
  p.last = elapsed;
  p.printed = true;
end
end
