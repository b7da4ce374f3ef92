// Finds constraints the solver cannot project soundly, so that a caller taking
// outside input can refuse them before any work is done.
#pragma once

#include <cstdint>

#include "kernels/working_storage.h"
#include "solver/projection_solver.h"

namespace kelvara {

enum class ConstraintFault {
    none,
    pointNotFinite,   // a point index is NaN or infinite
    pointOutOfRange,  // a point index lies outside 1..n after truncation
    samePoint,        // both points are the same row
    rowNotFinite,     // a row of G used by the constraint holds a non-finite value
    identicalRows,    // the two rows of G are equal: distance zero
    badDirection,     // the direction is not finite or outside the 32-bit range
    badBound,         // the bound is not finite or not positive
};

struct ConstraintProblem {
    ConstraintFault fault;  // ConstraintFault::none when every constraint is sound
    std::int32_t row;       // 0-based table row of the first unsound constraint
    int column;             // 1-based table column at fault (1..4); 0 when none
};

// Checks the rows of the table in order and reports the first fault found.
// G is n×r as runProjections reads it.
ConstraintProblem findUnsoundConstraint(ConstraintTable table, const double* G,
                                        std::int32_t n, std::int32_t r,
                                        WorkingStorage& storage = heapWorkingStorage());

// A short plain-English reason, e.g. "its two points are the same".
const char* describeConstraintFault(ConstraintFault fault);

}  // namespace kelvara
