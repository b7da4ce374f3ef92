// Dense products over column-major arrays of doubles: element (i, j) of an
// m×n matrix lies at offset i + j·m. Each output element is one accumulator
// starting at 0.0, adding one product per step in ascending inner index, every
// operation rounded on its own, so results repeat bit for bit.
#pragma once

#include <cstdint>

namespace kelvara {

struct MatrixDims {
    std::int32_t rows;
    std::int32_t columns;
};

// out (M×N) = A (M×K) · Bm (K×N). out must not overlap A or Bm.
void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N);

// out (colsA×colsX) = Aᵀ · X, X read with dimsA.rows entries per column; the row
// count in dimsX is not consulted. A and X may be the same array.
void multiplyTransposed(const double* A, MatrixDims dimsA, const double* X, MatrixDims dimsX,
                        double* out);

// w = Bᵀ·v for an r×r B whose entries above the diagonal are zero (the solver's
// factor). Gives exactly the bits of multiplyTransposed(B, (r, r), v, (r, 1), w);
// faster, since with a finite v the zero terms cannot change a sum.
void multiplyLowerTransposed(const double* B, const double* v, double* w, std::int32_t r);

}  // namespace kelvara
