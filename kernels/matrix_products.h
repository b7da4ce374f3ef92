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

}  // namespace kelvara
