// Dense products over column-major arrays of doubles: element (i, j) of an
// m×n matrix lies at offset i + j·m. Each output element is one accumulator
// starting at 0.0, adding one product per step in ascending inner index, every
// operation rounded on its own, so results repeat bit for bit.
#pragma once

#include <cstdint>

namespace kelvara {

// out (M×N) = A (M×K) · Bm (K×N). out must not overlap A or Bm.
void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N);

// One sum per row of the rows×cols block A (column t at A + t·lda):
//   products:            out[i] = Σ_t (A(i, t) − c_t)·x_t
//   squaredDifferences:  out[i] = Σ_t ((A(i, t) − c_t) − x_t)²
// in ascending t from 0.0, with c null meaning A(i, t) itself (subtracting
// nothing). A kernel's column over the points, or a factor's update, row by row.
enum class RowSum { products, squaredDifferences };
void sumRows(RowSum kind, const double* A, std::int64_t lda, std::int64_t rows, std::int64_t cols,
             const double* c, const double* x, double* out);

}  // namespace kelvara
