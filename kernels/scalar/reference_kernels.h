// The scalar forms of the three operations: what runs on processors without a
// vectorised form, and the row and chain steps the vectorised forms leave to
// scalar code. They give the bits of the column-major oracle
// (tests/support/column_major_oracle.h), as every form does.
#pragma once

#include <cstdint>

#include "kernels/matrix_products.h"
#include "kernels/panel_products.h"

namespace kelvara::reference {

void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N);

void sumRows(RowSum kind, const double* A, std::int64_t lda, std::int64_t rows, std::int64_t cols,
             const double* c, const double* x, double* out);

// Rows 0 … rows − 1 of the same product, A and out with column stride ld;
// returns whether every element written is finite.
bool multiplyRows(const double* A, std::int64_t ld, const double* Bm, double* out,
                  std::int64_t rows, std::int32_t K, std::int32_t N);

// The panel products and their scan (kernels/panel_products.h), plainly.
void multiplyPanels(const double* points, std::int64_t pointPanels, const double* queries,
                    std::int64_t queryPanels, std::int64_t features, bool accumulate,
                    const double* finalTerms, double* out, std::int64_t ldOut);
std::int64_t firstAtMost(const double* values, std::int64_t count, double bound);

// Rows from..to-1 of the factor's coefficients: reads a[from], writes h[from..to-1]
// and a[from+1..to]. Division and square root are correctly rounded, so these
// bits are the same whichever instruction set computes them.
void extendRankOneFactors(const double* w, double* a, double* h, std::int64_t from,
                          std::int64_t to);

// Row i of B ← B·L, given a[0..i] and h[0..i], where element (i, j) of the row
// is row[j·stride] (the column-major copy: row = B + i, stride = r; the panels:
// stride 16). Out of line, so that every caller runs this one plainly compiled
// copy.
void rankOneRowStrided(const double* w, double* row, std::int64_t stride, const double* a,
                       const double* h, std::int64_t i);

// The solver's working copy of B (kernels/rank_one_update.h), row by row: the
// scalar forms of its update and, for a finite v, of w = Bᵀ·v.
void updateProjectionFactor(double coef, const double* w, double* F, std::int32_t r,
                            const double* vNext, double* wNext, double* a, double* h);
void projectionFactorProductFinite(const double* F, std::int32_t r, const double* v, double* w);

// Whether count doubles are all finite, none −0.0, none above the tame limit
// (kernels/rank_one_update.h), read as bits.
bool factorIsTame(const double* F, std::int64_t count);

}  // namespace kelvara::reference
