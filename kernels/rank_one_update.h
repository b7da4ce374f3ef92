// The projection step on the solver's working copy of B: B ← B·L in place,
// where L is the lower-triangular Cholesky factor of I + coef·w·wᵀ, from its
// closed form, in time proportional to r², fused with the next w = Bᵀ·v.
//
// Row i of B·L: the running sum s from the diagonal leftwards,
// s ← s + B(i, j+1)·w_{j+1}, each entry finished as (B(i,j) + (w_j·a_{j+1})·s)·h_j
// from its old value, with t_i = ((w_i·a_i)·w_i) + 1, h_i = √t_i,
// a_{i+1} = a_i / t_i and a_0 = coef. Every form gives exactly these bits
// (tests/support/column_major_oracle.h has them on a column-major B).
#pragma once

#include <cstdint>

namespace kelvara {

// ---- The working copy ----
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

// w = Bᵀ·v from the working copy: each w_k = Σ_t B(t, k)·v_t over all r rows
// (zeros above the diagonal included) from 0.0 in ascending t, for any v
// (non-finite ones included).
void projectionFactorProduct(const double* F, std::int32_t r, const double* v, double* w);

// B ← B·L on the working copy; then, when vNext is not null, wNext = Bᵀ·vNext of
// the new B,
// as projectionFactorProduct gives it. The two are one pass over B where that is
// faster. a holds r+1 doubles, h holds r; wNext must not overlap w.
void updateProjectionFactor(double coef, const double* w, double* F, std::int32_t r,
                            const double* vNext, double* wNext, double* a, double* h);

// ---- Updates that change nothing ----
//
// With coef = ±0 and a finite w, every a_i is coef and every h_i is 1, so
// B ← B·L makes each entry (B(i,j) + (w_j·a_{j+1})·s)·1 = B(i,j) + (±0)·s: its
// own bits, unless s is not finite (the term is then NaN) or B(i,j) is −0.0
// and the term +0.0. Neither can happen when the working copy is tame (every
// double finite, none −0.0, none above kTameFactorLimit in magnitude) and
// every |w_k| is at most kNullUpdateWeightLimit: each |s| is then below
// r·2^900, far from overflow. Such an update can be left out.
constexpr double kTameFactorLimit = 0x1p500;
constexpr double kNullUpdateWeightLimit = 0x1p400;

// Whether every double of the working copy (its padding included) is finite,
// not −0.0 and at most kTameFactorLimit in magnitude.
bool projectionFactorIsTame(const double* F, std::int32_t r);

// Whether B ← B·L with this coef and w leaves every bit of a tame working copy
// as it is: coef is ±0 and every |w_k| at most kNullUpdateWeightLimit.
bool updateLeavesTameFactor(double coef, const double* w, std::int32_t r);

}  // namespace kelvara
