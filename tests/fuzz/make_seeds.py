#!/usr/bin/env python3
"""Writes the seed corpus of the gateway fuzzer: one file per kind of call, in
the byte format that call_decoder.h describes. Run it again after changing that
format; the files are committed so that every build replays them."""

import os
import struct
import sys

SHAPED, FREE = 200, 0
HOOK_NONE, HOOK_WARNING_ERRORS, HOOK_FAIL_CALLOC, HOOK_FAIL_CREATE, HOOK_INTERRUPT = 0, 4, 5, 6, 7
# Class bytes, in call_decoder's order.
DOUBLE, SINGLE, INT8, UINT8, INT32, LOGICAL, CHAR = 0, 1, 2, 3, 6, 10, 11
# Token bytes of the shaped fields (0 is each field's default).
NAN_INDEX, INF_INDEX, ZERO_INDEX, NEG_INDEX, HALF_INDEX = 192, 193, 195, 197, 198
HUGE_INDEX, FRACTIONAL_END = 206, 201          # 2147483648.0, n + 0.5
PLUS, MINUS, BAD_DIRECTION = 1, 2, 200          # 200: NaN direction
TINY_BOUND, ZERO_BOUND, NAN_BOUND = 1, 192, 195
THRESH_NEGATIVE, GAMMA_ZERO, ITERS_MAX_BUDGET, ITERS_NAN, ITERS_FRACTION = 2, 4, 14, 12, 7


def options_struct(display=None, dims=(1, 1), max_iter=False):
    """An options struct: `display` is call_decoder's Display value token
    (0 iter, 1 final, 2 off, 3 'Off', 6 a number, ...), None for no such field."""
    flags = 4 | ((len(dims) - 1) << 4)
    fields = (0 if display is None else 1) | (2 if max_iter else 0)
    return bytes([DOUBLE, flags, *dims, fields, display or 0])


def free_array(cls, dims, values=(), complex_=False, sparse=False):
    """An array as decodeArray reads it; `dims` bytes (224+ picks a huge size)."""
    flags = (1 if complex_ else 0) | (2 if sparse else 0) | ((len(dims) - 1) << 4)
    return bytes([cls, flags, *dims, *values])


def shaped(n, r, c, rows, *, nlhs=2, extra_columns=0, hook=HOOK_NONE, hook_at=0,
           g_tokens=(), duplicates=(), points=0, thresh=0, gamma=0, iters=0,
           seventh=free_array(DOUBLE, [0]), replace=None, nrhs=None):
    """A call shaped like a real one; `rows` holds (first, second, direction,
    bound) token bytes per constraint, missing fields default."""
    out = bytearray([SHAPED, n, r - 1, c, extra_columns, nlhs, hook, hook_at])
    for i in range(c):
        first, second, direction, bound = (list(rows[i]) + [0, 0, 0, 0])[:4] if i < len(rows) else (0, 0, 0, 0)
        out += bytes([first, second, direction, bound]) + bytes(extra_columns)
    out.append(points)
    tokens = list(g_tokens) + [0] * (n * r - len(g_tokens))
    out += bytes(tokens[: n * r])
    out.append(len(duplicates))
    for a, b in duplicates:
        out += bytes([a, b])
    out += bytes([thresh, gamma, iters]) + seventh
    if replace is None:
        out.append(0)
    else:
        slot, array = replace
        out += bytes([200 + slot]) + array
    out.append(0 if nrhs is None else 192 + (nrhs - 192 % 10) % 10)
    return bytes(out)


def free_call(nrhs, nlhs, arrays, hook=HOOK_NONE, hook_at=0):
    return bytes([FREE, nrhs, nlhs, hook, hook_at]) + b"".join(arrays)


