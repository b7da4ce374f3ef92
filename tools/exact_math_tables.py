#!/usr/bin/env python3
"""Writes kernels/exact_math_tables.h, the constants of kernels/exact_math.cpp,
computed with mpmath at 256 bits and rounded to the nearest double:

    tools/exact_math_tables.py OUT            write the tables to OUT
    tools/exact_math_tables.py --check FILE   fail unless FILE is what it writes

Every property the C++ code relies on (products that must be exact, the reduced
argument's range, the grid of the high parts) is checked here, so that a table
that broke one could not be written.
"""
import sys

try:
    import mpmath
    from mpmath import mpf
except ImportError:
    sys.exit("exact_math_tables.py: mpmath is missing (tools/install-deps.sh installs python3-mpmath)")

mpmath.mp.prec = 256

EXP_TABLE_BITS = 6  # 2^(j/64), j = 0 … 63
LOG_TABLE_BITS = 8  # 256 intervals of the mantissa
# The reciprocals have at most this many significant bits, so that a mantissa
# cut to 53 - RECIPROCAL_BITS bits times one is exact.
RECIPROCAL_BITS = 9
# High parts of ln 2 and of the log table lie on this grid, so that k·ln2_hi and
# its sum with a table entry are exact for every exponent k.
HIGH_GRID = mpf(2) ** -42
LN2 = mpmath.log(2)


def double(value):
    """The double nearest to value (mpmath's float() rounds to nearest; every
    value here is far from the subnormal range)."""
    return float(mpf(value))


def on_grid(value, grid):
    return double(mpmath.nint(value / grid) * grid)


def bits(x):
    """The number of significant bits of the double x."""
    m, _ = mpmath.mpf(x).man_exp
    return int(abs(m)).bit_length() if m else 0


def literal(x):
    """C++ hexadecimal literal of x, exact."""
    return "0.0" if x == 0 else float(x).hex()


def exp_constants():
    size = 2**EXP_TABLE_BITS
    step = LN2 / size
    step_hi = on_grid(step, HIGH_GRID)
    step_lo = double(step - mpf(step_hi))
    # n·step_hi exact for every |n| the reduction meets (|x| ≤ 745.14).
    largest_n = int(mpmath.nint(mpf("745.14") / step)) + 1
    assert bits(step_hi) + largest_n.bit_length() <= 53
    inverse = double(size / LN2)
    table = []
    for j in range(size):
        value = mpf(2) ** (mpf(j) / size)
        hi = double(value)
        table.append((hi, double(value - mpf(hi))))
    coefficients = [double(1 / mpmath.factorial(k)) for k in range(2, 7)]
    return {"step_hi": step_hi, "step_lo": step_lo, "inverse": inverse, "table": table,
            "coefficients": coefficients}


