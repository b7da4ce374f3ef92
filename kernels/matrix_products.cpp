#include "kernels/matrix_products.h"

#include <cstring>

#include "kernels/kernel_dispatch.h"

namespace kelvara {

void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N) {
    detail::activeKernelTable().multiplyMatrices(A, Bm, out, M, K, N);
}

void multiplyTransposed(const double* A, MatrixDims dimsA, const double* X, MatrixDims dimsX,
                        double* out) {
    detail::activeKernelTable().multiplyTransposed(A, dimsA, X, dimsX, out);
}

namespace {

// Exponent all ones means infinity or NaN.
bool allFinite(const double* v, std::int64_t count) {
    constexpr std::uint64_t kExponent = 0x7ff0000000000000ull;
    std::uint64_t bad = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        std::uint64_t bits;
        std::memcpy(&bits, v + k, sizeof bits);
        bad |= static_cast<std::uint64_t>((bits & kExponent) == kExponent);
    }
    return bad == 0;
}

}  // namespace

void multiplyLowerTransposed(const double* B, const double* v, double* w, std::int32_t r) {
    const detail::KernelTable& kernels = detail::activeKernelTable();
    // 0·∞ is NaN, so the zero terms only vanish from the sum when v is finite.
    if (allFinite(v, r))
        kernels.multiplyLowerTransposedFinite(B, v, w, r);
    else
        kernels.multiplyTransposed(B, MatrixDims{r, r}, v, MatrixDims{r, 1}, w);
}

}  // namespace kelvara
