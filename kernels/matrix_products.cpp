#include "kernels/matrix_products.h"

#include <cstring>

#include "kernels/finite_values.h"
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

void multiplyLowerTransposed(const double* B, const double* v, double* w, std::int32_t r) {
    const detail::KernelTable& kernels = detail::activeKernelTable();
    // 0·∞ is NaN, so the zero terms only vanish from the sum when v is finite.
    if (detail::allFinite(v, r))
        kernels.multiplyLowerTransposedFinite(B, v, w, r);
    else
        kernels.multiplyTransposed(B, MatrixDims{r, r}, v, MatrixDims{r, 1}, w);
}

}  // namespace kelvara
