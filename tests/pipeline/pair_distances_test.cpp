// Distances between two sets: the square root of each pair's own sum, at any
// thread count, and every representable distance where its square is not.
#include "pipeline/pair_distances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/pipeline/neighbour_fixtures.h"

namespace kelvara::pipeline {
namespace {

using testing::Matrix;

// Values are uniform from 0 up to scale, and the same seed gives the same matrix again.
Matrix randomMatrix(std::int64_t rows, std::int64_t cols, double scale, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> value(0.0, scale);
    Matrix M(rows, cols);
    for (double& x : M.values) x = value(gen);
    return M;
}

Matrix distances(const Matrix& A, const Matrix& B, int threads = 0) {
    Matrix D(A.rows, B.rows);
    const Status s = pairDistances(A.view(), B.view(), D.mutableView(), threads, noInterruption());
    EXPECT_TRUE(s.ok()) << s.message();
    return D;
}

// Compares bytes, so it tells 0.0 from -0.0, which == would not. Only the number of values is
// compared, not the shape, so both matrices should have the same rows and columns.
bool sameBits(const Matrix& a, const Matrix& b) {
    return a.values.size() == b.values.size() &&
           std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)) == 0;
}

// Multiplies by 2^e, which changes only the exponent and is exact as long as the result stays in
// the normal range.
Matrix scaled(const Matrix& M, int e) {
    Matrix S = M;
    for (double& x : S.values) x = std::ldexp(x, e);
    return S;
}

TEST(PairDistances, EachTheRootOfItsOwnSumAtEveryThreadCount) {
    const Matrix A = randomMatrix(137, 5, 1e3, 2);
    const Matrix B = randomMatrix(23, 5, 1.0, 3);
    const Matrix D = distances(A, B, 1);
    for (std::int64_t i = 0; i < A.rows; ++i)
        for (std::int64_t j = 0; j < B.rows; ++j) {
            double sum = 0.0;
            for (std::int64_t f = 0; f < A.cols; ++f) {
                const double x = A(i, f) - B(j, f);
                sum = sum + x * x;
            }
            // Exact equality, not a tolerance: the sum is built feature by feature in the same
            // order, and sqrt is correctly rounded in IEEE arithmetic.
            ASSERT_EQ(D(i, j), std::sqrt(sum)) << i << " " << j;
        }
    for (int threads : {2, 4, threadCount(0)}) EXPECT_TRUE(sameBits(distances(A, B, threads), D));
    // A set against itself: symmetric, zero on the diagonal.
    const Matrix S = distances(A, A);
    for (std::int64_t i = 0; i < A.rows; ++i) {
        EXPECT_EQ(S(i, i), 0.0);
        // A(i) - A(j) and A(j) - A(i) differ only in sign, so their squares and sums are the same
        // to the last bit.
        for (std::int64_t j = 0; j < i; ++j) EXPECT_EQ(S(i, j), S(j, i));
    }
}

TEST(PairDistances, DistancesWhoseSquaresLeaveDoubleScaleExactly) {
    const Matrix A = randomMatrix(37, 5, 1e3, 4);
    const Matrix B = randomMatrix(23, 5, 1.0, 5);
    const Matrix D = distances(A, B);
    // Differences reach about 1e3. Times 2^540, near 3.6e162, their squares pass the largest
    // double, and times 2^-540 they sink to where digits are lost. The distances themselves still
    // fit, so they must equal the unscaled ones times 2^e.
    for (int e : {-600, -540, 540, 600})
        EXPECT_TRUE(sameBits(distances(scaled(A, e), scaled(B, e)), scaled(D, e))) << e;
    // Representable where the square is not, and subnormal differences.
    const Matrix far = distances(Matrix{1, 3, {1e160, 0, 0}}, Matrix{1, 3, {0, 0, 0}});
    EXPECT_EQ(far.values[0], 1e160);
    // The smallest positive double. The 3-4-5 triangle below is built from it, and the squares of
    // its sides would all round to zero.
    const double tiny = std::ldexp(1.0, -1074);
    const Matrix least = distances(Matrix{1, 2, {3 * tiny, 0}}, Matrix{1, 2, {0, 4 * tiny}});
    EXPECT_EQ(least.values[0], 5 * tiny);
    // Here the difference itself, 3e308, is beyond double, so infinity is the right answer.
    const Matrix huge = distances(Matrix{1, 2, {1.5e308, 0}}, Matrix{1, 2, {-1.5e308, 0}});
    EXPECT_TRUE(std::isinf(huge.values[0]));
}

TEST(PairDistances, RefusesSetsOfOtherWidths) {
    // One row on each side makes a 1 by 1 result the right size, leaving the widths, 2 against 3,
    // as the only mismatch.
    Matrix D(1, 1);
    const Status s = pairDistances(Matrix{1, 2, {0, 0}}.view(), Matrix{1, 3, {0, 0, 0}}.view(),
                                   D.mutableView(), 1, noInterruption());
    EXPECT_EQ(s.identifier(), "kelvara:sizeMismatch");
}

}  // namespace
}  // namespace kelvara::pipeline
