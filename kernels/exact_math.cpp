// The table-driven methods of the numerical-analysis texts, every constant
// computed with mpmath (tools/exact_math_tables.py):
//   exp: x = n·(ln 2)/64 + r with |r| ≤ 0.0055, e^x = 2^(n/64)·e^r, e^r − 1 by
//        its Taylor polynomial of degree 6, 2^(j/64) from a table in two parts;
//   log: x = 2^k·m, m·g_j − 1 = r exactly for a 9-bit g_j ≈ 1/m, |r| ≤ 2^-8,
//        log x = k·ln 2 − log g_j + log1p(r), log1p by its Taylor polynomial
//        of degree 9, the sum carried in double-double;
//   pow: e^(y·log x), y·log x in double-double, so that its error stays far
//        below an ulp of the result even where y·log x is near ±745.
// Plain double operations only: a NaN appears only where an argument is one,
// and only pow's two-NaN case depends on operand order (exact::add).
//
// Error budget, in ulps of the result (a relative error ε costs at most ε·2^53):
//   exp: the final sum's rounding 0.5; four roundings of size 2^-53·|r| (r, the
//        polynomial's sum, 2^(j/64)·(e^r − 1), the tail) 4 × 0.0055; the rest
//        (truncation 2.7e-20, the table's low parts) below 0.001: < 0.523.
//   log: the double-double sum is within 2^-68 relative (the cubic term's
//        roundings dominate), so < 0.5 + 2^-15.
//   pow: exp's 0.523; log's 2^-68 times |y·log x| ≤ 745, 0.022; the product's
//        low part and the reduction's extra rounding, 0.006: < 0.56.
#include "kernels/exact_math.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "kernels/exact_ops.h"

