function h = kelvara_plot(model, X, y, varargin)
%KELVARA_PLOT  Points in the learnt space, a colour per class.
%   kelvara_plot(MODEL, X, Y) maps the points in the rows of X into the
%   learnt space of MODEL (kelvara_transform) and draws them, in the current
%   figure, on the first two principal directions of the training points in
%   that space, one colour per class of the labels Y (numeric, logical, char
%   rows or a cell array of char, as kelvara_fit takes them), with a key.
%   Coordinates are divided by the training points' root-mean-square
%   distance to their mean, so that panels compare: what shows is how far
%   apart the classes lie against the spread of all points.
%   H = kelvara_plot(...) returns a struct of handles: figure, axes (one per
%   panel), groups (a cell per panel, one line of markers per class),
%   legend (the key: an axes of its own, without rulers, right of the
%   panels) and legendNames (its text objects, one per class). The key
%   never covers a point: the panels share the space beside it, and with
%   many classes it lists them in columns (in a smaller font when more
%   than a third of the figure's width would go), the same in every
%   toolkit, gnuplot's included.
%
%   Options (name/value; names, and text values, char rows or string
%   scalars, so that Name=Value works too; ClassNames and Titles may be
%   string arrays):
%     'Before'      true: two panels, the starting space (the points before
%                   learning) on the left and the learnt space on the right,
%                   on shared limits (default false)
%     'ClassNames'  the key's names of the classes, a cell of char in the
%                   order of the sorted labels (default the labels)
%     'Titles'      the panels' titles, a cell of char, one per panel
%                   (default 'before learning' and 'learnt metric')
%   The principal directions are those of the training points (the model's
%   own), so that held-out points X are shown in the frame the model learnt.
%
%   Example (held-out Wine points, before and after learning):
%     D = kelvara_data('wine');
%     train = mod(1:178, 3) ~= 0;
%     model = kelvara_fit(D.X(train, :), D.y(train));
%     h = kelvara_plot(model, D.X(~train, :), D.y(~train), 'Before', true, ...
%                      'ClassNames', D.classes);
%     print(h.figure, '-dpng', fullfile(tempdir, 'wine.png'));
%
%   See also kelvara_fit, kelvara_transform.

fname = 'kelvara_plot';
if nargin < 3
  error('kelvara:missingInput', '%s: usage: kelvara_plot(MODEL, X, Y, ...).', fname);
end
kelvara_check_model(fname, model);
kelvara_check_data(fname, X, 'X');
if size(X, 2) ~= numel(model.center)
  error('kelvara:sizeMismatch', '%s: X must have %d columns (the model''s features), not %d.', ...
        fname, numel(model.center), size(X, 2));
end
[index, classes] = kelvara_labels(fname, y, size(X, 1), 'Y');
opts = kelvara_options(fname, struct('Before', false, 'ClassNames', [], 'Titles', []), varargin);
before = opts.Before;
if ~(islogical(before) || isnumeric(before)) || ~isscalar(before) || ~any(before == [0 1])
  error('kelvara:badOption', '%s: Before must be true or false.', fname);
end
nPanels = 1 + logical(before);
names = class_names(fname, classes, opts.ClassNames);
titles = panel_titles(fname, opts.Titles, nPanels);

[Z, Z0] = kelvara_transform(model, X);
training = learnt_training_points(model);
panels = {plane_of(training, Z)};
if before
  panels = [{plane_of(model.factor.G, Z0)}, panels];
end
limits = shared_limits(panels);

h = struct('figure', gcf(), 'axes', zeros(1, nPanels), 'groups', {cell(1, nPanels)}, ...
           'legend', [], 'legendNames', []);
% Two panels take the figure; one takes the place of the current axes (a
% subplot of the user's, say), the same place at every call into it.
region = [0 0 1 1];
if nPanels > 1
  clf(h.figure);
else
  region = getappdata(gca(), 'kelvara_plot_region');
  if isempty(region)
    region = get(gca(), 'outerposition');
    setappdata(gca(), 'kelvara_plot_region', region);
  end
end
% A key drawn before, by an earlier call into this place, gives way.
for old = findobj(h.figure, 'type', 'axes', 'tag', 'kelvara_plot_key')'
  if isequal(getappdata(old, 'kelvara_plot_region'), region)
    delete(old);
  end
end
layout = figure_layout(h.figure, region, names, nPanels);
colours = class_colours(numel(names));
for p = 1:nPanels
  if nPanels > 1
    h.axes(p) = subplot(1, nPanels, p);
  else
    h.axes(p) = gca();
  end
  set(h.axes(p), 'position', layout.panels(p, :));
  wasHeld = ishold(h.axes(p));
  groups = zeros(1, numel(names));
  for c = 1:numel(names)
    at = index == c;
    % Markers drawn by plot: filled and legible in every toolkit (gnuplot's
    % scatter draws dots).
    groups(c) = plot(h.axes(p), panels{p}(at, 1), panels{p}(at, 2), 'o', 'linestyle', 'none', ...
                     'markersize', 6, 'markerfacecolor', colours(c, :), ...
                     'markeredgecolor', 0.4 * colours(c, :), 'displayname', names{c});
    hold(h.axes(p), 'on');
  end
  if ~wasHeld
    hold(h.axes(p), 'off');
  end
  h.groups{p} = groups;
  set(h.axes(p), 'xlim', limits, 'ylim', limits);
  axis(h.axes(p), 'square');
  box(h.axes(p), 'on');
  xlabel(h.axes(p), 'first principal direction');
  ylabel(h.axes(p), 'second principal direction');
  title(h.axes(p), titles{p});
end
[h.legend, h.legendNames] = draw_key(h.figure, layout, names, colours);
end

function layout = figure_layout(fig, region, names, nPanels)
% Where the panels and the key go within REGION of the figure (normalised
% units): the key in a column of its own on the right, in as many columns
% of names as its height needs, so that it never covers a point; the panels
% share the rest, each with room for its tick labels, axis labels and
% title. Sizes are reckoned in points from the region's size, so that they
% hold at any size.
units = get(fig, 'units');
set(fig, 'units', 'points');
size_pt = get(fig, 'position');
set(fig, 'units', units);
W = size_pt(3) * region(3);
H = size_pt(4) * region(4);
k = numel(names);
longest = max(cellfun(@numel, names));
font = 9;
while true
  line = 1.8 * font;
  rowsMax = max(1, floor(0.84 * H / line));
  columns = ceil(k / rowsMax);
  rows = ceil(k / columns);
  % A marker, a gap, the name (0.62 em a character, generous for the
  % toolkits' fonts) and a gap before the next column.
  entry = (2.6 + 0.62 * longest) * font;
  if columns * entry <= 0.32 * W || font <= 6
    break;
  end
  font = font - 1;
end
keyW = columns * entry;
keyH = rows * line;
layout.font = font;
layout.rows = rows;
% In the key's own units, 0 to 1 across: a column's width, and where in it
% the marker's centre and the name's start lie.
layout.entry = entry / keyW;
layout.marker = 0.7 * font / keyW;
layout.name = 1.6 * font / keyW;
layout.key = [1 - (keyW + 0.015 * W) / W, 0.5 - keyH / (2 * H), keyW / W, keyH / H];
% Each panel's slot: tick labels and the axis label on its left and below,
% the title above.
left = 62;  right = 12;  bottom = 46;  top = 44;
slots = (layout.key(1) - 0.01) / nPanels;
layout.panels = zeros(nPanels, 4);
for p = 1:nPanels
  x = (p - 1) * slots + left / W;
  layout.panels(p, :) = [x, bottom / H, max(slots - (left + right) / W, 0.05), ...
                         max(1 - (bottom + top) / H, 0.05)];
end
layout.region = region;
layout.key = within(region, layout.key);
for p = 1:nPanels
  layout.panels(p, :) = within(region, layout.panels(p, :));
end
end

function box = within(region, box)
% A box given in REGION's units, in the figure's.
box = [region(1:2) + box(1:2) .* region(3:4), box(3:4) .* region(3:4)];
end

function [key, labels] = draw_key(fig, layout, names, colours)
% The key: an axes of its own, without rulers, holding a marker and a name
% per class, column by column.
key = axes('parent', fig, 'position', layout.key, 'visible', 'off', 'tag', 'kelvara_plot_key', ...
           'xlim', [0 1], 'ylim', [0 1]);
setappdata(key, 'kelvara_plot_region', layout.region);
hold(key, 'on');
labels = zeros(1, numel(names));
for c = 1:numel(names)
  column = floor((c - 1) / layout.rows);
  row = c - column * layout.rows;
  x = column * layout.entry;
  y = 1 - (row - 0.5) / layout.rows;
  plot(key, x + layout.marker, y, 'o', 'markersize', 6, 'markerfacecolor', colours(c, :), ...
       'markeredgecolor', 0.4 * colours(c, :));
  labels(c) = text(x + layout.name, y, names{c}, ...
                   'parent', key, 'fontsize', layout.font, 'verticalalignment', 'middle', ...
                   'interpreter', 'none');
end
hold(key, 'off');
set(key, 'xlim', [0 1], 'ylim', [0 1]);
end

function Z = learnt_training_points(model)
% The training points' learnt coordinates, kept by kelvara_fit (or rebuilt).
if isfield(model, 'Z') || isprop_safe(model, 'Z')
  Z = model.Z;
else
  Z = model.factor.G * model.B;
end
end

function yes = isprop_safe(model, name)
yes = isobject(model) && any(strcmp(properties(model), name));
end

function P = plane_of(training, points)
% POINTS on the first two principal directions of TRAINING, in units of
% TRAINING's root-mean-square distance to its mean; a space of one
% dimension gets a zero second coordinate.
centre = mean(training, 1);
T = bsxfun(@minus, training, centre);
[~, S, V] = svd(T, 'econ');
if size(V, 2) < 2
  V = [V, zeros(size(V, 1), 2 - size(V, 2))];
end
spread = sqrt(sum(diag(S) .^ 2) / max(size(T, 1), 1));
if ~(spread > 0)
  spread = 1;
end
P = bsxfun(@minus, points, centre) * V(:, 1:2) / spread;
% A direction's sign is arbitrary: point it where the mass of its training
% coordinates lies, so that the same data draw the same way everywhere.
signs = sign(sum((T * V(:, 1:2)) .^ 3, 1));
signs(signs == 0) = 1;
P = bsxfun(@times, P, signs);
end

function limits = shared_limits(panels)
% One symmetric range for both axes of every panel, with a margin.
largest = 0;
for p = 1:numel(panels)
  largest = max(largest, max(abs(panels{p}(:))));
end
if ~(largest > 0) || ~isfinite(largest)
  largest = 1;
end
limits = 1.08 * largest * [-1 1];
end

function names = class_names(fname, classes, given)
if isempty(given)
  if iscell(classes)
    names = classes(:)';
  elseif ischar(classes)
    names = cellstr(classes)';
  else
    names = arrayfun(@(c) num2str(c), double(classes(:))', 'UniformOutput', false);
  end
  return;
end
if ~iscellstr(given) || numel(given) ~= numel(classes)
  error('kelvara:badOption', '%s: ClassNames must be a cell of %d names, one per class.', ...
        fname, numel(classes));
end
names = given(:)';
end

function titles = panel_titles(fname, given, nPanels)
defaults = {'learnt metric'};
if nPanels > 1
  defaults = {'before learning', 'learnt metric'};
end
if isempty(given)
  titles = defaults;
  return;
end
if ischar(given)
  given = {given};
end
if ~iscellstr(given) || numel(given) ~= nPanels
  error('kelvara:badOption', '%s: Titles must be a cell of %d titles, one per panel.', ...
        fname, nPanels);
end
titles = given(:)';
end

function colours = class_colours(k)
% Distinct colours for up to seven classes, then the hsv wheel.
base = [0.00 0.45 0.74; 0.85 0.33 0.10; 0.47 0.67 0.19; 0.49 0.18 0.56; ...
        0.93 0.69 0.13; 0.30 0.75 0.93; 0.64 0.08 0.18];
if k <= size(base, 1)
  colours = base(1:k, :);
else
  colours = hsv(k);
end
end

%!function names = key_names (h)
%! names = arrayfun (@(t) get (t, 'string'), h.legendNames, 'UniformOutput', false);
%!endfunction

%!function yes = overlap (a, b)
%! % Rectangles [x y width height] that share some area.
%! yes = a(1) < b(1) + b(3) && b(1) < a(1) + a(3) && a(2) < b(2) + b(4) && b(2) < a(2) + a(4);
%!endfunction

%!shared model, X, y
%! t = (1:60)';
%! X = [mod(t, 3) + 0.2 * sin(7 * t), 4 * cos(3 * t), 0.1 * t];
%! y = mod (t, 3);
%! model = kelvara_fit (X, y, 'Gamma', 1, 'Standardize', true);

%!test
%! f = figure ('visible', 'off');
%! unwind_protect
%!   h = kelvara_plot (model, X, y);
%!   assert (h.figure, f);
%!   assert (numel (h.axes), 1);
%!   assert (numel (h.groups{1}), 3);
%!   % Each class's points, in the training points' principal frame.
%!   Z = kelvara_transform (model, X);
%!   C = bsxfun (@minus, Z, mean (Z));
%!   [~, S, V] = svd (C, 'econ');
%!   P = C * V(:, 1:2) / sqrt (sum (diag (S) .^ 2) / rows (C));
%!   for c = 1:3
%!     xs = get (h.groups{1}(c), 'xdata');
%!     assert (abs (xs(:)), abs (P(y == c - 1, 1)), 1e-10);
%!   end
%!   assert (key_names (h), {'0', '1', '2'});
%! unwind_protect_cleanup
%!   close (f);
%! end_unwind_protect

%!test
%! % Before and after on one scale, titled and named as asked.
%! f = figure ('visible', 'off');
%! unwind_protect
%!   h = kelvara_plot (model, X(1:2:end, :), y(1:2:end), 'Before', true, ...
%!                     'ClassNames', {'a', 'b', 'c'}, 'Titles', {'start', 'end'});
%!   assert (numel (h.axes), 2);
%!   assert (get (h.axes(1), 'xlim'), get (h.axes(2), 'xlim'));
%!   assert (get (h.axes(1), 'ylim'), get (h.axes(2), 'xlim'));
%!   assert (get (get (h.axes(1), 'title'), 'string'), 'start');
%!   assert (key_names (h), {'a', 'b', 'c'});
%!   file = [tempname() '.png'];
%!   print (f, '-dpng', '-r50', file);
%!   info = dir (file);
%!   assert (info.bytes > 1000);
%!   delete (file);
%! unwind_protect_cleanup
%!   close (f);
%! end_unwind_protect

%!test
%! % Labels of another type, a class missing from the points shown.
%! f = figure ('visible', 'off');
%! unwind_protect
%!   names = {'red'; 'green'; 'blue'};
%!   h = kelvara_plot (model, X(y < 2, :), names(y(y < 2) + 1));
%!   assert (key_names (h), {'green', 'red'});
%! unwind_protect_cleanup
%!   close (f);
%! end_unwind_protect

%!test
%! % However many classes, at the default figure size: the key lies beside
%! % the panels, never over one, inside the figure, its names in columns
%! % that fit its height, each name inside the key; a second call into the
%! % same figure leaves one key.
%! f = figure ('visible', 'off');
%! unwind_protect
%!   for classes = [1 3 20 60]
%!     for before = [false true]
%!       labels = mod ((1:max (60, 2 * classes))', classes) + 1;
%!       points = [labels, sin(labels), cos(3 * labels)] + 0.1 * cos ((1:numel (labels))');
%!       names = arrayfun (@(c) sprintf ('a longer name %d', c), 1:classes, 'UniformOutput', false);
%!       kelvara_plot (model, points, labels, 'Before', before, 'ClassNames', names);
%!       h = kelvara_plot (model, points, labels, 'Before', before, 'ClassNames', names);
%!       what = sprintf ('%d classes, %d panels', classes, numel (h.axes));
%!       assert (numel (findobj (f, 'tag', 'kelvara_plot_key')), 1, what);
%!       assert (key_names (h), names, what);
%!       key = get (h.legend, 'position');
%!       assert (key(1) >= 0 && key(2) >= 0 && key(1) + key(3) <= 1 && key(2) + key(4) <= 1, what);
%!       for p = 1:numel (h.axes)
%!         assert (! overlap (key, get (h.axes(p), 'position')), what);
%!       end
%!       for t = h.legendNames
%!         e = get (t, 'extent');
%!         assert (e(1) >= 0 && e(2) >= 0 && e(1) + e(3) <= 1 && e(2) + e(4) <= 1, ...
%!                 '%s: %s outside the key', what, get (t, 'string'));
%!       end
%!       % Full columns from the top, the last one shorter: 60 names take
%!       % more than one.
%!       at = cell2mat (arrayfun (@(t) get (t, 'position'), h.legendNames(:), 'UniformOutput', false));
%!       rows = sum (at(:, 1) == at(1, 1));
%!       assert (numel (unique (at(:, 1))), ceil (classes / rows), what);
%!       assert (classes < 60 || rows < classes, what);
%!     end
%!   end
%! unwind_protect_cleanup
%!   close (f);
%! end_unwind_protect

%!error id=kelvara:missingInput kelvara_plot (model, X)
%!error id=kelvara:sizeMismatch kelvara_plot (model, X(:, 1:2), y)
%!error id=kelvara:badLabels kelvara_plot (model, X, y(1:5))
%!error <Before must be> kelvara_plot (model, X, y, 'Before', 2)
%!error <ClassNames must be a cell of 3> kelvara_plot (model, X, y, 'ClassNames', {'a'})
%!error <Titles must be a cell of 2> kelvara_plot (model, X, y, 'Before', true, 'Titles', {'a'})
%!error id=kelvara:badModel kelvara_plot (3, X, y)

%!demo
%! % Iris, every second point held out: the classes before and after learning.
%! D = kelvara_data ('iris');
%! train = mod (1:150, 2) == 1;
%! model = kelvara_fit (D.X(train, :), D.y(train));
%! figure ();
%! h = kelvara_plot (model, D.X(~train, :), D.y(~train), 'Before', true, ...
%!                   'ClassNames', D.classes);
