// Distances between every row of one set and every row of another, each the
// square root of Σ_f (a_f − b_f)² summed from 0.0 in ascending f, so that it
// is the distance the neighbour search ranks by, whatever the block or thread.
#pragma once

#include "pipeline/parallel.h"
#include "pipeline/status.h"
#include "pipeline/views.h"

namespace kelvara::pipeline {

// D(i, j) for the rows i of A and j of B (D is m×n). A distance whose square
// overflows or underflows is taken again from the differences divided by the
// power of two of the largest of them, which is exact: every representable
// distance comes out as such. Working memory beyond D: none but the stack.
// Refuses kelvara:sizeMismatch; an interrupt ends it with kelvara:interrupted.
Status pairDistances(MatrixView A, MatrixView B, MutableMatrixView D, int threads,
                     Interruption& interruption);

}  // namespace kelvara::pipeline
