function [k, state] = kelvara_draw(state, m, count)
%KELVARA_DRAW  Next indices in 1..m from the toolbox's own seeded generator.
%   [K, STATE] = kelvara_draw(STATE, M) steps a Park-Miller (Lehmer)
%   generator once, STATE <- 48271*STATE mod (2^31 - 1), and returns
%   K = 1 + mod(STATE, M). [K, STATE] = kelvara_draw(STATE, M, COUNT) takes
%   COUNT steps at once and returns the COUNT-by-1 indices of the steps in
%   order: the same numbers as COUNT single steps, computed with a few vector
%   operations. M may also be a COUNT-by-1 vector: step t then draws from
%   1..M(t). Every value is an exact integer held in a double (products
%   stay below 2^48), so every machine and both hosts draw the same sequence.
if nargin < 3
  state = mod(48271 * state, 2147483647);
  k = 1 + mod(state, m);
  return;
end
states = kelvara_draw_states(state, count);
if count > 0
  state = states(end);
end
k = 1 + mod(states, m);
end

function s = kelvara_draw_states(state, count)
% The next COUNT states, by doubling: the L states after the first L are
% those times 48271^L, modulo 2^31 - 1.
modulus = 2147483647;
if count < 1
  s = zeros(0, 1);
  return;
end
s = zeros(count, 1);
s(1) = mod(48271 * state, modulus);
len = 1;
while len < count
  take = min(len, count - len);
  s(len + 1:len + take) = mulmod(s(1:take), powmod_len(len, modulus), modulus);
  len = len + take;
end
end

function p = powmod_len(len, modulus)
% 48271^len mod (2^31 - 1), by square and multiply.
p = 1;
base = 48271;
while len > 0
  if mod(len, 2) == 1
    p = mulmod(p, base, modulus);
  end
  base = mulmod(base, base, modulus);
  len = floor(len / 2);
end
end

function r = mulmod(x, c, modulus)
% x*c mod modulus for integers below 2^31, exactly in doubles: c is split
% into 16-bit halves so that no product reaches 2^53.
high = floor(c / 65536);
low = c - 65536 * high;
r = mod(mod(x * high, modulus) * 65536 + x * low, modulus);
end
