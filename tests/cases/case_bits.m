function case_bits(cases, outdir, threads)
%CASE_BITS  The fit cases of CASES (fit_cases.txt) through the toolbox, at
%   THREADS threads, each output's raw doubles written to
%   OUTDIR/<case>.<output>.bin for check_bits.py.
folder = fileparts(cases);
fid = fopen(cases, 'r');
lines = {};
line = fgetl(fid);
while ischar(line)
  if ~isempty(line) && line(1) ~= '#'
    lines{end + 1} = line;
  end
  line = fgetl(fid);
end
fclose(fid);
state = warning('off', 'kelvara:notConverged');
for k = 1:numel(lines)
  fields = strsplit(strtrim(lines{k}));
  fields = fields(~cellfun(@isempty, fields));
  [X, y] = case_rows(kelvara_data(fields{2}), fields{3});
  [args, pairs] = case_options(fields(4:end), folder);
  if isempty(pairs)
    model = kelvara_fit(X, y, args{:}, 'Threads', threads);
  else
    model = kelvara_fit(X, [], 'Pairs', pairs, args{:}, 'Threads', threads);
  end
  o = model.options;
  outputs = struct('choices', [o.Gamma; double(o.Standardize); o.MaxIters], ...
                   'center', model.center, 'scale', model.scale, ...
                   'pivots', model.factor.pivots, 'G', model.factor.G, ...
                   'constraints', model.constraints, 'bounds', model.bounds, 'B', model.B, ...
                   'Z', model.Z, 'projections', model.info.projections, ...
                   'transform', kelvara_transform(model, X, 'Threads', threads));
  names = fieldnames(outputs);
  for j = 1:numel(names)
    out = fopen(fullfile(outdir, sprintf('%s.%s.bin', fields{1}, names{j})), 'w');
    fwrite(out, double(outputs.(names{j})), 'double');
    fclose(out);
  end
end
warning(state);
end

function [X, y] = case_rows(D, rows)
% All rows, the odd ones (1st, 3rd, ...), or every row twice.
X = D.X;
y = D.y;
if strcmp(rows, 'odd')
  X = X(1:2:end, :);
  y = y(1:2:end);
elseif strcmp(rows, 'twice')
  X = [X; X];
  y = [y; y];
end
end

function [args, pairs] = case_options(fields, folder)
args = {};
pairs = [];
for k = 1:numel(fields)
  parts = strsplit(fields{k}, '=');
  [name, value] = deal(parts{1}, parts{2});
  switch name
    case 'Standardize'
      args(end + 1:end + 2) = {name, strcmp(value, 'true')};
    case 'Kernel'
      if strcmp(value, 'intersection')
        args(end + 1:end + 2) = {name, @intersection};
      else
        args(end + 1:end + 2) = {name, value};
      end
    case 'Pairs'
      pairs = dlmread(fullfile(folder, value), ',');
    otherwise
      args(end + 1:end + 2) = {name, str2num(value)};
  end
end
end

function K = intersection(A, B)
% k(a, b): the sum over the features, in their order, of min(a_f, b_f).
K = zeros(rows(A), rows(B));
for f = 1:columns(A)
  K = K + bsxfun(@min, A(:, f), B(:, f)');
end
end
