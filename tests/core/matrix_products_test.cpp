/*
 * Pins down products of column-major matrices by small cases worked out by hand: layout, summing
 * order, empty shapes, and how exact and non-finite values pass through. The plain product is
 * tested beside an oracle that multiplies by a transposed left factor, and where summing order
 * counts, both are held to the same value, along with exact::dot.
 */
#include "kernels/matrix_products.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernels/exact_ops.h"
#include "tests/support/column_major_oracle.h"
#include "tests/support/test_support.h"

namespace kelvara {
namespace {

using oracle::MatrixDims;
using testing::randomValues;
using testing::sameBits;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MultiplyMatrices, ColumnMajorProduct) {
    // A = [1 2 3; 4 5 6] (2×3), Bm = [1 0; 0 1; 1 1] (3×2).
    const std::vector<double> A = {1, 4, 2, 5, 3, 6};
    const std::vector<double> Bm = {1, 0, 1, 0, 1, 1};
    // NaN compares unequal to everything, so an element that is skipped, or added to instead of
    // overwritten, fails the check.
    std::vector<double> out(4, kNaN);
    // The sizes are rows of A, inner size and columns of Bm. out(1, 0) = 4·1 + 5·0 + 6·1 = 10
    // lands at index 1.
    multiplyMatrices(A.data(), Bm.data(), out.data(), 2, 3, 2);
    EXPECT_EQ(out, (std::vector<double>{4, 10, 5, 11}));
}

TEST(MultiplyMatrices, SumsInAscendingInnerOrder) {
    // 1 + 1e16 rounds back to 1e16, so ascending order gives 0; any other order gives 1.
    const std::vector<double> A = {1.0, 1e16, -1e16};
    const std::vector<double> ones = {1.0, 1.0, 1.0};
    double out = kNaN;
    multiplyMatrices(A.data(), ones.data(), &out, 1, 3, 1);
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(exact::dot(A.data(), ones.data(), 3), 0.0);
    double outT = kNaN;
    oracle::multiplyTransposed(A.data(), MatrixDims{3, 1}, ones.data(), MatrixDims{3, 1}, &outT);
    EXPECT_EQ(outT, 0.0);
}

TEST(MultiplyMatrices, EmptyInnerWritesZerosEmptyOuterWritesNothing) {
    std::vector<double> out(6, kNaN);
    // With an inner size of 0 each element is an empty sum, so 2×3 zeros are written and the null
    // inputs are not read.
    multiplyMatrices(nullptr, nullptr, out.data(), 2, 0, 3);
    EXPECT_EQ(out, std::vector<double>(6, 0.0));

    const std::vector<double> x = {1, 2, 3};
    for (auto [M, N] : {std::pair{0, 3}, {3, 0}, {-1, 2}, {2, -1}}) {
        std::vector<double> untouched(1, 7.0);
        multiplyMatrices(x.data(), x.data(), untouched.data(), M, 1, N);
        EXPECT_EQ(untouched[0], 7.0) << M << "x" << N;
    }
}

TEST(MultiplyMatrices, IdentityGivesValuesBackExactly) {
    const int n = 37, r = 11;
    const std::vector<double> G = randomValues(n * r, 3, -1e3, 1e3);
    std::vector<double> I(r * r, 0.0);
    for (int k = 0; k < r; ++k) I[k + k * r] = 1.0;
    std::vector<double> out(n * r, kNaN);
    multiplyMatrices(G.data(), I.data(), out.data(), n, r, r);
    // Exact equality is fair here: each sum is one value times 1 plus finite values times 0, so
    // nothing is rounded.
    EXPECT_TRUE(sameBits(out, G));
}

TEST(MultiplyMatrices, NonFiniteSpreadsToEveryOutputThatReadsIt) {
    std::vector<double> A = {1, 2, 3, 4};            // 2×2
    A[1] = std::numeric_limits<double>::infinity();  // row 1, column 0
    // Ones rather than zeros, because infinity times 0 would be NaN and fail the isinf checks.
    const std::vector<double> Bm = {1, 1, 1, 1};
    std::vector<double> out(4);
    multiplyMatrices(A.data(), Bm.data(), out.data(), 2, 2, 2);
    EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[2]));
    EXPECT_TRUE(std::isinf(out[1]) && std::isinf(out[3]));
}

TEST(MultiplyTransposed, OutputsInOrderWithColumnsOfAFastest) {
    // A 3×2, X 3×2 (its row count given wrongly on purpose: it is not consulted).
    const std::vector<double> A = {1, 2, 3, 4, 5, 6};
    const std::vector<double> X = {1, 0, 0, 1, 1, 1};
    std::vector<double> out(4, kNaN);
    oracle::multiplyTransposed(A.data(), MatrixDims{3, 2}, X.data(), MatrixDims{99, 2}, out.data());
    // out(k, i) = A(:, k)·X(:, i), at k + i·2.
    EXPECT_EQ(out, (std::vector<double>{1, 4, 6, 15}));
}

TEST(MultiplyTransposed, SameArrayGivesSquaredNorm) {
    const std::vector<double> w = {3, 4, 12};
    double p = kNaN;
    oracle::multiplyTransposed(w.data(), MatrixDims{3, 1}, w.data(), MatrixDims{3, 1}, &p);
    EXPECT_EQ(p, 169.0);
    EXPECT_EQ(exact::dot(w.data(), w.data(), 3), 169.0);
}

TEST(MultiplyTransposed, EmptyShapes) {
    std::vector<double> out(6, kNaN);
    oracle::multiplyTransposed(nullptr, MatrixDims{0, 2}, nullptr, MatrixDims{0, 3}, out.data());
    EXPECT_EQ(out, std::vector<double>(6, 0.0));
    // Column counts shape the output: zero rows gave zeros above, but zero or negative columns
    // leave nothing to write.
    for (auto [colsA, colsX] : {std::pair{0, 3}, {3, 0}, {-2, 1}}) {
        double untouched = 7.0;
        const std::vector<double> x(9, 1.0);
        oracle::multiplyTransposed(x.data(), MatrixDims{3, colsA}, x.data(), MatrixDims{3, colsX},
                                   &untouched);
        EXPECT_EQ(untouched, 7.0) << colsA << "," << colsX;
    }
}

}  // namespace
}  // namespace kelvara