def log_constants():
    size = 2**LOG_TABLE_BITS
    ln2_hi = on_grid(LN2, HIGH_GRID)
    ln2_lo = double(LN2 - mpf(ln2_hi))
    # k·ln2_hi exact for every exponent k of a double (subnormals scaled by 2^54).
    assert bits(ln2_hi) + 11 <= 53
    entries = []
    first_high = None
    sqrt2 = mpmath.sqrt(2)
    largest_r = mpf(0)
    for j in range(size):
        low_end = 1 + mpf(j) / size
        high_end = 1 + mpf(j + 1) / size - mpf(2) ** -52
        centre = 1 + (mpf(j) + mpf(0.5)) / size
        # The intervals at 1 and at 2 take 1 and 1/2 exactly, so that log x
        # near 1 is log1p(x - 1) with no table part.
        if j == 0:
            reciprocal = 1.0
        elif j == size - 1:
            reciprocal = 0.5
        else:
            reciprocal = on_grid(1 / centre, mpf(2) ** -RECIPROCAL_BITS)
        assert bits(reciprocal) <= RECIPROCAL_BITS
        # Above √2, log x = (k + 1)·ln 2 + log(x / 2^(k+1)), which keeps the
        # table part small.
        high = centre > sqrt2
        if high and first_high is None:
            first_high = j
        assert high == (first_high is not None)
        value = -mpmath.log(mpf(reciprocal)) - (LN2 if high else 0)
        hi = on_grid(value, HIGH_GRID)
        lo = double(value - mpf(hi))
        for m in (low_end, high_end):
            r = m * mpf(reciprocal) - 1
            largest_r = max(largest_r, abs(r))
            # r = m·reciprocal − 1 is a multiple of 2^(-52 - RECIPROCAL_BITS);
            # it fits a double when it is below 2^(1 - RECIPROCAL_BITS).
            assert abs(r) <= mpf(2) ** (1 - RECIPROCAL_BITS)
        assert abs(value) < 0.35
        entries.append((reciprocal, hi, lo))
    assert largest_r <= mpf(2) ** -8
    # log1p(r) = r − r²/2 + r³·(c3 + r·c4 + … + r⁶·c9): 1/3, −1/4, …, 1/9.
    coefficients = [double(mpf((-1) ** (k + 1)) / k) for k in range(3, 10)]
    return {"ln2_hi": ln2_hi, "ln2_lo": ln2_lo, "entries": entries, "first_high": first_high,
            "coefficients": coefficients}


def constants(*pairs):
    """constexpr lines for (name, value) pairs: doubles, or ints as they are."""
    return [f"constexpr {'int' if isinstance(v, int) else 'double'} {n} = "
            f"{v if isinstance(v, int) else literal(v)};" for n, v in pairs]


def array(declaration, rows):
    """A C++ array of doubles: each row a value or a tuple of values."""
    cells = [", ".join(map(literal, r)) if isinstance(r, tuple) else literal(r) for r in rows]
    body = [f"    {{{c}}}," if "," in c else f"    {c}," for c in cells]
    return [f"constexpr double {declaration} = {{"] + body + ["};"]


def render():
    e = exp_constants()
    g = log_constants()
    return "\n".join(
        [
            "// Generated by tools/exact_math_tables.py from mpmath at 256 bits; do not edit.",
            "// Each value is the double nearest to the quantity named (hexadecimal, exact).",
            "// Included by kernels/exact_math.cpp inside its unnamed namespace.",
            "#pragma once",
            "",
            "// clang-format off",
            "// exp: x = n·(ln 2)/64 + r, n·stepHi exact for |n| < 2^17; inverse step 64/ln 2.",
        ]
        + constants(("kExpInverseStep", e["inverse"]), ("kExpStepHi", e["step_hi"]),
                    ("kExpStepLo", e["step_lo"]))
        + ["// 1/k! for k = 2 … 6."]
        + array("kExpCoefficients[5]", e["coefficients"])
        + ["// 2^(j/64) = hi + lo."]
        + array("kExpTable[64][2]", e["table"])
        + [
            "",
            "// log: x = 2^k·m, m in [1, 2), j = the top 8 bits of m's fraction;",
            "// log x = (k + [j >= kLogFirstHighInterval])·ln 2 + table_j + log1p(m·reciprocal_j − 1).",
        ]
        + constants(("kLn2Hi", g["ln2_hi"]), ("kLn2Lo", g["ln2_lo"]),
                    ("kLogFirstHighInterval", g["first_high"]))
        + ["// 1/3, −1/4, …, 1/9."]
        + array("kLog1pCoefficients[7]", g["coefficients"])
        + ["// {reciprocal, hi, lo}."]
        + array("kLogTable[256][3]", g["entries"])
        + ["// clang-format on", ""]
    )


def main(argv):
    text = render()
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="utf-8") as f:
            if f.read() != text:
                print(f"{argv[2]} differs from what tools/exact_math_tables.py writes")
                return 1
        print(f"{argv[2]} is current")
        return 0
    if len(argv) == 2:
        with open(argv[1], "w", encoding="utf-8") as f:
            f.write(text)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
