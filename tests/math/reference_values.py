#!/usr/bin/env python3
"""The arguments of the accuracy test and mpmath's values of exp, log and pow
there, one line each:

    FUNCTION X Y NEAREST ULP_EXPONENT OFFSET

X, Y and NEAREST are the bits of the doubles in hexadecimal (Y is 0 but for
pow); NEAREST is the exact value rounded to the nearest double (+Inf on
overflow); the exact value lies at NEAREST − OFFSET·2^ULP_EXPONENT, where
2^ULP_EXPONENT is the ulp of its binade (2^-1074 below the normal range). The
arguments come from a fixed seed: dense in every binade of each domain, and
crowded around the points where the methods change course (0, 1, the overflow
and underflow thresholds, the ends of the reductions' intervals, integers and
halves, subnormals).

    reference_values.py OUT
"""
import math
import random
import struct
import sys

try:
    import mpmath
    from mpmath import mpf
except ImportError:
    sys.exit("reference_values.py: mpmath is missing (tools/install-deps.sh installs python3-mpmath)")

mpmath.mp.prec = 256
SEED = 20270103
DBL_MAX = sys.float_info.max


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def to_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def in_binade(rng, e):
    """A random positive double in [2^e, 2^(e+1)), or a subnormal one of that
    bit length below 2^-1022."""
    if e >= -1022:
        return from_bits(((e + 1023) << 52) | rng.getrandbits(52))
    length = e + 1075  # bits of the subnormal's integer significand
    return from_bits((1 << (length - 1)) | rng.getrandbits(length - 1))


def neighbours(x, count):
    """x and the `count` doubles on either side of it."""
    out = [x]
    up = down = x
    for _ in range(count):
        up, down = math.nextafter(up, math.inf), math.nextafter(down, -math.inf)
        out += [up, down]
    return out


def signed(rng, x):
    return -x if rng.getrandbits(1) else x


def exp_arguments(rng):
    args = [-745.2 + 1455.0 * rng.random() for _ in range(50000)]
    args += [-745.2 + 37.0 * rng.random() for _ in range(10000)]  # subnormal results
    for e in range(-1074, 10):
        args += [signed(rng, in_binade(rng, e)) for _ in range(16)]
    # Overflow, the last normal result, underflow to 0, the bounds of the code.
    for edge in (709.782712893384, -708.3964185322641, -745.1332191019411, 709.79, -745.14):
        args += neighbours(edge, 300)
    args += [float(k) for k in range(-745, 710)] + [k + 0.5 for k in range(-746, 710)]
    # Halfway between two multiples of ln 2 / 64, where the reduction's n changes.
    step = math.log(2) / 64
    for _ in range(3000):
        args += neighbours((rng.randrange(-68800, 65536) + 0.5) * step, 3)
    return [(x, 0.0) for x in args]


def log_arguments(rng):
    args = []
    for e in range(-1074, 1024):
        args += [in_binade(rng, e) for _ in range(40)]
    args += neighbours(1.0, 300)
    for e in range(1, 61):
        args += [1.0 + signed(rng, rng.random() * 2.0**-e) for _ in range(50)]
    # The ends of the 256 intervals of the mantissa, at random exponents.
    for j in range(257):
        edge = 1.0 + j / 256
        args += neighbours(edge, 2) + neighbours(math.ldexp(edge, rng.randrange(-1074, 1024)), 2)
    args += neighbours(math.sqrt(2.0), 50) + neighbours(math.sqrt(0.5), 50)
    args += [float(k) for k in range(1, 5001)] + [k + 0.5 for k in range(5000)]
    args += [math.ldexp(1.0, e) for e in range(-1074, 1024)] + [DBL_MAX, sys.float_info.min]
    return [(x, 0.0) for x in args if x > 0.0 and x != math.inf]


