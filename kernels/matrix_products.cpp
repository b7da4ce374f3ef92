#include "kernels/matrix_products.h"

namespace kelvara {

void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N) {
    const std::int64_t m = M;
    const std::int64_t k = K;
    for (std::int64_t i = 0; i < m; ++i) {
        for (std::int64_t j = 0; j < N; ++j) {
            double sum = 0.0;
            for (std::int64_t t = 0; t < k; ++t) sum = sum + A[i + t * m] * Bm[t + j * k];
            out[i + j * m] = sum;
        }
    }
}

void multiplyTransposed(const double* A, MatrixDims dimsA, const double* X,
                        MatrixDims dimsX, double* out) {
    const std::int64_t rowsA = dimsA.rows;
    const std::int64_t colsA = dimsA.columns;
    for (std::int64_t i = 0; i < dimsX.columns; ++i) {
        for (std::int64_t k = 0; k < colsA; ++k) {
            double sum = 0.0;
            for (std::int64_t t = 0; t < rowsA; ++t)
                sum = sum + A[t + k * rowsA] * X[t + i * rowsA];
            out[k + i * colsA] = sum;
        }
    }
}

}  // namespace kelvara