SEEDS = {
    # Runs that reach the solver.
    "valid-two-outputs": shaped(6, 3, 4, []),
    "valid-three-outputs-wide-table": shaped(8, 4, 6, [], nlhs=3, extra_columns=2),
    "valid-one-output": shaped(5, 2, 3, [], nlhs=1),
    "valid-four-outputs-display-final": shaped(6, 3, 4, [], nlhs=4, seventh=options_struct(1)),
    "valid-display-off-long-run": shaped(4, 2, 2, [(1, 2, PLUS, TINY_BOUND), (3, 4, PLUS, TINY_BOUND)], nlhs=4, thresh=THRESH_NEGATIVE,
                                         iters=ITERS_MAX_BUDGET, seventh=options_struct(2, max_iter=True)),
    "valid-struct-without-display": shaped(6, 3, 4, [], nlhs=4, seventh=options_struct(None, max_iter=True)),
    "display-refused-wrong-case": shaped(6, 3, 4, [], seventh=options_struct(3)),
    "display-refused-struct-array": shaped(6, 3, 4, [], seventh=options_struct(2, dims=(1, 2))),
    "five-outputs": shaped(6, 3, 4, [], nlhs=5),
    "valid-no-outputs": shaped(5, 2, 3, [], nlhs=0),
    "valid-fractional-indices": shaped(6, 3, 3, [(HALF_INDEX, FRACTIONAL_END)]),
    "valid-points-of-another-class": shaped(6, 3, 4, [], points=205),
    "valid-violated-long-run": shaped(4, 1, 2, [(1, 2, PLUS, TINY_BOUND), (3, 4, PLUS, TINY_BOUND)],
                                      thresh=THRESH_NEGATIVE, iters=ITERS_MAX_BUDGET),
    "empty-table": shaped(6, 3, 0, []),
    # Host faults injected into runs.
    "interrupt-at-first-drawnow": shaped(4, 1, 2, [(1, 2, PLUS, TINY_BOUND), (3, 4, PLUS, TINY_BOUND)],
                                         thresh=THRESH_NEGATIVE, iters=ITERS_MAX_BUDGET,
                                         hook=HOOK_INTERRUPT, hook_at=0),
    "non-finite-warning-as-error": shaped(2, 1, 1, [(1, 2, 195, 200)], nlhs=3,
                                          hook=HOOK_WARNING_ERRORS),
    "fail-third-calloc": shaped(6, 3, 4, [], hook=HOOK_FAIL_CALLOC, hook_at=2),
    "fail-second-output": shaped(6, 3, 4, [], hook=HOOK_FAIL_CREATE, hook_at=1),
    # Refused tables and parameters.
    "bad-indices": shaped(6, 3, 6, [(NAN_INDEX,), (INF_INDEX,), (ZERO_INDEX,), (NEG_INDEX,),
                                    (HUGE_INDEX,), (1, 1)]),
    "bad-direction-and-bounds": shaped(6, 3, 3, [(0, 0, BAD_DIRECTION), (0, 0, 0, ZERO_BOUND),
                                                 (0, 0, 0, NAN_BOUND)]),
    "duplicate-rows": shaped(6, 3, 4, [], duplicates=[(0, 1), (2, 3)]),
    "non-finite-factor": shaped(6, 3, 4, [], g_tokens=[192, 0, 0, 193]),
    "bad-gamma": shaped(6, 3, 4, [], gamma=GAMMA_ZERO),
    "nan-max-iters": shaped(6, 3, 4, [], iters=ITERS_NAN),
    "fractional-max-iters": shaped(6, 3, 4, [], iters=ITERS_FRACTION),
    "sparse-factor": shaped(6, 3, 4, [], replace=(2, free_array(DOUBLE, [6, 3], sparse=True))),
    "complex-table": shaped(6, 3, 4, [], replace=(0, free_array(DOUBLE, [4, 4], bytes(16), complex_=True))),
    "single-thresh": shaped(6, 3, 4, [], replace=(3, free_array(SINGLE, [1, 1], bytes(4)))),
    "empty-gamma": shaped(6, 3, 4, [], replace=(4, free_array(DOUBLE, [1, 0]))),
    "too-many-inputs-and-outputs": shaped(6, 3, 4, [], nlhs=4, nrhs=9),
    # Free calls: any count, class and size.
    "no-inputs": free_call(0, 1, []),
    "three-inputs": free_call(3, 2, [free_array(DOUBLE, [2, 4], bytes([1, 2, 2, 3, 1, 3, 1, 1])),
                                     free_array(LOGICAL, [3, 1], bytes(3)),
                                     free_array(CHAR, [1, 5], b"kelvar")]),
    "integer-classes": free_call(7, 2, [free_array(INT32, [2, 4], bytes(32)),
                                        free_array(UINT8, [3, 2], bytes(6)),
                                        free_array(INT8, [3, 2], bytes(6)),
                                        free_array(DOUBLE, [1, 1], bytes([1])),
                                        free_array(DOUBLE, [1, 1], bytes([1])),
                                        free_array(DOUBLE, [1, 1], bytes([10])),
                                        free_array(LOGICAL, [0])]),
    "huge-table-rows": free_call(7, 2, [free_array(DOUBLE, [226, 4]),      # 2^31 rows
                                        free_array(DOUBLE, [3], bytes(3)),
                                        free_array(DOUBLE, [3, 1], bytes(3)),
                                        free_array(DOUBLE, [1], bytes(1)),
                                        free_array(DOUBLE, [1], bytes(1)),
                                        free_array(DOUBLE, [1], bytes(1)),
                                        free_array(DOUBLE, [0])]),
    "wide-empty-factor": free_call(7, 2, [free_array(DOUBLE, [0, 4]),
                                          free_array(DOUBLE, [0]),
                                          free_array(DOUBLE, [0, 225]),    # 0 x 65536
                                          free_array(DOUBLE, [1], bytes(1)),
                                          free_array(DOUBLE, [1], bytes(1)),
                                          free_array(DOUBLE, [1], bytes(1)),
                                          free_array(DOUBLE, [0])]),
    "factor-beyond-32-bit-columns": free_call(7, 2, [free_array(DOUBLE, [0, 4]),
                                                     free_array(DOUBLE, [0]),
                                                     free_array(DOUBLE, [0, 228]),  # 0 x 2^32
                                                     free_array(DOUBLE, [1], bytes(1)),
                                                     free_array(DOUBLE, [1], bytes(1)),
                                                     free_array(DOUBLE, [1], bytes(1)),
                                                     free_array(DOUBLE, [0])]),
    "points-beyond-32-bit-rows": free_call(7, 2, [free_array(DOUBLE, [2, 4], bytes([1, 1, 2, 2, 1, 1, 1, 1])),
                                                  free_array(LOGICAL, [227, 1]),   # 2^31 + 1 rows
                                                  free_array(DOUBLE, [2, 1], bytes([1, 2])),
                                                  free_array(DOUBLE, [1], bytes(1)),
                                                  free_array(DOUBLE, [1], bytes(1)),
                                                  free_array(DOUBLE, [1], bytes(1)),
                                                  free_array(DOUBLE, [0])]),
    "n-d-arrays": free_call(7, 3, [free_array(DOUBLE, [2, 2, 2], bytes([1, 2, 2, 3, 1, 0, 1, 1])),
                                   free_array(INT8, [3, 2, 2], bytes(12)),
                                   free_array(DOUBLE, [3, 2, 1, 2], bytes(range(100, 112))),
                                   free_array(DOUBLE, [1], bytes(1)),
                                   free_array(DOUBLE, [1], bytes(1)),
                                   free_array(DOUBLE, [1], bytes(1)),
                                   free_array(DOUBLE, [230, 1])]),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    os.makedirs(target, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds written to {target}")


if __name__ == "__main__":
    main()
