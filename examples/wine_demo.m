## Learns a metric on the Wine data set with kelvara_mex and compares the
## k-nearest-neighbour error on held-out points, Euclidean against learnt.
##
## Run by `make demo`; by hand:
##   octave-cli --path build/octave examples/wine_demo.m

1;  # a script file, with its local functions below

function x = lehmer_next (x)
  ## The next state of a fixed-seed generator of our own (Park-Miller): every run
  ## draws the same numbers on every machine.
  x = mod (48271 * x, 2147483647);
endfunction

function [order, state] = shuffled (n, state)
  ## A random permutation of 1..n (Fisher-Yates) from the generator.
  order = 1:n;
  for i = n:-1:2
    state = lehmer_next (state);
    j = 1 + mod (state, i);
    order([i j]) = order([j i]);
  endfor
endfunction

function v = percentile (x, p)
  ## The p-th percentile by the nearest rank.
  x = sort (x(:));
  v = x(max (1, ceil (p / 100 * numel (x))));
endfunction

function d = squared_distances (A, B)
  ## All squared Euclidean distances between the rows of A and those of B.
  d = sum (A .^ 2, 2) + sum (B .^ 2, 2)' - 2 * (A * B');
  d = max (d, 0);
endfunction

function err = knn_error (train, trainLabels, test, testLabels, k)
  ## Share of test points whose k nearest training points vote for another class;
  ## a tied vote goes to the class of the nearest among the tied.
  [~, nearest] = sort (squared_distances (test, train), 2);
  wrong = 0;
  for t = 1:rows (test)
    votes = trainLabels(nearest(t, 1:k));
    classes = unique (votes);
    counts = arrayfun (@(c) sum (votes == c), classes);
    tied = classes(counts == max (counts));
    first = find (ismember (votes, tied), 1);
    wrong += (votes(first) != testLabels(t));
  endfor
  err = wrong / rows (test);
endfunction

here = fileparts (mfilename ("fullpath"));
raw = dlmread (fullfile (here, "..", "data", "wine_data.csv"), ",", 1, 0);
features = raw(:, 1:end-1);
labels = raw(:, end);
classes = unique (labels);
k = numel (classes);
printf ("Wine data: %d points, %d features, %d classes\n", rows (features), columns (features), k);

## Two thirds for learning, one third held out.
state = 20240611;
[order, state] = shuffled (rows (features), state);
nTrain = round (2 * rows (features) / 3);
trainIdx = order(1:nTrain);
testIdx = order(nTrain+1:end);

## Standardised with the training points' mean and spread.
mu = mean (features(trainIdx, :));
sigma = std (features(trainIdx, :));
G = (features(trainIdx, :) - mu) ./ sigma;
T = (features(testIdx, :) - mu) ./ sigma;
yTrain = labels(trainIdx);
yTest = labels(testIdx);

## Bounds from the pairwise squared distances of the training points.
d = squared_distances (G, G);
d = d(triu (true (nTrain), 1));
nearBound = percentile (d, 5);
farBound = percentile (d, 95);

## 20 k^2 random pairs of distinct training points: same class, keep them within
## the near bound (+1); different classes, push them beyond the far one (-1).
c = 20 * k ^ 2;
C = zeros (c, 4);
for i = 1:c
  state = lehmer_next (state);
  a = 1 + mod (state, nTrain);
  state = lehmer_next (state);
  b = 1 + mod (state, nTrain - 1);
  b += (b >= a);
  if (yTrain(a) == yTrain(b))
    C(i, :) = [a, b, 1, nearBound];
  else
    C(i, :) = [a, b, -1, farBound];
  endif
endfor
printf ("%d constraints (%d same class), bounds %.4f and %.4f\n", c, sum (C(:, 3) == 1), nearBound, farBound);

## Learn: thresh 1e-3, gamma 1, at most 100000 iterations. Output 3 is B.
[GB, bhat, B] = kelvara_mex (C, G, G, 1e-3, 1, 100000, []);

## Held-out points mapped into the learnt space with x*B.
mapped = T * B;
kNN = 4;
euclidean = knn_error (G, yTrain, T, yTest, kNN);
learnt = knn_error (GB, yTrain, mapped, yTest, kNN);
printf ("%d-NN error on %d held-out points: Euclidean %.2f%%, learnt metric %.2f%%\n", ...
        kNN, rows (T), 100 * euclidean, 100 * learnt);
