// A point's coordinates in the factor's space and in the learnt space, from
// its kernel values against the factor's pivots.
//
// The factor's rows at its pivots, L = G(pivots, :), are lower-triangular (an
// earlier pivot's entries in later columns are exactly 0), so a point whose
// kernel values against the pivots' points are k has the starting coordinates
// g with L·gᵀ = kᵀ, by forward substitution, and the learnt coordinates z = g·B.
#pragma once

#include <cstdint>

#include "pipeline/parallel.h"
#include "pipeline/views.h"

namespace kelvara::pipeline {

// How a mapping went: whether every row was mapped (false on an interrupt),
// and the rows whose learnt coordinates are not all finite, how many and the
// first.
struct MappedRows {
    bool completed;
    std::int64_t nonFinite;
    std::int64_t firstNonFinite;  // -1 when none
};

// For each row i of K (m×r kernel values against the r pivots' points):
// g_k = (K(i,k) − Σ_{j<k} L(k,j)·g_j) / L(k,k), the sum in ascending j from
// 0.0, and z_j = Σ_{i≥j} g_i·B(i,j) in ascending i from 0.0. `pivotRows` is
// L (r×r), B the learnt r×r lower-triangular factor; Z (m×r) receives z, and
// G0 (m×r, or a null view) g. Rows are independent: threads over them give
// the same bits at any count.
MappedRows mapKernelRows(MatrixView K, MatrixView pivotRows, MatrixView B, MutableMatrixView Z,
                         MutableMatrixView G0, int threads, Interruption& interruption);

}  // namespace kelvara::pipeline
