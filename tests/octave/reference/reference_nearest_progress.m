function state = reference_nearest_progress(state, done, display)
%REFERENCE_NEAREST_PROGRESS  A few lines of progress, with the time left, for long searches.
%   STATE = reference_nearest_progress(FNAME, TOTAL, DISPLAY) starts the clock;
%   STATE = reference_nearest_progress(STATE, DONE) prints, once the run has
%   taken two seconds, a line at every fifth of the TOTAL points done, and a
%   last line when all are, so that a run of minutes says how long is left.
if ischar(state)
  state = struct('fname', state, 'total', done, 'display', logical(display), 'timer', tic, ...
                 'next', 0, 'printed', false);
  return;
end
if ~state.display
  return;
end
elapsed = toc(state.timer);
fraction = done / state.total;
if done >= state.total
  if state.printed
    fprintf('%s: %d points done in %.1f s\n', state.fname, state.total, elapsed);
  end
elseif elapsed >= 2 && fraction >= state.next
  fprintf('%s: %d of %d points (%.0f%%) in %.0f s, about %.0f s left\n', state.fname, ...
          done, state.total, 100 * fraction, elapsed, elapsed * (1 - fraction) / fraction);
  state.next = (floor(fraction * 5) + 1) / 5;
  state.printed = true;
end
end
