// The plain scalar forms of the dense kernels. They define the results: every
// vectorised form must reproduce them bit for bit, and they are what runs on
// processors without a vectorised form. Tests and benchmarks call them directly.
#pragma once

#include <cstdint>

#include "kernels/matrix_products.h"

namespace kelvara::reference {

void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N);

void multiplyTransposed(const double* A, MatrixDims dimsA, const double* X, MatrixDims dimsX,
                        double* out);

// a holds r+1 doubles, h holds r; contents on entry do not matter.
void choleskyRankOneMultiply(double coef, const double* w, double* B, std::int32_t r, double* a,
                             double* h);

// Rows from..to-1 of the factor's coefficients: reads a[from], writes h[from..to-1]
// and a[from+1..to]. Division and square root are correctly rounded, so these
// bits are the same whichever instruction set computes them.
void extendRankOneFactors(const double* w, double* a, double* h, std::int64_t from,
                          std::int64_t to);

// Row i of B ← B·L, given a[0..i] and h[0..i]. Out of line, so that every
// caller runs this one plainly compiled copy.
void rankOneRow(const double* w, double* B, std::int64_t n, const double* a, const double* h,
                std::int64_t i);

// Row i of B ← B·L where element (i, j) of the row is row[j·stride] (the
// column-major B: row = B + i, stride = r; the solver's panels: stride 16).
void rankOneRowStrided(const double* w, double* row, std::int64_t stride, const double* a,
                       const double* h, std::int64_t i);

// The solver's working copy of B (kernels/rank_one_update.h), row by row: the
// scalar forms of its update and, for a finite v, of w = Bᵀ·v.
void updateProjectionFactor(double coef, const double* w, double* F, std::int32_t r,
                            const double* vNext, double* wNext, double* a, double* h);
void projectionFactorProductFinite(const double* F, std::int32_t r, const double* v, double* w);

}  // namespace kelvara::reference