namespace kelvara::math {
namespace {

#include "kernels/exact_math_tables.h"

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDefaultNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kSignBit = std::uint64_t(1) << 63;
constexpr std::uint64_t kFractionMask = (std::uint64_t(1) << 52) - 1;
constexpr std::uint64_t kExponentOne = std::uint64_t(1023) << 52;

// Adding and subtracting 1.5·2^52 rounds a double below 2^51 to an integer.
constexpr double kRoundingShifter = 0x1.8p52;
// Above this exp certainly overflows (ln of the largest double is 709.7827…);
// just below it the scaling itself overflows to +Inf, as it should.
constexpr double kExpOverflowBound = 709.79;
// Below this exp certainly rounds to +0 (e^x < 2^-1075 below −745.1332…).
constexpr double kExpUnderflowBound = -745.14;
// |y| above this makes |y·log x| > 2^11 for every x ≠ 1: overflow or underflow.
constexpr double kPowHugeExponent = 0x1p64;
// Veltkamp's constant 2^27 + 1: splits a double into two 26-bit halves.
constexpr double kSplitter = 134217729.0;

std::uint64_t bitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double fromBits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

bool isNaN(double x) {
    return (bitsOf(x) & ~kSignBit) > (std::uint64_t(0x7ff) << 52);
}
bool isInfinite(double x) {
    return (bitsOf(x) & ~kSignBit) == (std::uint64_t(0x7ff) << 52);
}
bool hasSignBit(double x) {
    return (bitsOf(x) & kSignBit) != 0;
}

// 2^e for e in [−1022, 1023].
double twoToThe(int e) {
    return fromBits(std::uint64_t(e + 1023) << 52);
}

// y finite.
bool isInteger(double y) {
    const std::uint64_t b = bitsOf(y) & ~kSignBit;
    const int biased = int(b >> 52);
    if (biased < 1023) return b == 0;
    if (biased >= 1075) return true;
    return (b & ((std::uint64_t(1) << (1075 - biased)) - 1)) == 0;
}

// y finite.
bool isOddInteger(double y) {
    const std::uint64_t b = bitsOf(y) & ~kSignBit;
    const int biased = int(b >> 52);
    if (biased < 1023 || biased > 1075 || !isInteger(y)) return false;
    const std::uint64_t significand = (b & kFractionMask) | (std::uint64_t(1) << 52);
    return ((significand >> (1075 - biased)) & 1) != 0;
}

// hi + lo, |lo| at most half an ulp of hi.
struct DoubleDouble {
    double hi;
    double lo;
};

// a + b exactly (Knuth), for any a and b.
DoubleDouble twoSum(double a, double b) {
    const double s = a + b;
    const double bPart = s - a;
    return {s, (a - (s - bPart)) + (b - bPart)};
}

// a + b exactly (Dekker), where a's exponent is at least b's.
DoubleDouble fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

DoubleDouble split(double a) {
    const double c = kSplitter * a;
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a·b exactly (Dekker), for |a|, |b| below 2^995 and a product far from underflow.
DoubleDouble twoProduct(double a, double b) {
    const double p = a * b;
    const DoubleDouble as = split(a);
    const DoubleDouble bs = split(b);
    return {p, (((as.hi * bs.hi - p) + as.hi * bs.lo) + as.lo * bs.hi) + as.lo * bs.lo};
}

// 2^m·(hi + tail) rounded once, hi from the exp table, |tail| < 0.012·hi.
double scaleByPowerOfTwo(double hi, double tail, int m) {
    if (m > -1022) {
        const double y = hi + tail;
        if (m < 1024) return y * twoToThe(m);
        return (y * twoToThe(1023)) * 2.0;
    }
    // A subnormal result: the sum is rounded where its ulp is the subnormals'
    // (in [1, 2), scaled by 2^1022), so that it is rounded only once.
    const double s = twoToThe(m + 1022);
    const double hiScaled = hi * s;
    const double tailScaled = tail * s;
    const double y = hiScaled + tailScaled;
    if (y >= 1.0) return y * 0x1p-1022;
    const DoubleDouble sum = fastTwoSum(1.0, hiScaled);
    const double z = sum.hi + (sum.lo + tailScaled);
    return (z - 1.0) * 0x1p-1022;
}

// e^(hi + lo) for hi in [kExpUnderflowBound, kExpOverflowBound], |lo| ≤ 2^-50·|hi|.
double expOfSum(double hi, double lo) {
    const double n = (hi * kExpInverseStep + kRoundingShifter) - kRoundingShifter;
    const std::int32_t index = static_cast<std::int32_t>(n);
    const std::int32_t j = index & 63;
    const int m = (index - j) / 64;
    // n·kExpStepHi is exact and close to hi, so the first difference is exact.
    const double r = (hi - n * kExpStepHi) + (lo - n * kExpStepLo);
    const double* c = kExpCoefficients;
    const double q = c[0] + r * (c[1] + r * (c[2] + r * (c[3] + r * c[4])));
    const double expm1r = r + (r * r) * q;
    const double tableHi = kExpTable[j][0];
    return scaleByPowerOfTwo(tableHi, kExpTable[j][1] + tableHi * expm1r, m);
}

// log x for finite x > 0, with a relative error below 2^-68.
DoubleDouble logOfPositive(double x) {
    std::uint64_t b = bitsOf(x);
    int k = 0;
    if (b < (std::uint64_t(1) << 52)) {  // subnormal: made normal, exactly
        b = bitsOf(x * 0x1p54);
        k = -54;
    }
    k += int(b >> 52) - 1023;
    const int j = int(b >> 44) & 0xff;
    const double m = fromBits((b & kFractionMask) | kExponentOne);
    // m cut to 44 bits times a 9-bit reciprocal is exact, and so is r.
    const double mHi = fromBits(bitsOf(m) & ~std::uint64_t(0x1ff));
    const double reciprocal = kLogTable[j][0];
    const double r = (mHi * reciprocal - 1.0) + (m - mHi) * reciprocal;
    const double kTotal = double(k + (j >= kLogFirstHighInterval ? 1 : 0));
    const double tableAndExponent = kTotal * kLn2Hi + kLogTable[j][1];  // exact

    const DoubleDouble square = twoProduct(r, r);
    const double* c = kLog1pCoefficients;
    const double series =
        c[0] + r * (c[1] + r * (c[2] + r * (c[3] + r * (c[4] + r * (c[5] + r * c[6])))));
    const double cubicPart = (square.hi * r) * series;

    const DoubleDouble first = twoSum(tableAndExponent, r);
    const DoubleDouble second = twoSum(first.hi, -0.5 * square.hi);
    const double small = kLogTable[j][2] + kTotal * kLn2Lo;
    const double lo = (((small + cubicPart) + -0.5 * square.lo) + first.lo) + second.lo;
    return fastTwoSum(second.hi, lo);
}

// pow for x finite, positive and ≠ 1, y finite and ≠ 0.
double powOfPositive(double x, double y) {
    if (!(y <= kPowHugeExponent && y >= -kPowHugeExponent))
        return (x > 1.0) == (y > 0.0) ? kInf : 0.0;
    const DoubleDouble logX = logOfPositive(x);
    const DoubleDouble product = twoProduct(y, logX.hi);
    const DoubleDouble z = fastTwoSum(product.hi, product.lo + y * logX.lo);
    if (z.hi > kExpOverflowBound) return kInf;
    if (z.hi < kExpUnderflowBound) return 0.0;
    return expOfSum(z.hi, z.lo);
}

// pow(±Inf, y) and pow(±0, y) (C99 Annex F), y not NaN and ≠ 0.
double powOfZeroOrInfinity(double x, double y) {
    const bool odd = isOddInteger(y);
    const bool large = isInfinite(x);
    const bool negative = hasSignBit(x) && odd;
    const double magnitude = (large == (y > 0.0)) ? kInf : 0.0;
    return negative ? -magnitude : magnitude;
}

}  // namespace

double exp(double x) {
    if (isNaN(x)) return x + x;
    if (x > kExpOverflowBound) return kInf;
    if (x < kExpUnderflowBound) return 0.0;
    return expOfSum(x, 0.0);
}

double log(double x) {
    if (isNaN(x)) return x + x;
    if (x == 0.0) return -kInf;
    if (x < 0.0) return kDefaultNaN;
    if (isInfinite(x)) return x;
    return logOfPositive(x).hi;
}

double pow(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;  // even for a NaN
    if (isNaN(x) || isNaN(y)) return exact::add(x, y);
    if (y == 1.0) return x;
    if (y == 2.0) return x * x;
    if (isInfinite(y)) {
        const double magnitude = hasSignBit(x) ? -x : x;
        if (magnitude == 1.0) return 1.0;
        return (magnitude > 1.0) == (y > 0.0) ? kInf : 0.0;
    }
    if (x == 0.0 || isInfinite(x)) return powOfZeroOrInfinity(x, y);
    if (x > 0.0) return powOfPositive(x, y);
    if (!isInteger(y)) return kDefaultNaN;
    if (x == -1.0) return isOddInteger(y) ? -1.0 : 1.0;
    const double magnitude = powOfPositive(-x, y);
    return isOddInteger(y) ? -magnitude : magnitude;
}

void expArray(const double* x, double* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = exp(x[i]);
}

void powArray(const double* x, double y, double* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = pow(x[i], y);
}

}  // namespace kelvara::math
