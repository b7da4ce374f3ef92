// B ← B·L in place, where L is the lower-triangular Cholesky factor of
// I + coef·w·wᵀ, from its closed form, in time proportional to r². Only entries
// on or below the diagonal of B (r×r, column-major) are read or written.
#pragma once

#include <cstdint>

#include "kernels/working_storage.h"

namespace kelvara {

// Obtains its two scratch arrays (r+1 and r doubles) from `storage` for the
// length of the call.
void choleskyRankOneMultiply(double coef, const double* w, double* B, std::int32_t r,
                             WorkingStorage& storage = heapWorkingStorage());

// The same update with caller-provided scratch: a holds r+1 doubles, h holds r.
// Their contents on entry do not matter; the solver reuses one pair per run.
void choleskyRankOneMultiplyScratch(double coef, const double* w, double* B,
                                    std::int32_t r, double* a, double* h);

}  // namespace kelvara
