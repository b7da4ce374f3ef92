function [k, state] = kelvara_draw(state, m)
%KELVARA_DRAW  Next index in 1..m from the toolbox's own seeded generator.
%   [K, STATE] = kelvara_draw(STATE, M): a Park-Miller (Lehmer) generator on
%   exact integers held in doubles, so that every machine and both hosts draw
%   the same sequence from the same seed.
state = mod(48271 * state, 2147483647);
k = 1 + mod(state, m);
end
