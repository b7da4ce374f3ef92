function D = kelvara_data(name)
%KELVARA_DATA  A data set shipped with the toolbox.
%   D = kelvara_data(NAME) reads the data set NAME, 'iris', 'wine' or
%   'digits' (a char row or a string scalar), and returns a struct with the
%   fields
%     X        n-by-d features, one row per point
%     y        n-by-1 class labels, 0-based
%     classes  names of the classes (a cell row)
%     name     the data set's name
%   Iris: 150 points, 4 features, 3 classes (Fisher, 1936). Wine: 178 points,
%   13 features, 3 classes (Aeberhard and Forina, 1991). Digits: 1797 points,
%   64 features (8-by-8 pixel counts, 0 to 16), 10 classes, the digits 0 to 9
%   (Alpaydin and Kaynak, 1998). All from the UCI Machine Learning Repository,
%   licensed CC BY 4.0 by their donors; the files are plain CSV in the
%   toolbox's data folder, read where they lie (nothing is unpacked or
%   written).
%
%   Example:
%     D = kelvara_data('iris');
%     size(D.X)                          % 150 4
%     digits = kelvara_data('digits');
%     digits.classes{digits.y(1) + 1}    % '0'
%
%   See also kelvara_fit.

fname = 'kelvara_data';
files = struct('iris', 'iris.csv', 'wine', 'wine_data.csv', 'digits', 'digits.csv');
% MATLAB's string scalar ("iris") names a data set as the char row does.
if isa(name, 'string') && isscalar(name)
  name = char(name);
end
if ~ischar(name) || size(name, 1) ~= 1 || ~isfield(files, lower(name))
  error('kelvara:badOption', '%s: NAME must be ''iris'', ''wine'' or ''digits''.', fname);
end
name = lower(name);
here = fileparts(mfilename('fullpath'));
% Beside the functions in an installed package, one folder up in the sources.
candidates = {fullfile(here, 'data', files.(name)), fullfile(here, '..', 'data', files.(name))};
file = '';
for k = 1:numel(candidates)
  if exist(candidates{k}, 'file') == 2
    file = candidates{k};
    break;
  end
end
if isempty(file)
  error('kelvara:noData', '%s: the data file %s is not installed.', fname, files.(name));
end
if strcmp(name, 'digits')
  % No header line: the classes are the digits themselves.
  values = dlmread(file, ',');
  classes = arrayfun(@(c) sprintf('%d', c), 0:9, 'UniformOutput', false);
else
  fid = fopen(file, 'r');
  header = fgetl(fid);
  fclose(fid);
  parts = regexp(header, ',', 'split');
  classes = parts(3:end);
  values = dlmread(file, ',', 1, 0);
end
D = struct('X', values(:, 1:end-1), 'y', values(:, end), 'classes', {classes}, 'name', name);
end

%!test
%! D = kelvara_data ('iris');
%! assert (size (D.X), [150 4]);
%! assert (unique (D.y)', [0 1 2]);
%! assert (D.classes, {'setosa', 'versicolor', 'virginica'});
%! W = kelvara_data ('Wine');
%! assert (size (W.X), [178 13]);
%! G = kelvara_data ('digits');
%! assert (size (G.X), [1797 64]);
%! assert (G.name, 'digits');
%! assert (G.classes, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
%! % Each digit about a tenth of the points, pixels counts from 0 to 16.
%! assert (accumarray (G.y + 1, 1)', [178 182 177 183 181 182 181 179 174 180]);
%! assert ([min(G.X(:)) max(G.X(:))], [0 16]);
%! assert (all (G.X(:) == round (G.X(:))));
%!error <must be 'iris', 'wine' or 'digits'> kelvara_data ('mnist')

%!error id=kelvara:badOption kelvara_data (3)

%!demo
%! % The Iris classes and their mean features.
%! D = kelvara_data ('iris');
%! for c = 0:2
%!   fprintf ('%-10s %s\n', D.classes{c + 1}, sprintf ('%6.2f', mean (D.X(D.y == c, :))));
%! end