def pow_arguments(rng):
    pairs = []
    # Any x, y·log x spread over the whole range of the result.
    for _ in range(50000):
        x = in_binade(rng, rng.randrange(-1074, 1024))
        if x != 1.0:
            pairs.append((x, (-750.0 + 1465.0 * rng.random()) / math.log(x)))
    # A polynomial kernel: (x·y + offset)^degree.
    degrees = [3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 0.5, 1.5, 2.5, 3.5, 0.3, 2.7, 1 / 3, 1, 2]
    for _ in range(30000):
        degree = rng.choice(degrees)
        base = math.ldexp(rng.random() + 0.5, rng.randrange(-12, 14))
        if degree == int(degree):
            base = signed(rng, base)
        pairs.append((base, float(degree)))
    # x next to 1 and a huge y.
    for _ in range(3000):
        x = rng.choice(neighbours(1.0, 40))
        if x != 1.0:
            pairs.append((x, signed(rng, math.ldexp(rng.random() + 0.5, rng.randrange(20, 60)))))
    # Exact powers, and exact roots of them.
    for b in range(2, 21):
        for d in range(-60, 61):
            if d != 0 and abs(d * math.log2(b)) < 1020:
                pairs += [(float(b), float(d)), (-float(b), float(d))]
    pairs += [(math.ldexp(1.0, 4 * k), 0.25) for k in range(-268, 256)]
    # Next to overflow and to the last normal and the last subnormal result.
    for target in (709.782712893384, -708.3964185322641, -745.1332191019411):
        for _ in range(700):
            x = math.ldexp(rng.random() + 1.0, rng.randrange(-60, 60))
            if x != 1.0:
                pairs += [(x, y) for y in neighbours(target / math.log(x), 1)]
    # Subnormal bases; negative bases with odd and even degrees.
    for _ in range(1000):
        pairs.append((in_binade(rng, rng.randrange(-1074, -1022)), rng.random() * 1.1))
    for _ in range(1000):
        pairs.append((-(rng.random() * 4.0), float(rng.randrange(3, 400))))
    return pairs


def nearest(exact):
    """(NEAREST, ULP_EXPONENT, OFFSET) of an exact value, rounding ties to even."""
    if exact == 0:
        return 0.0, -1074, 0.0
    sign = -1 if exact < 0 else 1
    magnitude = abs(exact)
    man, exp = magnitude.man_exp
    top = exp + int(man).bit_length() - 1  # 2^top ≤ magnitude < 2^(top + 1)
    ulp_exponent = max(top - 52, -1074)
    if top >= 1024 or magnitude >= mpf(2) ** 1024 - mpf(2) ** 970:
        return sign * math.inf, 971, 0.0
    scaled = mpmath.ldexp(magnitude, -ulp_exponent)
    n = int(mpmath.floor(scaled))
    rest = scaled - n
    if rest > 0.5 or (rest == 0.5 and n % 2 == 1):
        n += 1
    value = math.ldexp(n, ulp_exponent)
    if value == math.inf:
        return sign * math.inf, 971, 0.0
    return sign * value, ulp_exponent, sign * float(n - scaled)


def exact_value(function, x, y):
    if function == "exp":
        return mpmath.exp(mpf(x))
    if function == "log":
        return mpmath.log(mpf(x))
    if x < 0:
        odd = y == int(y) and int(y) % 2 == 1
        magnitude = mpmath.power(mpf(-x), mpf(y))
        return -magnitude if odd else magnitude
    return mpmath.power(mpf(x), mpf(y))


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    rng = random.Random(SEED)
    tables = [("exp", exp_arguments(rng)), ("log", log_arguments(rng)),
              ("pow", pow_arguments(rng))]
    with open(argv[1], "w", encoding="ascii") as out:
        for function, arguments in tables:
            for x, y in arguments:
                value, ulp_exponent, offset = nearest(exact_value(function, x, y))
                out.write(f"{function} {to_bits(x):016x} {to_bits(y):016x} {to_bits(value):016x} "
                          f"{ulp_exponent} {offset!r}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
