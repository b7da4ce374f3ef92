function demo_figure(file, panels, labels, titles)
%DEMO_FIGURE  Writes side-by-side 2-D scatter plots of labelled points as a PNG.
%   demo_figure(FILE, PANELS, LABELS, TITLES): PANELS is a cell of n-by-2
%   coordinate matrices, one per panel, LABELS the n class labels, TITLES a
%   cell of panel titles. With a graphics toolkit the host plots and prints
%   the figure; without one (a console-only Octave) the panels are drawn
%   pixel by pixel, titles in a small built-in font, and written by imwrite.
onOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
canPlot = ~onOctave || ~isempty(available_graphics_toolkits());
if canPlot
  plotted(file, panels, labels, titles);
else
  drawn(file, panels, labels, titles);
end
end

function plotted(file, panels, labels, titles)
f = figure('visible', 'off');
classes = unique(labels);
colours = [0.85 0.33 0.10; 0.00 0.45 0.74; 0.47 0.67 0.19; 0.49 0.18 0.56];
for p = 1:numel(panels)
  subplot(1, numel(panels), p);
  hold on;
  for c = 1:numel(classes)
    at = labels == classes(c);
    plot(panels{p}(at, 1), panels{p}(at, 2), 'o', 'MarkerFaceColor', ...
         colours(mod(c - 1, 4) + 1, :), 'MarkerEdgeColor', 'none');
  end
  hold off;
  title(titles{p});
  axis equal;
  box on;
end
print(f, '-dpng', '-r100', file);
close(f);
end

function drawn(file, panels, labels, titles)
% Each panel 320x320 pixels with a 24-pixel title band; points as discs.
side = 320;
band = 24;
margin = 16;
canvas = 255 * ones(band + side, numel(panels) * side, 3);
classes = unique(labels);
colours = [217 84 26; 0 114 189; 119 172 48; 126 47 142];
[dx, dy] = meshgrid(-3:3, -3:3);
disc = dx .^ 2 + dy .^ 2 <= 10;
for p = 1:numel(panels)
  P = panels{p};
  lo = min(P, [], 1);
  span = max(max(P, [], 1) - lo);
  span(span == 0) = 1;
  left = (p - 1) * side;
  % A frame around the panel.
  canvas(band + 1, left + 1:left + side, :) = 128;
  canvas(band + side, left + 1:left + side, :) = 128;
  canvas(band + 1:band + side, left + 1, :) = 128;
  canvas(band + 1:band + side, left + side, :) = 128;
  for i = 1:size(P, 1)
    x = left + margin + round((P(i, 1) - lo(1)) / span * (side - 2 * margin));
    y = band + side - margin - round((P(i, 2) - lo(2)) / span * (side - 2 * margin));
    c = mod(find(classes == labels(i)) - 1, 4) + 1;
    for k = 1:3
      patch = canvas(y - 3:y + 3, x - 3:x + 3, k);
      patch(disc) = colours(c, k);
      canvas(y - 3:y + 3, x - 3:x + 3, k) = patch;
    end
  end
  canvas = text_into(canvas, titles{p}, left + 8, 6);
end
imwrite(uint8(canvas), file);
end

function canvas = text_into(canvas, text, x, y)
% A 3-by-5 pixel font, drawn at scale 2: the letters, digits and signs of titles.
glyphs = struct('A', '010101111101101', 'B', '110101110101110', 'C', '011100100100011', ...
  'D', '110101101101110', 'E', '111100110100111', 'F', '111100110100100', ...
  'G', '011100101101011', 'H', '101101111101101', 'I', '111010010010111', ...
  'K', '101101110101101', 'L', '100100100100111', 'M', '101111111101101', ...
  'N', '110101101101101', 'O', '010101101101010', 'P', '110101110100100', ...
  'R', '110101110101101', 'S', '011100010001110', 'T', '111010010010010', ...
  'U', '101101101101111', 'V', '101101101101010', 'W', '101101111111101', ...
  'X', '101101010101101', 'Y', '101101010010010');
digits = {'111101101101111', '010110010010111', '110001010100111', '110001010001110', ...
          '101101111001001', '111100110001110', '011100111101111', '111001010010010', ...
          '111101111101111', '111101111001110'};
signs = struct('dot', '000000000000010', 'percent', '101001010100101', ...
               'dash', '000000111000000', 'colon', '000010000010000', ...
               'open', '001010010010001', 'close', '100010010010100');
text = upper(text);
for k = 1:numel(text)
  ch = text(k);
  bits = '';
  if ch >= 'A' && ch <= 'Z' && isfield(glyphs, ch)
    bits = glyphs.(ch);
  elseif ch >= '0' && ch <= '9'
    bits = digits{ch - '0' + 1};
  elseif ch == '.'
    bits = signs.dot;
  elseif ch == '%'
    bits = signs.percent;
  elseif ch == '-'
    bits = signs.dash;
  elseif ch == ':'
    bits = signs.colon;
  elseif ch == '('
    bits = signs.open;
  elseif ch == ')'
    bits = signs.close;
  end
  if ~isempty(bits)
    mask = reshape(bits == '1', 3, 5)';
    mask = logical(kron(double(mask), ones(2)));
    for c = 1:3
      block = canvas(y:y + 9, x:x + 5, c);
      block(mask) = 0;
      canvas(y:y + 9, x:x + 5, c) = block;
    end
  end
  x = x + 8;
end
end
