#!/usr/bin/env python3
"""Independent oracle for the projection core: writes the golden problems.

Regenerate the golden files (from the project root):

    python3 tests/golden/itml_oracle.py tests/golden

Check that the committed files are what this program computes (exit status 1
and the names of the files that differ otherwise):

    python3 tests/golden/itml_oracle.py --check tests/golden

The algorithms are written out literally with plain Python floats, which are
IEEE-754 doubles with every operation rounded on its own (there is no fused
multiply-add in Python) and a correctly rounded math.sqrt; sums start at 0.0
and run in ascending order. Nothing here shares code with the C++ core, so a
change of the order of operations there shows up as different bits.

Golden file format, one item per line:
    # comment
    <name> <rows> <cols>      followed by <cols> lines, each one column of
                              <rows> values as 16-hex-digit bit patterns
    text <message>            a console message (its final newline dropped)
    refresh                   a display refresh requested through the sink
The inputs come first (table, X, G, thresh, gamma, maxIters, as passed to the
module), then the outputs (GB, bhat, B), then the console text in order.
"""

import math
import os
import struct
import sys

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
PROGRESS_PERIOD_MINIMUM = 25000


# ---- Column-major products ----


def multiply_matrices(A, Bm, M, K, N):
    """out (M x N) = A (M x K) . Bm (K x N), all column-major."""
    out = [0.0] * (M * N if M > 0 and N > 0 else 0)
    for i in range(M):
        for j in range(N):
            total = 0.0
            for t in range(K):
                total = total + A[i + t * M] * Bm[t + j * K]
            out[i + j * M] = total
    return out


def multiply_transposed(A, rows_a, cols_a, X, cols_x):
    """out (cols_a x cols_x) = A^T . X, X read with rows_a entries per column."""
    out = []
    for i in range(cols_x):
        for k in range(cols_a):
            total = 0.0
            for t in range(rows_a):
                total = total + A[t + k * rows_a] * X[t + i * rows_a]
            out.append(total)  # k fastest: out[k + i * cols_a]
    return out


# ---- Rank-one Cholesky factor multiply ----


def cholesky_rank_one_multiply(coef, w, B, r):
    """B <- B . L in place, L the Cholesky factor of I + coef w w^T."""
    a = [0.0] * (r + 1)
    h = [0.0] * r
    a[0] = coef
    for i in range(r):
        t = ((w[i] * a[i]) * w[i]) + 1.0
        if not t >= 0.0:
            raise ValueError("rank-one factor undefined (t = %r); choose another problem" % t)
        h[i] = math.sqrt(t)
        a[i + 1] = a[i] / t
        prev = B[i + i * r]
        B[i + i * r] = B[i + i * r] * h[i]
        s = 0.0
        for j in range(i - 1, -1, -1):
            s = s + prev * w[j + 1]
            prev = B[i + j * r]
            B[i + j * r] = (B[i + j * r] + (w[j] * a[j + 1]) * s) * h[j]


# ---- The projection loop ----


def to_int32(x):
    """Conversion toward zero to a 32-bit signed integer (in range only)."""
    if not (INT32_MIN - 1.0 < x < INT32_MAX + 1.0):
        raise ValueError("%r does not convert to a 32-bit integer" % x)
    return int(x)  # int() truncates toward zero


def run_projections(table, c, G, n, r, thresh, gamma, max_iters, sink):
    """Returns (B, bhat); messages go to sink as ('text', s) and ('refresh',)."""
    if c < 1:
        raise ValueError("the oracle covers c >= 1 only")
    B = [0.0] * (r * r)
    for k in range(r):
        B[k + k * r] = 1.0
    bhat = [table[i + 3 * c] for i in range(c)]
    lam = [0.0] * c
    lam_old = [0.0] * c
    # No convergence value before the first sweep end; a stop then shows 0.
    conv = 0.0

    gamma1 = gamma + 1.0
    period = max(c, PROGRESS_PERIOD_MINIMUM)
    i = 0
    it = 0
    while True:
        # One projection of constraint i.
        k1 = to_int32(table[i + 0 * c] - 1.0)
        k2 = to_int32(table[i + 1 * c] - 1.0)
        v = [G[k1 + k * n] - G[k2 + k * n] for k in range(r)]
        w = multiply_transposed(B, r, r, v, 1)
        delta = float(to_int32(table[i + 2 * c]))
        p = multiply_transposed(w, r, 1, w, 1)[0]
        cand = (1.0 / p - 1.0 / bhat[i]) * ((delta * gamma) / gamma1)
        if lam[i] > cand:
            alpha = cand
        else:
            alpha = lam[i]  # also when the comparison fails on a NaN
        lam_old[i] = lam[i]
        beta = delta * alpha
        bhat[i] = (bhat[i] * gamma) / ((beta * bhat[i]) + gamma)
        lam[i] = lam[i] - alpha
        coef = beta / (1.0 - beta * p)
        cholesky_rank_one_multiply(coef, w, B, r)

        if i == c - 1:
            s_lam = multiply_matrices(lam, lam, 1, c, 1)[0]
            s_old = multiply_matrices(lam_old, lam_old, 1, c, 1)[0]
            norm = math.sqrt(s_old) + math.sqrt(s_lam)
            if norm == 0.0:
                break
            change = 0.0
            for j in range(c):
                change = change + abs(lam_old[j] - lam[j])
            conv = change / norm
            if thresh > conv:
                break
            if it >= max_iters:
                break
        it = it + 1
        i = (i + 1) % c
        if it % period == 0:
            sink.append(("text", "itml iter: %d of %d, conv = %0.12f\n" % (it, max_iters, conv)))
            sink.append(("refresh",))
    sink.append(("text", "itml converged to tol: %f, iter: %d\n" % (conv, it)))
    return B, bhat


