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
void choleskyRankOneMultiplyScratch(double coef, const double* w, double* B, std::int32_t r,
                                    double* a, double* h);

// ---- The solver's working copy of B ----
//
// Up to kFactorColumnMajorMaximum, B stays column-major r×r (it sits in the
// first-level cache). Above it, B is kept as panels of kFactorPanelRows rows:
// panel p holds rows 16p … 16p + 15 and columns 0 … 16p + 15, each column's 16
// entries contiguous, so that the update streams through one panel at a time
// and the whole triangle (not the r×r square) is what occupies the cache.
// Every element still gets exactly the operations of the column-major forms.
constexpr std::int32_t kFactorColumnMajorMaximum = 64;
constexpr std::int64_t kFactorPanelRows = 16;

inline bool factorUsesPanels(std::int32_t r) {
    return r > kFactorColumnMajorMaximum;
}

// Start of panel p, in doubles.
inline std::int64_t factorPanelOffset(std::int64_t p) {
    return kFactorPanelRows * kFactorPanelRows * (p * (p + 1) / 2);
}

// Offset of element (i, j), j ≤ i, in the working copy.
inline std::int64_t factorOffset(std::int64_t i, std::int64_t j, std::int32_t r) {
    if (!factorUsesPanels(r)) return i + j * r;
    const std::int64_t p = i / kFactorPanelRows;
    return factorPanelOffset(p) + j * kFactorPanelRows + (i - p * kFactorPanelRows);
}

// Doubles the working copy takes (0 for r ≤ 0).
std::int64_t projectionFactorSize(std::int32_t r);

// The working copy is best placed on a 64-byte boundary: its columns' vectors
// then never straddle two cache lines. Storage of projectionFactorSize(r) +
// kProjectionFactorSlack doubles holds an aligned copy at alignProjectionFactor.
constexpr std::int64_t kProjectionFactorSlack = 7;

inline double* alignProjectionFactor(double* storage) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage);
    const std::uintptr_t misalignment = (64 - address % 64) % 64;
    return storage + misalignment / sizeof(double);
}

// The working copy of the identity; F holds projectionFactorSize(r) doubles.
void setProjectionFactorIdentity(double* F, std::int32_t r);

// B (r×r, column-major) from the working copy, with +0.0 above the diagonal.
void copyProjectionFactorOut(const double* F, std::int32_t r, double* B);

// w = Bᵀ·v from the working copy: the bits of multiplyTransposed on the
// column-major B, for any v (non-finite ones included).
void projectionFactorProduct(const double* F, std::int32_t r, const double* v, double* w);

// B ← B·L on the working copy (the bits of choleskyRankOneMultiply on the
// column-major B); then, when vNext is not null, wNext = Bᵀ·vNext of the new B,
// as projectionFactorProduct gives it. The two are one pass over B where that is
// faster. a holds r+1 doubles, h holds r; wNext must not overlap w.
void updateProjectionFactor(double coef, const double* w, double* F, std::int32_t r,
                            const double* vNext, double* wNext, double* a, double* h);

}  // namespace kelvara
