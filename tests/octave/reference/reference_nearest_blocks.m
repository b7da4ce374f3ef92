function [rowsPerBlock, colsPerBlock, featsPerChunk, pairsPerChunk] = reference_nearest_blocks(m, n, d, k, limit)
%REFERENCE_NEAREST_BLOCKS  Tile sizes that keep a nearest-neighbour search within LIMIT bytes.
%   [MB, NB, DC, PC] = reference_nearest_blocks(M, N, D, K, LIMIT) for M query
%   and N training points of D features and K neighbours: MB query rows by NB
%   training rows a tile, DC features a pass over the coordinates, PC
%   candidate pairs a pass of the exact recheck, so that the search's working
%   memory beyond its inputs and outputs stays below three quarters of LIMIT
%   bytes, whatever M, N, D and K: half for a tile, a quarter for the
%   coordinates, a quarter for the neighbours kept and the pairs rechecked.
bytesPerEntry = 72;       % filter, its copy for the selection, mask, candidate indices
bytesPerCoordinate = 24;  % a point's gathered, centred and scaled coordinate
bytesPerKept = 64;        % a neighbour or pair in the merge: index, distance, sort keys
budget = 0.75 * limit;
pairsPerChunk = max(1, floor(budget / 8 / bytesPerKept));
entries = max(1, floor(budget / 2 / bytesPerEntry));
% Square tiles, unless the training points are fewer than a side.
side = max(1, min(n, floor(sqrt(entries))));
rowsPerBlock = max(1, min([m, floor(entries / side), floor(budget / 8 / (bytesPerKept * k))]));
colsPerBlock = max(1, min(n, floor(entries / rowsPerBlock)));
if colsPerBlock < n && colsPerBlock > 8
  % Whole groups of 8 rows for the selection's bound (reference_nearest).
  colsPerBlock = colsPerBlock - mod(colsPerBlock, 8);
end
featsPerChunk = max(1, min(d, floor(budget / 4 / (bytesPerCoordinate * (rowsPerBlock + colsPerBlock)))));
end
