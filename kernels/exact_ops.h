// Sums and products with their operand order fixed. Numerically a + b = b + a,
// so a compiler may swap the operands; but when both are NaN, x86 returns the
// first operand's NaN, so a swap changes the sign or payload of the result. The
// scalar and the vectorised kernels go through these, so that they agree bit for
// bit on NaNs too, whatever the register allocator does.
//
// Internal linkage on purpose: the variant files are compiled for different
// instruction sets, and no copy may be shared between them. A file whose
// functions are marked for AVX defines KELVARA_VEX_ENCODING before it includes
// this, so that its scalar operations are VEX-encoded too (mixing the legacy
// encoding into AVX code costs a state transition on some processors).
#pragma once

#include <cstdint>

#include "kernels/platform.h"

namespace kelvara::exact {
namespace {

// a + b; a's NaN wins when both are NaN.
KELVARA_ALWAYS_INLINE double add(double a, double b) {
#if defined(KELVARA_X86_GNU) && (defined(__AVX__) || defined(KELVARA_VEX_ENCODING))
    double r;
    __asm__("vaddsd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
#elif defined(KELVARA_X86_GNU)
    __asm__("addsd %1, %0" : "+x"(a) : "xm"(b));
    return a;
#else
    return a + b;
#endif
}

// a · b; a's NaN wins when both are NaN.
KELVARA_ALWAYS_INLINE double mul(double a, double b) {
#if defined(KELVARA_X86_GNU) && (defined(__AVX__) || defined(KELVARA_VEX_ENCODING))
    double r;
    __asm__("vmulsd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
#elif defined(KELVARA_X86_GNU)
    __asm__("mulsd %1, %0" : "+x"(a) : "xm"(b));
    return a;
#else
    return a * b;
#endif
}

// Σ x_t·y_t for t = 0 … count − 1: one sum from 0.0, in ascending t, each
// product and sum rounded on its own (p = w·w and the duals' norms).
KELVARA_ALWAYS_INLINE double dot(const double* x, const double* y, std::int64_t count) {
    double sum = 0.0;
    for (std::int64_t t = 0; t < count; ++t) sum = add(sum, mul(x[t], y[t]));
    return sum;
}

}  // namespace
}  // namespace kelvara::exact
