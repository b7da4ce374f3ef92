/*
 * Checks the screening of constraint tables: which fault is reported first, where it is placed,
 * and which rows are merely ignored. Small column-major tables and a fixed five-point matrix go to
 * the checking functions, and the returned fault and position are compared with the expected ones.
 * Reported rows count from 0, while table columns count from 1.
 */
#include "solver/constraint_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/test_support.h"

namespace kelvara {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One table row and the fault it must produce. For sound rows `column` is 0 and is not compared.
struct CheckCase {
    const char* name;
    std::vector<double> row;  // the constraint placed at table row 1, after a sound row 0
    ConstraintFault fault;
    int column;
};

// Five points in two dimensions; rows 4 and 5 (1-based) are identical, row 3 holds NaN.
const int kN = 5, kR = 2;
// Points 1 and 2 form the sound pair (0, 0.5) and (1, 0.5). Points 4 and 5 are both (7, 3), so
// their distance is zero.
const std::vector<double> kG = {0.0, 1.0, 2.0,  7.0, 7.0,   // column 0
                                0.5, 0.5, kNaN, 3.0, 3.0};  // column 1

TEST(FindUnsoundConstraint, ReportsTheFirstFaultAndWhere) {
    // Points and directions are judged after truncation toward zero: 5.99 is point 5 and passes,
    // while 2.2 and 2.8 are both point 2 and fail. Faults of a pair, such as equal points or
    // identical rows of G, are placed at column 2. The directions just past 32 bits matter because
    // converting a double outside the integer's range has no defined result, so a range test has
    // to come before the cast.
    const std::vector<CheckCase> cases = {
        {"sound", {1, 2, 1, 0.5}, ConstraintFault::none, 0},
        {"fractional points truncate into range", {1.9, 5.99, -1, 2}, ConstraintFault::none, 0},
        {"0.5 truncates to row 1", {0.5, 2, 1, 1}, ConstraintFault::none, 0},
        {"direction 1.9 truncates to 1", {1, 2, 1.9, 1}, ConstraintFault::none, 0},
        {"direction 0.5 truncates to 0: ignored, not refused",
         {1, 2, 0.5, 1},
         ConstraintFault::none,
         0},
        {"NaN first point", {kNaN, 2, 1, 1}, ConstraintFault::pointNotFinite, 1},
        {"infinite second point", {1, -kInf, 1, 1}, ConstraintFault::pointNotFinite, 2},
        {"zero point", {0, 2, 1, 1}, ConstraintFault::pointOutOfRange, 1},
        {"negative point", {-3, 2, 1, 1}, ConstraintFault::pointOutOfRange, 1},
        {"point past n", {1, 6, 1, 1}, ConstraintFault::pointOutOfRange, 2},
        {"huge point", {1, 1e300, 1, 1}, ConstraintFault::pointOutOfRange, 2},
        {"same point", {2, 2, 1, 1}, ConstraintFault::samePoint, 2},
        {"same point after truncation", {2.2, 2.8, 1, 1}, ConstraintFault::samePoint, 2},
        {"row of G with NaN", {1, 3, 1, 1}, ConstraintFault::rowNotFinite, 2},
        {"identical rows of G", {4, 5, 1, 1}, ConstraintFault::identicalRows, 2},
        {"NaN direction", {1, 2, kNaN, 1}, ConstraintFault::badDirection, 3},
        {"direction 2", {1, 2, 2.0, 1}, ConstraintFault::badDirection, 3},
        {"direction -2.7", {1, 2, -2.7, 1}, ConstraintFault::badDirection, 3},
        {"direction 1e9", {1, 2, 1e9, 1}, ConstraintFault::badDirection, 3},
        {"direction past 32 bits", {1, 2, 2147483648.0, 1}, ConstraintFault::badDirection, 3},
        {"direction below 32 bits", {1, 2, -2147483649.0, 1}, ConstraintFault::badDirection, 3},
        {"zero bound", {1, 2, 1, 0}, ConstraintFault::badBound, 4},
        {"negative bound", {1, 2, 1, -1}, ConstraintFault::badBound, 4},
        {"infinite bound", {1, 2, 1, kInf}, ConstraintFault::badBound, 4},
        {"NaN bound", {1, 2, 1, kNaN}, ConstraintFault::badBound, 4},
    };
    for (const CheckCase& k : cases) {
        // A sound row, the case, and an unsound row: the first fault must be the
        // one reported, and a sound case lets the check reach the third row.
        const std::vector<std::vector<double>> rows = {{1, 2, 1, 1}, k.row, {kNaN, 2, 1, 1}};
        std::vector<double> table(12);
        // Column-major fill: the tested row's bound, rows[1][3], goes to index 1 + 3·3 = 10.
        for (int i = 0; i < 3; ++i)
            for (int col = 0; col < 4; ++col) table[i + col * 3] = rows[i][col];
        testing::CountingStorage storage;
        const ConstraintProblem problem =
            findUnsoundConstraint(ConstraintTable{table.data(), 3}, kG.data(), kN, kR, storage);
        if (k.fault == ConstraintFault::none) {
            // The NaN point of the last row is the next fault, so row 2 shows that the tested row
            // was passed over.
            EXPECT_EQ(problem.fault, ConstraintFault::pointNotFinite) << k.name;
            EXPECT_EQ(problem.row, 2) << k.name;
        } else {
            EXPECT_EQ(problem.fault, k.fault) << k.name;
            EXPECT_EQ(problem.row, 1) << k.name;
            EXPECT_EQ(problem.column, k.column) << k.name;
        }
        // Arrays taken from the storage must be given back whether or not the tested row is sound.
        EXPECT_TRUE(storage.live.empty()) << k.name;
    }
}

// The non-finite value is named by its place in G: row 3's second column here.
TEST(FindUnsoundConstraint, NamesTheNonFiniteEntryOfG) {
    const std::vector<double> table = {1, 3, 1, 1};
    const ConstraintProblem problem =
        findUnsoundConstraint(ConstraintTable{table.data(), 1}, kG.data(), kN, kR);
    EXPECT_EQ(problem.fault, ConstraintFault::rowNotFinite);
    // Both are 0-based: point 3 is row 2 of G, and its NaN sits at index 2 + 1·5 = 7 in kG.
    EXPECT_EQ(problem.factorRow, 2);
    EXPECT_EQ(problem.factorColumn, 1);
}

TEST(FindIgnoredConstraints, FirstAndCountOfDirectionsThatTruncateToZero) {
    const std::vector<double> table = {1, 1,    1,  1,   1,      // first point
                                       2, 2,    2,  2,   2,      // second point
                                       1, -0.5, -1, 0.0, 0.999,  // direction
                                       1, 1,    1,  1,   1};     // bound
    const IgnoredConstraints found = findIgnoredConstraints(ConstraintTable{table.data(), 5});
    // Rows 1, 3 and 4 hold -0.5, 0.0 and 0.999, which truncate to 0. The -1.5 below becomes -1 and
    // is not counted.
    EXPECT_EQ(found.first, 1);
    EXPECT_EQ(found.count, 3);
    const std::vector<double> none = {1, 2, -1.5, 1};
    EXPECT_EQ(findIgnoredConstraints(ConstraintTable{none.data(), 1}).count, 0);
}

TEST(FindUnsoundConstraint, SoundTablesPass) {
    // With zero rows a null table pointer is acceptable, as there is no entry to read.
    EXPECT_EQ(findUnsoundConstraint(ConstraintTable{nullptr, 0}, kG.data(), kN, kR).fault,
              ConstraintFault::none);
    const std::vector<double> sound = {1, 2, 1, 1};
    EXPECT_EQ(findUnsoundConstraint(ConstraintTable{sound.data(), 1}, kG.data(), kN, kR).fault,
              ConstraintFault::none);
}

}  // namespace
}  // namespace kelvara