# ---- Deterministic problems ----


class Generator:
    """A 64-bit linear congruential generator; doubles from its top 53 bits."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next_u64(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return self.state

    def uniform(self, lo, hi):
        u = (self.next_u64() >> 11) * (1.0 / 9007199254740992.0)
        return lo + (hi - lo) * u

    def point(self, n):
        return 1 + (self.next_u64() >> 33) % n


def make_problem(seed, n, r, c, similar_bound, dissimilar_bound):
    """Random factor G (n x r) and c constraints on distinct pairs of points."""
    gen = Generator(seed)
    G = [gen.uniform(-1.0, 1.0) for _ in range(n * r)]
    rows = []
    for _ in range(c):
        k1 = gen.point(n)
        k2 = gen.point(n)
        while k2 == k1:
            k2 = gen.point(n)
        similar = gen.next_u64() >> 63 == 0
        if similar:
            rows.append((k1, k2, 1.0, similar_bound * gen.uniform(0.5, 1.5)))
        else:
            rows.append((k1, k2, -1.0, dissimilar_bound * gen.uniform(0.5, 1.5)))
    table = [float(row[col]) for col in range(4) for row in rows]
    return G, table


# name, what it shows, seed, n, r, c, similar bound, dissimilar bound,
# thresh, gamma, maxIters (as the module receives it), how the run must stop
PROBLEMS = [
    ("converging", "an ordinary run that stops on the threshold", 11, 40, 20, 40,
     4.0, 20.0, 1e-3, 1.0, 100000.0, "threshold"),
    ("single_constraint", "c = 1: the sweep-end test after every projection, to the limit",
     23, 8, 5, 1, 0.5, 0.0, 0.0, 0.5, 9.0, "limit"),
    ("iteration_limit", "conflicting pairs, thresh 0: runs to the limit, two progress lines",
     37, 6, 3, 4, 0.2, 5.0, 0.0, 1e4, 50000.75, "limit"),
    ("large_rank", "r = 79, beyond the small-factor forms, with every kind of leftover row",
     41, 37, 79, 30, 5.0, 120.0, 1e-3, 1.0, 1000.0, "threshold"),
    ("satisfied", "every constraint met from the start: stops after one sweep, conv shown 0",
     53, 10, 4, 5, 100.0, 1e-3, 1e-3, 1.0, 1000.0, "satisfied"),
    ("truncated_inputs", "fractional indices, directions 3 and -3, maxIters below c: one sweep",
     67, 12, 7, 8, 0.0, 0.0, 1e-4, 0.1, 6.9, "limit"),
]


def customise(name, table, G, n, r, c):
    """Problem-specific tables the generator does not make on its own."""
    if name == "iteration_limit":
        # The same two pairs, each asked to be both close and far apart.
        pairs = [(1, 2, 1.0, 0.2), (1, 2, -1.0, 5.0), (3, 5, 1.0, 0.1), (3, 5, -1.0, 4.0)]
        return [float(row[col]) for col in range(4) for row in pairs]
    if name == "truncated_inputs":
        # Points are read as trunc(value - 1.0): 0.5 is row 0 and 12.75 row 11.
        # Directions are truncated too; a weight of 3 scales the step, so the
        # order of the operations that form it shows in the bits. Each bound is
        # a fraction of the pair's starting distance, for one mild sweep.
        rows = [(0.5, 7.25, 3.0, 0.9), (12.75, 3.999, -3.0, 1.1), (2.5, 9.0, 2.7, 0.8),
                (5.1, 1.0, -3.9, 1.2), (11.0, 6.6, 0.6, 0.5), (8.0, 4.0, 1.0, 0.5),
                (10.2, 2.0, -1.2, 2.0), (6.0, 12.0, 3.3, 0.95)]
        table = [float(row[col]) for col in range(3) for row in rows]
        for first, second, _, fraction in rows:
            k1 = to_int32(first - 1.0)
            k2 = to_int32(second - 1.0)
            distance = 0.0
            for k in range(r):
                distance = distance + (G[k1 + k * n] - G[k2 + k * n]) ** 2
            table.append(fraction * distance)
        return table
    if name == "satisfied":
        # Similar pairs far inside a loose bound, dissimilar ones far outside a tight one.
        for i in range(c):
            table[i + 3 * c] = 100.0 if table[i + 2 * c] > 0 else 1e-3
    return table


def solve(problem):
    name, _, seed, n, r, c, sim, dis, thresh, gamma, max_iters, stop = problem
    G, table = make_problem(seed, n, r, c, sim, dis)
    table = customise(name, table, G, n, r, c)
    for i in range(c):
        shifted = (table[i] - 1.0, table[i + c] - 1.0)
        k1, k2 = (to_int32(x) if -1.0 < x < n else -1 for x in shifted)
        if k1 < 0 or k2 < 0 or k1 == k2 or all(G[k1 + k * n] == G[k2 + k * n] for k in range(r)):
            raise ValueError("%s: constraint %d is not a pair of distinct points" % (name, i))
        if not table[i + 3 * c] > 0.0:
            raise ValueError("%s: constraint %d has no positive bound" % (name, i))
    sink = []
    B, bhat = run_projections(table, c, G, n, r, thresh, gamma, to_int32(max_iters), sink)
    GB = multiply_matrices(G, B, n, r, r)
    for value in GB + bhat + B:
        if not math.isfinite(value):
            raise ValueError("%s: a result is not finite; choose another problem" % name)
    check_stop(problem, sink)
    inputs = [("table", c, 4, table), ("X", n, 1, [0.0] * n), ("G", n, r, G),
              ("thresh", 1, 1, [thresh]), ("gamma", 1, 1, [gamma]),
              ("maxIters", 1, 1, [max_iters])]
    outputs = [("GB", n, r, GB), ("bhat", c, 1, bhat), ("B", r, r, B)]
    return inputs + outputs, sink


def check_stop(problem, sink):
    """The problem shows what it is meant to: the run stopped the intended way."""
    name, _, _, _, _, c, _, _, thresh, _, max_iters, stop = problem
    last = sink[-1][1]
    conv_text, iter_text = last[len("itml converged to tol: "):].rstrip("\n").split(", iter: ")
    it = int(iter_text)
    progress = sum(1 for event in sink if event[0] == "text") - 1
    limit = to_int32(max_iters)
    ok = {
        "threshold": it < limit,
        "limit": it >= limit and (it + 1) % c == 0 and it - c < limit,
        "satisfied": it == c - 1 and conv_text == "0.000000",
    }[stop]
    if stop == "limit" and name == "iteration_limit":
        ok = ok and progress >= 1
    if not ok:
        raise ValueError("%s: the run did not stop by %s (%s)" % (name, stop, last.strip()))


def hex_bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def golden_text(problem):
    arrays, sink = solve(problem)
    lines = ["# %s: %s" % (problem[0], problem[1]),
             "# written by tests/golden/itml_oracle.py; do not edit"]
    for name, rows, cols, values in arrays:
        lines.append("%s %d %d" % (name, rows, cols))
        for j in range(cols):
            lines.append(" ".join(hex_bits(values[i + j * rows]) for i in range(rows)))
    for event in sink:
        if event[0] == "text":
            message = event[1]
            if not message.endswith("\n") or "\n" in message[:-1]:
                raise ValueError("a message is not one line")
            lines.append("text " + message[:-1])
        else:
            lines.append("refresh")
    return "\n".join(lines) + "\n"


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    folder = args[0]
    stale = []
    for problem in PROBLEMS:
        path = os.path.join(folder, problem[0] + ".golden")
        text = golden_text(problem)
        if check:
            try:
                with open(path, "r", encoding="ascii", newline="") as f:
                    committed = f.read()
            except OSError:
                committed = None
            if committed != text:
                stale.append(path)
        else:
            with open(path, "w", encoding="ascii", newline="\n") as f:
                f.write(text)
    if stale:
        print("not what the oracle computes: " + ", ".join(stale))
        print("regenerate: python3 tests/golden/itml_oracle.py tests/golden")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
