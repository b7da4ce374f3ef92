// New points, or the training points again, in a model's learnt space: each
// point standardised as the training points were, its kernel values against
// the factor's pivots, then its coordinates (pipeline/coordinates.h).
#pragma once

#include "pipeline/coordinates.h"
#include "pipeline/kernel_functions.h"
#include "pipeline/parallel.h"
#include "pipeline/stage_progress.h"
#include "pipeline/status.h"
#include "pipeline/views.h"

namespace kelvara::pipeline {

// What a model keeps to map points: the standardisation (d values each), the
// named kernel, its centre (d values, or null where the kernel takes the
// points as given), the pivots' points as the factor saw them (r×d,
// standardised), the factor's rows at its pivots (r×r) and B (r×r).
struct PointMap {
    const double* center;
    const double* scale;
    NamedKernel kernel;
    const double* kernelCenter;
    MatrixView points;
    MatrixView pivotRows;
    MatrixView B;
};

// Refuses (kelvara:badModel) parts that do not make a model: the factor's
// rows at its pivots not lower-triangular with a positive diagonal, B not
// lower-triangular, anything not finite, or a kernel that does not give the
// factor's own values at its pivots (the pivoted factor reproduces the kernel
// there, K(P, P) = L·Lᵀ, to rounding): a factor of another kernel, another
// centre or other points is caught, whatever its sizes.
Status checkPointMap(const PointMap& map);

// A kernel the host computes (a user's function): out (A.rows × B.rows)
// receives k(A, B) for the rows of A and B as given. Called from the calling
// thread only; a refusal ends the stage as it is.
class PointKernel {
public:
    virtual Status evaluate(MatrixView A, MatrixView B, MutableMatrixView out) = 0;

protected:
    ~PointKernel() = default;
};

// checkPointMap for a model whose kernel is such a function (map.kernel is
// then not read): every check but the kernel's values at the pivots, which
// a user's function may round differently for blocks of other shapes.
Status checkPointMapParts(const PointMap& map);

// Z (m×r) and, unless a null view, G0 (m×r): the learnt and the starting
// coordinates of the rows of X (m×d), in chunks of rows on threads, each row
// computed alone (the same bits at any thread count, and the same bits for a
// point whether it is mapped alone or among others). Refused, kelvara:badModel,
// when the kernel gives complex values for these points (a polynomial of a
// negative base and a fractional degree); `mapped` tells how many rows did not
// map to finite values, and whether an interrupt cut the work short
// (kelvara:interrupted). A long run prints progress lines ("points") to
// `progress`, from the calling thread.
Status transformPoints(const PointMap& map, MatrixView X, MutableMatrixView Z, MutableMatrixView G0,
                       int threads, Interruption& interruption, MappedRows& mapped,
                       const ProgressOutput& progress = {});

// transformPoints with the host's kernel: blocks of rows, standardised and
// centred by map.kernelCenter, go to `kernel` against the pivots' points
// centred alike, on the calling thread; their coordinates are then found on
// threads, each row from its own kernel values alone (the same bits at any
// thread count). Refuses what the kernel refuses.
Status transformPointsWith(const PointMap& map, PointKernel& kernel, MatrixView X,
                           MutableMatrixView Z, MutableMatrixView G0, int threads,
                           Interruption& interruption, MappedRows& mapped,
                           const ProgressOutput& progress = {});

}  // namespace kelvara::pipeline
