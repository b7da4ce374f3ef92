// Cyclic Bregman projections under the log-determinant divergence on a kernel
// held in low-rank form K = (G·B)(G·B)ᵀ, one pairwise constraint at a time.
#pragma once

#include <cstdint>

#include "kernels/working_storage.h"
#include "solver/progress_text.h"

namespace kelvara {

// Read-only view of the constraint table: `rows` rows, column-major, at least
// four columns (first point, second point, direction, bound); points 1-based.
struct ConstraintTable {
    const double* data;
    std::int32_t rows;
};

struct SolverParameters {
    double thresh;          // stop when the duals' relative change falls below it
    double gamma;           // slack trade-off; larger keeps bounds closer to the given ones
    std::int32_t maxIters;  // iteration limit, checked at each sweep end
};

// Which stop test ended a run.
enum class StopReason {
    threshold,       // the duals' relative change fell below thresh
    noChange,        // the duals were all zero before and after the sweep
    iterationLimit,  // maxIters was reached without either of the above
};

// maxIters as the solver takes it: toward zero, saturating beyond the 32-bit
// range (so Inf means no limit). `value` must not be NaN.
std::int32_t iterationLimit(double value);

// The reason's name as hosts report it: "threshold", "noChange", "iterationLimit".
const char* stopReasonName(StopReason reason);

// How a run went: counts of projections and of full sweeps (a run stops only at
// a sweep end), and the last convergence value, if any sweep end computed one.
struct ProjectionResult {
    std::int64_t projections;
    std::int64_t sweeps;
    double conv;
    bool convComputed;
    StopReason stoppedBy;
};

// Learns B (r×r, lower-triangular, caller's storage of r·r doubles) and the final
// working bounds `bhat` (caller's storage of table.rows doubles). G is n×r,
// column-major, read only. Arguments are not validated here: a caller taking
// outside input runs findUnsoundConstraint first.
ProjectionResult runProjections(ConstraintTable table, const double* G, std::int32_t n,
                                std::int32_t r, SolverParameters params, ProgressSink& sink,
                                double* B, double* bhat,
                                WorkingStorage& storage = heapWorkingStorage());

}  // namespace kelvara
