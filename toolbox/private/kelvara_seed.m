function state = kelvara_seed(seed)
%KELVARA_SEED  Generator state for a seed (any finite real number, any numeric type).
%   The seed is taken as a double, its magnitude rounded down, reduced modulo
%   2^31 - 2, then STATE = 1 + mod(that * 69621 + 12345, 2^31 - 2), stepped
%   three times by the generator (STATE <- 48271*STATE mod (2^31 - 1)).
%   The state lies in 1..2^31-2; nearby seeds give unrelated streams after
%   the first steps. Integer seeds are converted first: int32(7) and int32(8)
%   give the streams of 7 and 8.
seed = mod(floor(abs(double(seed))), 2147483646);
state = 1 + mod(seed * 69621 + 12345, 2147483646);
for k = 1:3
  state = mod(48271 * state, 2147483647);
end
end
