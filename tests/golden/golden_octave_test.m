function golden_octave_test(folder)
% The module kelvara_mex against the golden problems that itml_oracle.py
% computed: every bit of its three outputs and its console text, the timing
% line aside. Raises an error naming each problem that differs.
problems = {'converging', 'single_constraint', 'iteration_limit', 'large_rank', 'satisfied', ...
            'truncated_inputs'};
failures = {};
for k = 1:numel(problems)
    name = problems{k};
    golden = read_golden(fullfile(folder, [name '.golden']));
    problem = golden.arrays;
    directions = fix(problem.table(:, 3));
    if any(abs(directions) > 1)
        % The module refuses directions whose truncation is not 1, 0 or -1
        % (the core, which checks nothing, is held to these bits instead).
        try
            kelvara_mex(problem.table, problem.X, problem.G, problem.thresh, problem.gamma, ...
                        problem.maxIters, []);
            failures{end + 1} = sprintf('%s: directions beyond 1 were accepted', name);
        catch err
            if ~strcmp(err.identifier, 'kelvara:badConstraint')
                failures{end + 1} = sprintf('%s: refused with %s', name, err.identifier);
            else
                fprintf('%s: refused, as its directions beyond 1 must be\n', name);
            end
        end
        continue;
    end
    call = ['[GB, bhat, B] = kelvara_mex(problem.table, problem.X, problem.G, ' ...
            'problem.thresh, problem.gamma, problem.maxIters, []);'];
    text = evalc(call);
    faults = {};
    faults = compare_bits(faults, 'G*B', GB, problem.GB);
    faults = compare_bits(faults, 'bhat', bhat, problem.bhat);
    faults = compare_bits(faults, 'B', B, problem.B);
    [shown, timings] = without_timing(text);
    if timings ~= 1
        faults{end + 1} = sprintf('%d timing lines, not 1', timings);
    end
    if ~strcmp(shown, golden.text)
        faults{end + 1} = sprintf('console text:\n%s--- golden:\n%s', shown, golden.text);
    end
    if isempty(faults)
        fprintf('%s: same bits and text\n', name);
    else
        failures{end + 1} = sprintf('%s: %s', name, strjoin(faults, '; '));
    end
end
if ~isempty(failures)
    error('kelvara:goldenMismatch', '%s', strjoin(failures, sprintf('\n')));
end
end

function golden = read_golden(file)
% The format is described at the top of itml_oracle.py; refreshes print nothing.
fid = fopen(file, 'r');
if fid < 0
    error('kelvara:goldenMissing', 'cannot open the golden file %s', file);
end
golden.arrays = struct();
golden.text = '';
while true
    line = fgetl(fid);
    if ~ischar(line)
        break;
    end
    if isempty(line) || line(1) == '#' || strcmp(line, 'refresh')
        continue;
    end
    if strncmp(line, 'text ', 5)
        golden.text = [golden.text line(6:end) sprintf('\n')];
        continue;
    end
    parts = strsplit(line, ' ');
    rows = str2double(parts{2});
    cols = str2double(parts{3});
    values = zeros(rows, cols);
    for j = 1:cols
        column = strsplit(fgetl(fid), ' ');
        values(:, j) = hex2num(char(column));
    end
    golden.arrays.(parts{1}) = values;
end
fclose(fid);
end

function faults = compare_bits(faults, what, got, want)
if ~isequal(size(got), size(want))
    faults{end + 1} = sprintf('%s is %dx%d, golden %dx%d', what, size(got, 1), size(got, 2), ...
                              size(want, 1), size(want, 2));
    return;
end
differ = find(typecast(got(:), 'uint64') ~= typecast(want(:), 'uint64'));
if ~isempty(differ)
    faults{end + 1} = sprintf('%s: %d of %d values differ, first at %d (%.17g, golden %.17g)', ...
                              what, numel(differ), numel(got), differ(1), got(differ(1)), ...
                              want(differ(1)));
end
end

function [shown, timings] = without_timing(text)
% The elapsed time differs from run to run; every other line is compared.
lines = strsplit(text, sprintf('\n'));
keep = cellfun(@isempty, regexp(lines, '^total time taken in C\+\+ =  \d+\.\d{4}$', 'once'));
timings = sum(~keep);
shown = strjoin(lines(keep), sprintf('\n'));
end
