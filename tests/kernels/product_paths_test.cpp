// Every kernel path's products against the scalar forms and the column-major
// oracle, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "kernel_cases.h"
#include "kernels/exact_ops.h"
#include "kernels/matrix_products.h"
#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"
#include "path_fixture.h"
#include "tests/support/column_major_oracle.h"

namespace kelvara {
namespace {

using namespace kelvara::testing;

class ProductPaths : public EveryPath {};

TEST_P(ProductPaths, MultiplyMatricesMatchesReference) {
    forEachSmallProductCase([](const ProductCase& c) {
        std::vector<double> actual = c.initial;
        multiplyMatrices(c.A.data(), c.Bm.data(), actual.data(), c.M, c.K, c.N);
        ASSERT_EQ(c.difference(actual), "");
    });
}

TEST_P(ProductPaths, MultiplyMatricesLargeShapesMatchReference) {
    forEachLargeProductCase([](const ProductCase& c) {
        std::vector<double> actual = c.initial;
        multiplyMatrices(c.A.data(), c.Bm.data(), actual.data(), c.M, c.K, c.N);
        ASSERT_EQ(c.difference(actual), "");
    });
}

// Bᵀ·v on the working copy (the run's first w): the triangle skipped with a
// finite v, the full sum kept otherwise; both must equal the oracle's full sum
// over the column-major B, whichever zeros it holds above the diagonal.
TEST_P(ProductPaths, LowerTransposedMatchesFullSum) {
    struct Case {
        Fill bFill, vFill;
        bool negativeZerosAbove;
    };
    const Case cases[] = {
        {Fill::plain, Fill::plain, false},        {Fill::plain, Fill::plain, true},
        {Fill::zeros, Fill::zeros, false},        {Fill::nonFinite, Fill::plain, false},
        {Fill::plain, Fill::nonFinite, false},    {Fill::nonFinite, Fill::nonFinite, true},
        {Fill::subnormal, Fill::subnormal, false}};
    std::uint64_t seed = 0;
    for (const Case& c : cases)
        for (std::int32_t r = 1; r <= 300; r += (r < 40 ? 1 : 23)) {
            ++seed;
            std::vector<double> B = randomInput(std::size_t(r) * r, 23 * seed, c.bFill);
            for (std::int32_t k = 0; k < r; ++k)
                for (std::int32_t t = 0; t < k; ++t)
                    B[t + std::size_t(k) * r] = c.negativeZerosAbove ? -0.0 : 0.0;
            std::vector<double> v = randomInput(r, 29 * seed, c.vFill);
            if (c.vFill == Fill::nonFinite) v[seed % r] = std::numeric_limits<double>::infinity();
            std::vector<double> expected(r + 1, 5.0), actual(r + 1, 5.0);
            oracle::multiplyTransposed(B.data(), {r, r}, v.data(), {r, 1}, expected.data());
            std::vector<double> F(static_cast<std::size_t>(projectionFactorSize(r)), -3.25);
            setProjectionFactorIdentity(F.data(), r);
            for (std::int32_t k = 0; k < r; ++k)
                for (std::int32_t t = k; t < r; ++t)
                    F[factorOffset(t, k, r)] = B[t + std::size_t(k) * r];
            projectionFactorProduct(F.data(), r, v.data(), actual.data());
            ASSERT_TRUE(sameBits(expected, actual))
                << "r=" << r << " B:" << fillName(c.bFill) << " v:" << fillName(c.vFill)
                << " first difference at " << firstDifference(expected, actual);
        }
}

// G·B with a triangular B: the terms that multiply B's leading zeros are left
// out for finite rows of G, so this takes rows with and without non-finite
// values, zeros of both signs, columns that are zero throughout, and a long
// inner dimension split into chunks.
TEST_P(ProductPaths, MultiplyMatricesLeadingZerosMatchReference) {
    struct Shape {
        std::int32_t M, K, N;
    };
    const Shape shapes[] = {{16, 5, 5}, {67, 33, 33}, {200, 64, 64}, {130, 130, 130}, {40, 700, 9}};
    std::uint64_t seed = 0;
    for (const Shape& s : shapes)
        for (Fill fill : {Fill::plain, Fill::nonFinite, Fill::zeros}) {
            ++seed;
            const std::vector<double> A = randomInput(std::size_t(s.M) * s.K, 61 * seed, fill);
            std::vector<double> Bm = randomInput(std::size_t(s.K) * s.N, 67 * seed, Fill::plain);
            for (std::int32_t j = 0; j < s.N; ++j)
                for (std::int32_t t = 0; t < s.K; ++t) {
                    double& e = Bm[t + std::size_t(j) * s.K];
                    // Above the diagonal zeros, −0.0 in every third column; column 3
                    // all zero; column 5 zero one row further down.
                    if (t < j || j == 3 || (j == 5 && t == j)) e = (j % 3 == 0) ? -0.0 : 0.0;
                }
            std::vector<double> expected(std::size_t(s.M) * s.N, 42.0);
            std::vector<double> actual = expected;
            reference::multiplyMatrices(A.data(), Bm.data(), expected.data(), s.M, s.K, s.N);
            multiplyMatrices(A.data(), Bm.data(), actual.data(), s.M, s.K, s.N);
            ASSERT_TRUE(sameBits(expected, actual))
                << "M=" << s.M << " K=" << s.K << " N=" << s.N << " fill=" << fillName(fill)
                << " first difference at " << firstDifference(expected, actual);
        }
}

// The pipeline's row sums: one sum per row from 0.0 in ascending column order,
// written plainly here, against every path; rows and columns off the lanes and
// the grouping by four, a leading dimension beyond the rows, every fill.
TEST_P(ProductPaths, SumRowsMatchesThePlainSums) {
    std::uint64_t seed = 0;
    for (RowSum kind : {RowSum::products, RowSum::squaredDifferences})
        for (bool centred : {false, true})
            for (Fill fill : {Fill::plain, Fill::zeros, Fill::nonFinite, Fill::subnormal})
                for (std::int64_t rows : {0, 1, 3, 4, 7, 8, 9, 17, 37, 513})
                    for (std::int64_t cols : {0, 1, 3, 4, 5, 8, 11, 33}) {
                        ++seed;
                        const std::int64_t lda = rows + 3;
                        const std::vector<double> A =
                            randomInput(static_cast<std::size_t>(lda * cols + 1), 31 * seed, fill);
                        const std::vector<double> c = randomInput(cols + 1, 37 * seed, fill);
                        const std::vector<double> x = randomInput(cols + 1, 41 * seed, fill);
                        std::vector<double> expected(rows + 1, 5.0), actual(rows + 1, 5.0);
                        for (std::int64_t i = 0; i < rows; ++i) {
                            double sum = 0.0;
                            for (std::int64_t t = 0; t < cols; ++t) {
                                const double a = centred ? A[i + t * lda] - c[t] : A[i + t * lda];
                                const double d = a - x[t];
                                sum = exact::add(sum, kind == RowSum::products ? exact::mul(a, x[t])
                                                                               : exact::mul(d, d));
                            }
                            expected[i] = sum;
                        }
                        sumRows(kind, A.data(), lda, rows, cols, centred ? c.data() : nullptr,
                                x.data(), actual.data());
                        ASSERT_TRUE(sameBits(expected, actual))
                            << "rows=" << rows << " cols=" << cols << " " << fillName(fill)
                            << (centred ? " centred" : "") << " first difference at "
                            << firstDifference(expected, actual);
                    }
}

// The finiteness of G·B comes from the kernel's stores: it must say "not
// finite" exactly when some output element is, whichever row block, column
// group or chunk of the inner dimension holds it, and for finite inputs whose
// sums overflow.
TEST_P(ProductPaths, FiniteFlagTellsWhetherEveryOutputIsFinite) {
    struct Case {
        std::int32_t M, K, N;
        std::int32_t row, column;  // where the overflowing or NaN input goes, −1: none
        double value;
    };
    const double huge = 1e300;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {70, 9, 5, -1, -1, 0.0},      {70, 9, 5, 0, 0, huge},        {70, 9, 5, 33, 4, huge},
        {70, 9, 5, 66, 2, huge},      {70, 9, 5, 69, 1, huge},       {70, 9, 5, 69, 8, nan},
        {7, 3, 3, 6, 2, huge},        {40, 1100, 3, 39, 1099, huge}, {40, 1100, 3, -1, -1, 0.0},
        {300, 64, 64, 257, 63, huge}, {300, 64, 64, 5, 0, nan},
    };
    for (const Case& c : cases) {
        std::vector<double> A = randomInput(std::size_t(c.M) * c.K, c.M + c.K, Fill::plain);
        std::vector<double> Bm = randomInput(std::size_t(c.K) * c.N, c.N, Fill::plain);
        if (c.row >= 0) {
            A[c.row + std::size_t(c.column) * c.M] = c.value;
            // B's row of that term large too, so that a finite huge A overflows.
            for (std::int32_t j = 0; j < c.N; ++j) Bm[c.column + std::size_t(j) * c.K] = huge;
        }
        std::vector<double> expected(std::size_t(c.M) * c.N, 42.0);
        std::vector<double> actual = expected;
        reference::multiplyMatrices(A.data(), Bm.data(), expected.data(), c.M, c.K, c.N);
        const bool finite =
            multiplyMatricesFinite(A.data(), Bm.data(), actual.data(), c.M, c.K, c.N);
        bool expectedFinite = true;
        for (double x : expected) expectedFinite = expectedFinite && std::isfinite(x);
        EXPECT_EQ(finite, expectedFinite) << "M=" << c.M << " K=" << c.K << " N=" << c.N
                                          << " at row " << c.row << ", term " << c.column;
        EXPECT_TRUE(sameBits(expected, actual)) << "M=" << c.M << " K=" << c.K << " N=" << c.N;
    }
}

// Sets the product's thread limit while alive.
class ThreadLimit {
public:
    explicit ThreadLimit(int threads) : previous_(productThreadLimit()) {
        setProductThreadLimit(threads);
    }
    ~ThreadLimit() { setProductThreadLimit(previous_); }

private:
    int previous_;
};

// Each output row is computed by one thread in the one fixed order: the bits,
// and the finiteness flag, are the same at any thread count.
TEST_P(ProductPaths, SameBitsAtEveryThreadCount) {
    struct Shape {
        std::int32_t M, K, N;
    };
    // Tall enough to split among all the hardware threads; rows that leave
    // every remainder of the slices and blocks.
    const Shape shapes[] = {{4001, 130, 130}, {2603, 64, 64}, {1000, 700, 9}};
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    std::uint64_t seed = 0;
    for (const Shape& s : shapes) {
        ++seed;
        const std::vector<double> A = randomInput(std::size_t(s.M) * s.K, 71 * seed,
                                                  seed == 2 ? Fill::nonFinite : Fill::plain);
        std::vector<double> Bm = randomInput(std::size_t(s.K) * s.N, 73 * seed, Fill::plain);
        for (std::int32_t j = 0; j < s.N; ++j)
            for (std::int32_t t = 0; t < j && t < s.K; ++t) Bm[t + std::size_t(j) * s.K] = 0.0;
        std::vector<double> expected(std::size_t(s.M) * s.N);
        reference::multiplyMatrices(A.data(), Bm.data(), expected.data(), s.M, s.K, s.N);
        bool expectedFinite = true;
        for (double x : expected) expectedFinite = expectedFinite && std::isfinite(x);
        for (int threads : {1, 2, 4, hardware > 0 ? hardware : 1}) {
            ThreadLimit limit(threads);
            std::vector<double> actual(expected.size(), 42.0);
            const bool finite =
                multiplyMatricesFinite(A.data(), Bm.data(), actual.data(), s.M, s.K, s.N);
            EXPECT_EQ(finite, expectedFinite) << "M=" << s.M << ", " << threads << " threads";
            ASSERT_TRUE(sameBits(expected, actual))
                << "M=" << s.M << " K=" << s.K << " N=" << s.N << ", " << threads
                << " threads, first difference at " << firstDifference(expected, actual);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ProductPaths, ::testing::ValuesIn(kAllPaths), pathName);

TEST(ProductThreads, LimitDefaultsToTheHardwareWithinBounds) {
    ThreadLimit restore(0);
    const int limit = productThreadLimit();
    EXPECT_GE(limit, 1);
    EXPECT_LE(limit, kDefaultProductThreads);
    setProductThreadLimit(3);
    EXPECT_EQ(productThreadLimit(), 3);
    setProductThreadLimit(0);
    EXPECT_EQ(productThreadLimit(), limit);
}

TEST(KernelPathSelection, ScalarAlwaysAvailableAndBestIsSupported) {
    EXPECT_TRUE(kernelPathSupported(KernelPath::scalar));
    EXPECT_TRUE(kernelPathSupported(bestKernelPath()));
    ForcedPath forced(KernelPath::scalar);
    EXPECT_TRUE(forced.ok());
    EXPECT_EQ(activeKernelPath(), KernelPath::scalar);
}

TEST(KernelPathSelection, UnsupportedPathLeavesSelectionAlone) {
    for (KernelPath p : kAllPaths) {
        if (kernelPathSupported(p)) continue;
        const KernelPath before = activeKernelPath();
        EXPECT_FALSE(selectKernelPath(p)) << kernelPathName(p);
        EXPECT_EQ(activeKernelPath(), before);
    }
    EXPECT_FALSE(selectKernelPath(static_cast<KernelPath>(17)));
}

}  // namespace
}  // namespace kelvara
