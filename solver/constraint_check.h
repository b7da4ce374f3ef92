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
    badDirection,     // the direction does not truncate to -1, 0 or 1
    badBound,         // the bound is not finite or not positive
};

struct ConstraintProblem {
    ConstraintFault fault;  // ConstraintFault::none when every constraint is sound
    std::int32_t row;       // 0-based table row of the first unsound constraint
    int column;             // 1-based table column at fault (1..4); 0 when none
    // rowNotFinite: the 0-based row and column of G's first non-finite value in
    // the row that the constraint uses.
    std::int32_t factorRow = 0;
    std::int32_t factorColumn = 0;
};

// Constraints whose direction truncates to 0: the solver projects them without
// any effect. `first` is the 0-based row of the first, valid when count > 0.
struct IgnoredConstraints {
    std::int32_t first;
    std::int64_t count;
};

// Reads column 3 of a table whose every direction lies in (-2, 2).
IgnoredConstraints findIgnoredConstraints(ConstraintTable table);

// Checks the rows of the table in order and reports the first fault found.
// G is n×r as runProjections reads it.
ConstraintProblem findUnsoundConstraint(ConstraintTable table, const double* G, std::int32_t n,
                                        std::int32_t r,
                                        WorkingStorage& storage = heapWorkingStorage());

// A short plain-English reason, e.g. "its two points are the same"; a range of
// points is named from the host's first point number, indexBase (1 or 0).
const char* describeConstraintFault(ConstraintFault fault, int indexBase = 1);

}  // namespace kelvara
