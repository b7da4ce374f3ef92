// The plain column-major forms of the kernels' arithmetic, written as the
// algorithm states it: the oracle that every form the product runs (the working
// copy's update and products, on every path) is compared with bit for bit. No
// code of the product calls them.
#pragma once

#include <cstdint>

namespace kelvara::oracle {

struct MatrixDims {
    std::int32_t rows;
    std::int32_t columns;
};

// out (colsA×colsX) = Aᵀ · X, X read with dimsA.rows entries per column; the row
// count in dimsX is not consulted. A and X may be the same array.
void multiplyTransposed(const double* A, MatrixDims dimsA, const double* X, MatrixDims dimsX,
                        double* out);

// B ← B·L in place (B r×r, column-major), where L is the lower-triangular
// Cholesky factor of I + coef·w·wᵀ, from its closed form. Only entries on or
// below the diagonal are read or written. a holds r+1 doubles, h holds r; their
// contents on entry do not matter.
void choleskyRankOneMultiply(double coef, const double* w, double* B, std::int32_t r, double* a,
                             double* h);

// The same with its own scratch.
void choleskyRankOneMultiply(double coef, const double* w, double* B, std::int32_t r);

}  // namespace kelvara::oracle
