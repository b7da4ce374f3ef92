/*
 * Forwards the public product to the entry in the kernel table active at the time of the call.
 */
#include "kernels/matrix_products.h"

#include "kernels/kernel_dispatch.h"

namespace kelvara {

void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N) {
    detail::activeKernelTable().multiplyMatrices(A, Bm, out, M, K, N);
}

}  // namespace kelvara
