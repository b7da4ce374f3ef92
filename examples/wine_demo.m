% WINE_DEMO  A metric learnt on the Wine data with the kelvara toolbox.
%   Learns a metric from two thirds of the Wine data (standardised, since its
%   13 features come in different units), then compares the 4-nearest-
%   neighbour error on the held-out third, Euclidean against learnt, and
%   writes a figure of the held-out points in the first two principal
%   directions of the training points, before and after learning
%   (kelvara_plot; in Octave without a display it renders through gnuplot,
%   which `make demo` installs). The
%   figure's file is KELVARA_DEMO_FIGURE from the environment, or
%   kelvara_wine_demo.png in the temporary folder; its path is printed.
%
%   Run by `make demo`; by hand, from the sources' folder, with the module's
%   folder first on the path:
%     octave-cli --path build/host/octave --path toolbox examples/wine_demo.m
%   or, in MATLAB or Octave with the toolbox's folder on the path and its
%   module built (kelvara_build), from the folder that holds examples/ (the
%   sources' folder, or the release's folder kelvara): run examples/wine_demo.m

here = fileparts(mfilename('fullpath'));
if exist('kelvara_fit', 'file') ~= 2
  % After the module's folder, so that the help file there never shadows it.
  addpath(fullfile(here, '..', 'toolbox'), '-end');
end

D = kelvara_data('wine');
fprintf('Wine data: %d points, %d features, %d classes\n', size(D.X, 1), size(D.X, 2), ...
        numel(unique(D.y)));

% Every third point of each class is held out: a split the same everywhere.
heldOut = false(size(D.y));
classes = unique(D.y);
for c = 1:numel(classes)
  members = find(D.y == classes(c));
  heldOut(members(3:3:end)) = true;
end
train = ~heldOut;

model = kelvara_fit(D.X(train, :), D.y(train), 'Standardize', true, 'Display', 'final');
fprintf('%d constraints, bounds %.4f and %.4f; %d projections, stopped by %s\n', ...
        size(model.constraints, 1), min(model.constraints(:, 4)), ...
        max(model.constraints(:, 4)), model.info.projections, model.info.stoppedBy);

% Z0: the standardised points (Euclidean); Z: the same points in the learnt space.
[Ztrain, Z0train] = kelvara_transform(model, D.X(train, :));
[Ztest, Z0test] = kelvara_transform(model, D.X(heldOut, :));
k = 4;
euclidean = kelvara_knn(Z0train, D.y(train), Z0test, D.y(heldOut), 'K', k);
learnt = kelvara_knn(Ztrain, D.y(train), Ztest, D.y(heldOut), 'K', k);
fprintf('%d-NN error on %d held-out points: Euclidean %.2f%%, learnt metric %.2f%%\n', ...
        k, nnz(heldOut), 100 * euclidean, 100 * learnt);

% The held-out points before and after learning, on one scale.
figureFile = getenv('KELVARA_DEMO_FIGURE');
if isempty(figureFile)
  figureFile = fullfile(tempdir, 'kelvara_wine_demo.png');
end
% Octave without a display draws through gnuplot and says so at length.
warning('off', 'Octave:gnuplot-graphics');
f = figure('visible', 'off', 'position', [0 0 1000 480]);
h = kelvara_plot(model, D.X(heldOut, :), D.y(heldOut), 'Before', true, ...
                 'ClassNames', {'cultivar 1', 'cultivar 2', 'cultivar 3'}, ...
                 'Titles', {sprintf('standardised features: %.1f%% %d-NN error', 100 * euclidean, k), ...
                            sprintf('learnt metric: %.1f%% %d-NN error', 100 * learnt, k)});
set(h.figure, 'name', 'Wine: held-out points before and after learning');
axes('position', [0 0.94 1 0.06], 'visible', 'off');
text(0.5, 0.5, sprintf(['Wine, %d held-out points on the first two principal directions ' ...
                        'of the %d training points'], nnz(heldOut), nnz(train)), ...
     'horizontalalignment', 'center', 'fontsize', 12, 'fontweight', 'bold');
print(f, '-dpng', '-r100', figureFile);
close(f);
fprintf('Figure of the held-out points: %s\n', figureFile);
