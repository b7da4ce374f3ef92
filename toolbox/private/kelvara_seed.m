function state = kelvara_seed(seed)
%KELVARA_SEED  Generator state for a seed (any finite number).
%   The state must lie in 1..2^31-2; nearby seeds give unrelated streams
%   after the generator's first steps.
state = 1 + mod(floor(abs(seed)) * 69621 + 12345, 2147483646);
for k = 1:3
  state = mod(48271 * state, 2147483647);
end
end
