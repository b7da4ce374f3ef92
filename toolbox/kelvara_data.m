function D = kelvara_data(name)
%KELVARA_DATA  A data set shipped with the toolbox.
%   D = kelvara_data(NAME) reads the data set NAME, 'iris' or 'wine', and
%   returns a struct with the fields
%     X        n-by-d features, one row per point
%     y        n-by-1 class labels, 0-based
%     classes  names of the classes (a cell row)
%     name     the data set's name
%   Iris: 150 points, 4 features, 3 classes (Fisher, 1936). Wine: 178 points,
%   13 features, 3 classes (Aeberhard and Forina, 1991). Both from the UCI
%   Machine Learning Repository, licensed CC BY 4.0 by their donors.
%
%   Example:
%     D = kelvara_data('iris');
%     size(D.X)                          % 150 4
%
%   See also kelvara_fit.

fname = 'kelvara_data';
files = struct('iris', 'iris.csv', 'wine', 'wine_data.csv');
if ~ischar(name) || ~isfield(files, lower(name))
  error('kelvara:badOption', '%s: NAME must be ''iris'' or ''wine''.', fname);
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
fid = fopen(file, 'r');
header = fgetl(fid);
fclose(fid);
parts = regexp(header, ',', 'split');
values = dlmread(file, ',', 1, 0);
D = struct('X', values(:, 1:end-1), 'y', values(:, end), 'classes', {parts(3:end)}, 'name', name);
end

%!test
%! D = kelvara_data ('iris');
%! assert (size (D.X), [150 4]);
%! assert (unique (D.y)', [0 1 2]);
%! assert (D.classes, {'setosa', 'versicolor', 'virginica'});
%! W = kelvara_data ('Wine');
%! assert (size (W.X), [178 13]);
%!error <must be 'iris' or 'wine'> kelvara_data ('digits')

%!error id=kelvara:badOption kelvara_data (3)

%!demo
%! % The Iris classes and their mean features.
%! D = kelvara_data ('iris');
%! for c = 0:2
%!   fprintf ('%-10s %s\n', D.classes{c + 1}, sprintf ('%6.2f', mean (D.X(D.y == c, :))));
%! end
