function knn_bench(n, m, d, withGram)
%KNN_BENCH  Time and peak memory of the toolbox's k-NN search.
%   knn_bench(N, M, D, WITHGRAM) searches the 4 nearest of M random points
%   among N (D coordinates) with kelvara_knn's search, and with WITHGRAM also
%   by the whole distance matrix in its Gram form and a sort (the search
%   kelvara_knn had before) or a selection, in the same run, and prints the seconds of each, their ratio and the process's peak
%   memory (run each size in a process of its own for the peak to be its):
%     OPENBLAS_NUM_THREADS=3 octave-cli --path toolbox --path bench \
%       --eval 'knn_bench(1e4, 1e4, 50, true)'
randn('seed', 1);
A = randn(n, d);
T = randn(m, d);
y = mod((1:n)', 10);
tic;
kelvara_knn(A, y, T, [], 'Display', 'iter');
seconds = toc;
fprintf('n = %d, m = %d, d = %d: blocked exact search %.2f s, peak %.2f GiB\n', ...
        n, m, d, seconds, peakGiB());
if withGram
  tic;
  D = bsxfun(@plus, sum(T .^ 2, 2), sum(A .^ 2, 2)') - 2 * (T * A');
  [~, order] = sort(D, 2);
  order = order(:, 1:4);
  gramSeconds = toc;
  fprintf('  Gram form and a sort %.2f s (%.1f times the blocked search), peak %.2f GiB\n', ...
          gramSeconds, gramSeconds / seconds, peakGiB());
  clear D order;
  tic;
  D = bsxfun(@plus, sum(T .^ 2, 2), sum(A .^ 2, 2)') - 2 * (T * A');
  kth = nth_element(D, 1:4, 2);
  selectSeconds = toc;
  fprintf('  Gram form and a selection of the 4 smallest %.2f s (%.1f times)\n', ...
          selectSeconds, selectSeconds / seconds);
end
end

function g = peakGiB()
% The process's peak resident memory, VmHWM, from /proc.
text = fileread('/proc/self/status');
kb = sscanf(text(strfind(text, 'VmHWM:') + 6:end), '%f', 1);
g = kb / 2^20;
end
