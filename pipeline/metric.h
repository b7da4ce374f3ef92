// The learnt metric of the linear kernel as a d×d matrix on raw points:
// distance² = (x − y)·M·(x − y)ᵀ.
#pragma once

#include "pipeline/parallel.h"
#include "pipeline/status.h"
#include "pipeline/views.h"

namespace kelvara::pipeline {

// With the linear kernel, a raw point x maps to z = ((x − c)./s − f)·P̃ᵀ·L⁻ᵀ·B,
// where s is the standardisation's scale, f the factor's centre, P̃ the
// pivots' standardised points less f (r×d), L the factor's rows at its
// pivots and B the learnt factor. So M = S·A·Aᵀ·S with S = diag(1./s) and
// A = P̃ᵀ·L⁻ᵀ·B (d×r): row j of A is the image of the j-th unit step, found
// by the same forward substitution as every point's. `pivotPoints` are the
// pivots' standardised points (r×d), `factorCenter` f (d). Entries beyond
// double's range are refused (kelvara:badScale): no finite M gives them.
Status linearMetric(MatrixView pivotPoints, const double* factorCenter, MatrixView pivotRows,
                    MatrixView B, const double* scale, MutableMatrixView M, int threads,
                    Interruption& interruption);

}  // namespace kelvara::pipeline
