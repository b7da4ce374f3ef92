/*
 * Looks through a table of constraints, stored by columns as two point numbers, a direction and a
 * bound, for the first row the solver could not use. Point numbers count from 1 and become row
 * numbers of G from 0. findUnsoundConstraint stops at the first fault and names its row and
 * column, which describeConstraintFault puts into words; findIgnoredConstraints separately counts
 * rows whose direction truncates to 0.
 */
#include "solver/constraint_check.h"

#include <cmath>

namespace kelvara {
namespace {

// The row the solver would use: trunc(value − 1.0), if that lies in 0..n−1.
ConstraintFault pointRow(double value, std::int32_t n, std::int64_t* row) {
    if (!std::isfinite(value)) return ConstraintFault::pointNotFinite;
    // With n = 5, 1.0 gives row 0 and 5.9 gives row 4; 0.5 becomes -0.5, which truncates to row 0
    // and passes, while 0.0 and 6.0 are refused.
    const double shifted = value - 1.0;
    // Compared before conversion, so an out-of-range value is never converted.
    if (!(shifted > -1.0 && shifted < static_cast<double>(n)))
        return ConstraintFault::pointOutOfRange;
    *row = static_cast<std::int64_t>(shifted);
    return ConstraintFault::none;
}

bool rowsEqual(const double* G, std::int64_t stride, std::int32_t r, std::int64_t a,
               std::int64_t b) {
    // With r = 0 there is nothing to compare and two rows count as equal.
    for (std::int64_t k = 0; k < r; ++k)
        if (G[a + k * stride] != G[b + k * stride]) return false;
    return true;
}

}  // namespace

ConstraintProblem findUnsoundConstraint(ConstraintTable table, const double* G, std::int32_t n,
                                        std::int32_t r, WorkingStorage& storage) {
    const std::int64_t rows = table.rows;
    if (rows <= 0) return {ConstraintFault::none, 0, 0};
    const std::int64_t stride = n;

    // One pass over G in storage order marks the rows that hold a non-finite value.
    WorkingArray rowFlags(storage, static_cast<std::size_t>(n > 0 ? n : 0));
    double* rowBad = rowFlags.data();
    // Marking the rows once makes the later test a single lookup, however many constraints share a
    // point.
    for (std::int64_t k = 0; k < r; ++k)
        for (std::int64_t j = 0; j < stride; ++j)
            if (!std::isfinite(G[j + k * stride])) rowBad[j] = 1.0;

    const double* column[4];
    // For 3 constraints the columns start at offsets 0, 3, 6 and 9.
    for (int col = 0; col < 4; ++col) column[col] = table.data + col * rows;

    for (std::int64_t i = 0; i < rows; ++i) {
        const std::int32_t row = static_cast<std::int32_t>(i);
        std::int64_t k[2] = {0, 0};
        for (int col = 0; col < 2; ++col) {
            const ConstraintFault fault = pointRow(column[col][i], n, &k[col]);
            if (fault != ConstraintFault::none) return {fault, row, col + 1};
        }
        // Compared after truncation, so 2.0 and 2.7 are the same point.
        if (k[0] == k[1]) return {ConstraintFault::samePoint, row, 2};
        for (int col = 0; col < 2; ++col)
            if (rowBad[k[col]] != 0.0) {
                // Finds the first column that is not finite, for the message; the bound j + 1 < r
                // keeps the search inside the row.
                std::int64_t j = 0;
                while (j + 1 < r && std::isfinite(G[k[col] + j * stride])) ++j;
                return {ConstraintFault::rowNotFinite, row, col + 1,
                        static_cast<std::int32_t>(k[col]), static_cast<std::int32_t>(j)};
            }
        // Both rows are known to be finite here, so a NaN cannot hide equal rows from the
        // comparison.
        if (rowsEqual(G, stride, r, k[0], k[1])) return {ConstraintFault::identicalRows, row, 2};

        // Truncation gives -1, 0 or 1 exactly on (-2, 2); NaN fails the test too.
        const double direction = column[2][i];
        if (!(direction > -2.0 && direction < 2.0)) return {ConstraintFault::badDirection, row, 3};

        const double bound = column[3][i];
        if (!(std::isfinite(bound) && bound > 0.0)) return {ConstraintFault::badBound, row, 4};
    }
    return {ConstraintFault::none, 0, 0};
}

IgnoredConstraints findIgnoredConstraints(ConstraintTable table) {
    IgnoredConstraints found{0, 0};
    // Widened to 64 bits before doubling, so a very long table does not overflow the offset.
    const double* direction = table.data + 2 * static_cast<std::int64_t>(table.rows);
    // The count rises for each match, but first is set at the first one alone: directions 1, 0.5,
    // -1, 0 give count 2 and first 1. A NaN fails both comparisons and is not counted.
    for (std::int32_t i = 0; i < table.rows; ++i)
        if (direction[i] > -1.0 && direction[i] < 1.0 && found.count++ == 0) found.first = i;
    return found;
}

// indexBase changes the wording of the range fault alone, so that it matches how the caller
// numbers points.
const char* describeConstraintFault(ConstraintFault fault, int indexBase) {
    switch (fault) {
        case ConstraintFault::none:
            return "it is sound";
        case ConstraintFault::pointNotFinite:
            return "a point index is not a finite number";
        case ConstraintFault::pointOutOfRange:
            return indexBase == 0 ? "a point index lies outside 0..n-1"
                                  : "a point index lies outside 1..n";
        case ConstraintFault::samePoint:
            return "its two points are the same";
        case ConstraintFault::rowNotFinite:
            return "a row of G it uses holds a value that is not finite";
        case ConstraintFault::identicalRows:
            return "its two points have identical rows in G, so their distance is zero";
        case ConstraintFault::badDirection:
            return "its direction must be 1 (similar points) or -1 (dissimilar points)";
        case ConstraintFault::badBound:
            return "its bound is not a finite positive number";
    }
    return "it is unsound";
}

}  // namespace kelvara
