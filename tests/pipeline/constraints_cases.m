function constraints_cases(folder)
%CONSTRAINTS_CASES  The toolbox on the pipeline tests' cases of constraints.
%   constraints_cases(FOLDER) runs every case folder FOLDER/case_* that the C++
%   test wrote: setup.bin holds [kind count seed pl pu bl bu usePoints dataset
%   kernel rank changes] (bl NaN: no Bounds), with y.bin, G.bin, X.bin and
%   P.bin where the case gives them. It writes the inputs as used (y_used.bin,
%   G_used.bin, X_used.bin) and the outcome: C.bin and bounds.bin, or
%   error.txt (the identifier, a newline, the message). Matrices are binary
%   doubles, [rows cols] first, then the values column by column.
%   kind 1: kelvara_constraints; kind 2: kelvara_fit with 'Pairs'.
%   dataset 1, 2, 3: Iris, Wine, Digits (else the files); kernel 1 rbf, else
%   linear; changes: 1 unlabels every seventh point, 2 appends copies of the
%   first 30 points.
cases = dir(fullfile(folder, 'case_*'));
for k = 1:numel(cases)
  run_case(fullfile(folder, cases(k).name));
end
end

function run_case(d)
setup = read_matrix(fullfile(d, 'setup.bin'));
[kind, count, seed, pct, given, usePoints, dataset, kernel, rank, changes] = ...
    deal(setup(1), setup(2), setup(3), setup(4:5), setup(6:7), setup(8), setup(9), setup(10), ...
         setup(11), setup(12));
[y, X] = inputs(d, dataset, changes);
G = [];
if exist(fullfile(d, 'G.bin'), 'file')
  G = read_matrix(fullfile(d, 'G.bin'));
elseif ~isempty(X)
  factorArgs = {'Rank', rank};
  if kernel == 1
    factorArgs = [factorArgs, {'Kernel', 'rbf'}];
  end
  F = kelvara_factor(X, factorArgs{:});
  G = F.G;
end
write_matrix(fullfile(d, 'y_used.bin'), y);
write_matrix(fullfile(d, 'G_used.bin'), G);
write_matrix(fullfile(d, 'X_used.bin'), X);
try
  if kind == 1
    args = {'Count', count, 'Seed', seed, 'Percentiles', pct};
    if ~isnan(given(1))
      args = [args, {'Bounds', given}];
    end
    if usePoints
      args = [args, {'Points', X}];
    end
    [C, bounds] = kelvara_constraints(y, G, args{:});
  else
    args = {'Pairs', read_matrix(fullfile(d, 'P.bin')), 'Gamma', 1, 'Standardize', false, ...
            'Rank', rank, 'Percentiles', pct};
    if ~isnan(given(1))
      args = [args, {'Bounds', given}];
    end
    model = kelvara_fit(X, [], args{:});
    C = model.constraints;
    bounds = [];
  end
  write_matrix(fullfile(d, 'C.bin'), C);
  write_matrix(fullfile(d, 'bounds.bin'), bounds);
catch err
  fid = fopen(fullfile(d, 'error.txt'), 'w');
  fprintf(fid, '%s\n%s', err.identifier, err.message);
  fclose(fid);
end
end

function [y, X] = inputs(d, dataset, changes)
X = [];
if dataset > 0
  names = {'iris', 'wine', 'digits'};
  D = kelvara_data(names{dataset});
  X = D.X;
  y = D.y;
else
  y = read_matrix(fullfile(d, 'y.bin'));
  if exist(fullfile(d, 'X.bin'), 'file')
    X = read_matrix(fullfile(d, 'X.bin'));
  end
end
if bitand(changes, 1)
  y(1:7:end) = NaN;
end
if bitand(changes, 2)
  X = [X; X(1:30, :)];
  y = [y; y(1:30)];
end
end

function m = read_matrix(file)
fid = fopen(file, 'r');
s = fread(fid, 2, 'double')';
m = zeros(s);
if prod(s) > 0
  m = fread(fid, s, 'double');
end
fclose(fid);
end

function write_matrix(file, m)
fid = fopen(file, 'w');
fwrite(fid, size(m), 'double');
fwrite(fid, m, 'double');
fclose(fid);
end
