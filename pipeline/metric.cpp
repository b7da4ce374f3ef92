/*
 * Builds the matrix by treating the d unit steps as d rows to map: their kernel values against the
 * pivots go through mapKernelRows, and the scaled inner products of the resulting rows become the
 * entries. M is written only once the mapping has completed.
 */
#include "pipeline/metric.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/exact_ops.h"
#include "pipeline/coordinates.h"

namespace kelvara::pipeline {

Status linearMetric(MatrixView pivotPoints, const double* factorCenter, MatrixView pivotRows,
                    MatrixView B, const double* scale, MutableMatrixView M, int threads,
                    Interruption& interruption) {
    const std::int64_t r = pivotPoints.rows, d = pivotPoints.cols;
    // K(j, k) = the k-th pivot's centred j-th coordinate: the kernel values of
    // the j-th unit step against the pivots.
    std::vector<double> K(static_cast<std::size_t>(d * r));
    for (std::int64_t j = 0; j < d; ++j)
        for (std::int64_t k = 0; k < r; ++k) K[j + k * d] = pivotPoints(k, j) - factorCenter[j];
    std::vector<double> A(static_cast<std::size_t>(d * r));
    const MappedRows mapped = mapKernelRows({K.data(), d, r}, pivotRows, B, {A.data(), d, r},
                                            {nullptr, 0, 0}, threads, interruption);
    if (!mapped.completed) return interruptedByUser();
    bool finite = true;
    // Only j ≤ i is computed and then mirrored, so M is symmetric to the last bit.
    for (std::int64_t i = 0; i < d; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (std::int64_t k = 0; k < r; ++k)
                sum = exact::add(sum, exact::mul(A[i + k * d], A[j + k * d]));
            // Dividing twice keeps the product of the scales from underflowing: with sum 1e-300
            // and both scales 1e-200, the steps give 1e-100, then 1e100, while the product would
            // round to 0 and give infinity.
            const double entry = (sum / scale[i]) / scale[j];
            M(i, j) = entry;
            M(j, i) = entry;
            finite = finite && std::isfinite(entry);
        }
    if (!finite) {
        // There is at least one scale here, since d = 0 leaves `finite` true.
        const double smallest = *std::min_element(scale, scale + d);
        return Status::refuse("kelvara:badScale",
                              "the learnt metric's entries pass double's range (the model was "
                              "learnt on features of scale down to %g): map the points instead, "
                              "or learn on rescaled features.",
                              smallest);
    }
    return Status::done();
}

}  // namespace kelvara::pipeline
