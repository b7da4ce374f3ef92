function winner = reference_vote(classIndex)
%REFERENCE_VOTE  Majority class of each row of neighbours' classes, nearest first.
%   WINNER = reference_vote(C) takes C (M-by-K), the class numbers of each
%   point's K neighbours in their order, nearest first, and returns for each
%   row the class held by most of them; of classes tied for most, the one
%   of the nearest neighbour among them. Memory and time grow as M*K, not
%   with the number of classes.
[m, k] = size(classIndex);
[sorted, position] = sort(classIndex, 2);   % stable: a class's first entry is its nearest
startsRun = [true(m, 1), diff(sorted, 1, 2) ~= 0];
run = cumsum(startsRun, 2) + repmat((0:m-1)' * k, 1, k);
votes = accumarray(run(:), 1, [m * k, 1]);
nearest = zeros(m * k, 1);
nearest(run(startsRun)) = position(startsRun);
% Most votes first, then the nearest: distinct keys within a row.
key = reshape(votes(run) * (k + 1) - nearest(run), m, k);
[~, best] = max(key, [], 2);
winner = sorted((best - 1) * m + (1:m)');
end
