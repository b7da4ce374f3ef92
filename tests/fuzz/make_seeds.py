#!/usr/bin/env python3
"""Writes the seed corpus of the gateway fuzzer: one file per kind of call, in
the byte format that call_decoder.h describes, the refused calls among them
made from tests/support/refusals.txt. Run it again after changing that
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
    "fractional-max-iters": shaped(6, 3, 4, [], iters=ITERS_FRACTION),
    "too-many-inputs-and-outputs": shaped(6, 3, 4, [], nlhs=4, nrhs=9),
    # Free calls: any count, class and size.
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
    "n-d-arrays": free_call(7, 3, [free_array(DOUBLE, [2, 2, 2], bytes([1, 2, 2, 3, 1, 0, 1, 1])),
                                   free_array(INT8, [3, 2, 2], bytes(12)),
                                   free_array(DOUBLE, [3, 2, 1, 2], bytes(range(100, 112))),
                                   free_array(DOUBLE, [1], bytes(1)),
                                   free_array(DOUBLE, [1], bytes(1)),
                                   free_array(DOUBLE, [1], bytes(1)),
                                   free_array(DOUBLE, [230, 1])]),
}


# ---- The refused calls of tests/support/refusals.txt, as free calls --------------

# The gateway tests' standard problem: six points, G 6x3, four constraints.
BASE_G = [0.5, -1.25, 2.0, 0.75, -0.5, 1.5, 1.0, 0.25, -1.5, 2.25, 0.125, -0.75,
          -0.25, 1.75, 0.5, -1.0, 1.25, 0.375]
BASE_TABLE = [[1, 2, 1, 0.5], [3, 4, -1, 40], [5, 6, 1, 1], [2, 6, -1, 30]]
EXACT = 206  # a value byte that reads the next eight bytes as the double itself
HUGE_DIMS = [46341, 65536, 2147483648, 2147483649, 4294967296, 4294967297, 1 << 40]
CLASS_BYTES = {"single": (SINGLE, 4), "int8": (INT8, 1), "int32": (INT32, 4),
               "logical": (LOGICAL, 1), "char": (CHAR, 2)}


class Array:
    """A host array for a free call: class, dims, column-major doubles, kind."""
    def __init__(self, dims, values=None, cls=DOUBLE, complex_=False, sparse=False):
        self.dims, self.cls, self.complex, self.sparse = list(dims), cls, complex_, sparse
        count = 1
        for d in dims:
            count *= d
        # Arrays too large to hold carry no values: the decoder makes them shape-only.
        self.values = list(values) if values is not None else [0.0] * min(count, 4096)

    def encode(self):
        dims = []
        for d in self.dims:
            dims.append(224 + HUGE_DIMS.index(d) if d > 64 else d)
        out = bytearray([self.cls, (1 if self.complex else 0) | (2 if self.sparse else 0)
                         | ((len(dims) - 1) << 4), *dims])
        if self.sparse or any(d == 0 or d > 64 for d in self.dims):
            return bytes(out)
        if self.cls == DOUBLE:
            for v in self.values:
                out += bytes([EXACT]) + struct.pack("<d", v)
        else:
            out += bytes(len(self.values) * dict(CLASS_BYTES.values())[self.cls])
        return bytes(out)


def number(word, n):
    return {"n": n, "n+1": n + 1, "NaN": float("nan"), "Inf": float("inf"),
            "-Inf": float("-inf")}.get(word) if word in ("n", "n+1", "NaN", "Inf", "-Inf") \
        else float(word)


def refusal_seed(changes):
    """The standard valid call with a refusal case's changes made, as a free call;
    None where the byte format cannot express one of them."""
    n, r = 6, 3
    G = [BASE_G[i + j * n] for j in range(r) for i in range(n)]
    table = [row[:] for row in BASE_TABLE]
    scalars = {4: 1e-3, 5: 1.0, 6: 1000.0}
    for w in changes:
        if w[0] == "append":
            table.append([number(x, n) for x in w[1:5]])
        elif w[0] == "gset":
            G[int(w[1]) - 1 + ((r if w[2] == "end" else int(w[2])) - 1) * n] = number(w[3], n)
        elif w[0] == "gcopy":
            for k in range(r):
                G[int(w[2]) - 1 + k * n] = G[int(w[1]) - 1 + k * n]
        elif w[0] == "value":
            scalars[int(w[1])] = number(w[2], n)
    c = len(table)
    inputs = [Array([c, 4], [table[i][j] for j in range(4) for i in range(c)]),
              Array([n, 1]), Array([n, r], G)] + [Array([1, 1], [scalars[k]]) for k in (4, 5, 6)] \
             + [Array([0, 0])]
    nlhs = 2
    for w in changes:
        if w[0] == "display":
            return None  # the options seeds above cover input 7's refusals
        k = int(w[1]) if w[0] not in ("append", "gset", "gcopy", "value") else 0
        a = inputs[k - 1] if 1 <= k <= len(inputs) else None
        if w[0] == "nrhs":
            inputs = (inputs + [Array([0, 0]) for _ in range(k)])[:k]
        elif w[0] == "nlhs":
            nlhs = k
        elif w[0] == "class":
            if w[2] == "complex":
                a.complex = True
            elif w[2] == "sparse":
                a.sparse = True
            elif w[2] in CLASS_BYTES:
                a.cls = CLASS_BYTES[w[2]][0]
            else:
                return None  # no cells in the byte format
        elif w[0] == "empty":
            inputs[k - 1] = Array([int(w[2]), int(w[3])])
        elif w[0] in ("columns", "rows"):
            rows, cols = a.dims
            new_rows = rows + int(w[2]) if w[0] == "rows" else rows
            new_cols = int(w[2]) if w[0] == "columns" else cols
            if new_cols > 64:
                return None
            values = [a.values[i + j * rows] if i < rows and j < cols else 0.0
                      for j in range(new_cols) for i in range(new_rows)]
            inputs[k - 1] = Array([new_rows, new_cols], values)
        elif w[0] == "pages":
            inputs[k - 1] = Array(a.dims + [2], a.values * 2)
        elif w[0] == "huge":
            if int(w[2]) not in HUGE_DIMS:
                return None
            inputs[k - 1] = Array([int(w[2]), int(w[3])])
    return free_call(len(inputs), nlhs, [a.encode() for a in inputs])


def refusal_seeds():
    here = os.path.dirname(os.path.abspath(__file__))
    seeds = {}
    with open(os.path.join(here, "..", "support", "refusals.txt")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            _, name, changes, _ = [field.strip() for field in line.split("|")]
            seed = refusal_seed([c.split() for c in changes.split(";") if c.strip()])
            if seed is not None:
                slug = "".join(ch if ch.isalnum() else "-" for ch in name.lower()).strip("-")
                seeds["refused-" + "-".join(filter(None, slug.split("-")))] = seed
    return seeds


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    os.makedirs(target, exist_ok=True)
    seeds = dict(SEEDS, **refusal_seeds())
    for name, data in seeds.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds written to {target}")


if __name__ == "__main__":
    main()
