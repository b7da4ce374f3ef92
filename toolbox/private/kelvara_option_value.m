function value = kelvara_option_value(fname, name, value, kind)
%KELVARA_OPTION_VALUE  One option's value checked, as a double, or refused by its name.
%   VALUE = kelvara_option_value(FNAME, NAME, VALUE, KIND) accepts any real
%   numeric scalar (int32 too, converted to double) where a number is meant,
%   and true/false/0/1 where a logical is; anything else is refused as
%   kelvara:badOption with a message that starts with FNAME and names the
%   option NAME. KIND:
%     'positive'     finite and positive
%     'nonnegative'  finite, 0 or more
%     'number'       finite
%     'notNaN'       any number but NaN (Inf allowed)
%     'whole'        a positive whole number, finite
%     'limit'        0 or more, whole or Inf (an iteration limit)
%     'threads'      a whole number, 0 or more (0: every core)
%     'count'        a constraint count: a positive whole number whose table
%                    fits in the memory cap, 2 GiB at 48 bytes a constraint
%                    (the table's four columns, and the module's bounds and
%                    duals), i.e. at most 44,739,242 constraints; a fixed cap,
%                    so that a call is refused or not on every machine alike
%     'logical'      true, false, 0 or 1; returned as a logical
switch kind
  case 'logical'
    if (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) && ...
       (value == 0 || value == 1)
      value = logical(value);
      return;
    end
    refuse(fname, name, 'must be true or false (or 1 or 0)');
end
if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || issparse(value)
  refuse(fname, name, 'must be a real number (a numeric scalar)');
end
value = double(value);
switch kind
  case 'positive'
    ok = value > 0 && isfinite(value);
    what = 'must be a finite positive number';
  case 'nonnegative'
    ok = value >= 0 && isfinite(value);
    what = 'must be a finite number, 0 or more';
  case 'number'
    ok = isfinite(value);
    what = 'must be a finite number';
  case 'notNaN'
    ok = ~isnan(value);
    what = 'must be a number, not NaN';
  case 'whole'
    ok = value >= 1 && isfinite(value) && value == floor(value);
    what = 'must be a positive whole number';
  case 'limit'
    ok = value >= 0 && value == floor(value);
    what = 'must be a whole number, 0 or more (Inf for no limit)';
  case 'threads'
    ok = value >= 0 && isfinite(value) && value == floor(value);
    what = 'must be a whole number of threads, 0 or more';
  case 'count'
    ok = value >= 1 && isfinite(value) && value == floor(value);
    what = 'must be a positive whole number';
    if ok && value * 48 > 2 ^ 31
      error('kelvara:tooLarge', ...
            ['%s: %s %.15g asks for %.3g GiB (48 bytes a constraint: the table, and the ' ...
             'module''s bounds and duals); the limit is 2 GiB, %d constraints.'], ...
            fname, name, value, value * 48 / 2 ^ 30, floor(2 ^ 31 / 48));
    end
  otherwise
    error('kelvara:internal', '%s: unknown kind of option %s.', fname, kind);
end
if ~ok
  refuse(fname, name, sprintf('%s, not %g', what, value));
end
end

function refuse(fname, name, what)
error('kelvara:badOption', '%s: %s %s.', fname, name, what);
end
