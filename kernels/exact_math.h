// exp, log and pow computed by the core itself, with a fixed sequence of IEEE
// double operations (no library call, no fused multiply-add, no wider type):
// the C libraries of Linux and Windows differ in the last bit, and the model
// must not. The error is below one ulp of the exact value: on the 300,000
// arguments of tests/math (against mpmath) at most 0.511 ulp for exp, 0.500
// for log and 0.508 for pow; the error budget in exact_math.cpp bounds them by
// 0.523, 0.5001 and 0.56.
//
// Special values are those of C's functions: exp(±Inf) = +Inf, +0; log(±0) =
// −Inf; log(x < 0) and pow(x < 0, non-integer y) are NaN; pow's cases of C99's
// Annex F (pow(x, ±0) = 1, pow(1, y) = 1, signed zeros and infinities).
// A NaN argument comes back quieted with its payload; a NaN made from numbers
// is the default quiet NaN 0x7ff8000000000000 on every platform.
#pragma once

#include <cstdint>

// Called as math::exp and so on, never unqualified next to <cmath>'s.
namespace kelvara::math {

double exp(double x);
double log(double x);
// x^y. y = 1 and y = 2 are x and x·x (correctly rounded); every other y goes
// through exp(y·log x) with log and the product carried in double-double.
double pow(double x, double y);

// out[i] = exp(x[i]), the same bits; out may be x.
void expArray(const double* x, double* out, std::int64_t count);
// out[i] = pow(x[i], y), the same bits (a polynomial kernel's degree); out may be x.
void powArray(const double* x, double y, double* out, std::int64_t count);

}  // namespace kelvara::math
