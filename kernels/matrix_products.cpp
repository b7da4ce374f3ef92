#include "kernels/matrix_products.h"

#include "kernels/kernel_dispatch.h"

namespace kelvara {

void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N) {
    detail::activeKernelTable().multiplyMatrices(A, Bm, out, M, K, N);
}

void sumRows(RowSum kind, const double* A, std::int64_t lda, std::int64_t rows, std::int64_t cols,
             const double* c, const double* x, double* out) {
    detail::activeKernelTable().sumRows(kind, A, lda, rows, cols, c, x, out);
}

}  // namespace kelvara
