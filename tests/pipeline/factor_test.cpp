/*
 * Tests factorKernel, which builds a low-rank factor G of a kernel matrix one pivot column at a
 * time. Most tests go through factorOf, which allocates the storage, makes the call and trims G to
 * the rank reached. Two oracles check the numbers: formedKernel with textbookFactor, compared
 * within tolerances, and plainFactor, compared bit for bit across kernel paths, thread counts and
 * lookaheads. Two UserKernel classes play the part of a host's own kernel function. The other
 * tests cover the toolbox's stored results, refusal texts, the default rank, progress lines and
 * interruption.
 */
#include "pipeline/factor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernels/exact_math.h"
#include "tests/kernels/path_fixture.h"
#include "tests/pipeline/stepping_clock.h"
#include "tests/pipeline/toolbox_octave.h"
#include "tests/support/test_support.h"

namespace kelvara::pipeline {
namespace {

// A column-major matrix the tests own.
struct Matrix {
    std::int64_t rows = 0, cols = 0;
    std::vector<double> values;

    Matrix() = default;
    // Zero-filled, with row i of column j at i + j * rows. Because columns follow one another,
    // cutting values short or appending to it drops or adds whole columns and leaves the others in
    // place.
    Matrix(std::int64_t m, std::int64_t n) : rows(m), cols(n), values(m * n, 0.0) {}
    double& operator()(std::int64_t i, std::int64_t j) { return values[i + j * rows]; }
    double operator()(std::int64_t i, std::int64_t j) const { return values[i + j * rows]; }
    // Both views point into values; resizing the vector or destroying the Matrix leaves them
    // dangling.
    MatrixView view() const { return {values.data(), rows, cols}; }
    MutableMatrixView mutableView() { return {values.data(), rows, cols}; }
};

// Uniform numbers in [0, 1) from a fixed 64-bit generator, the same on every platform.
class Uniform {
public:
    explicit Uniform(std::uint64_t seed) : state_(seed) {}
    double next() {
        // The state steps by a fixed odd constant, wrapping modulo 2^64, and the shifts and
        // multiplications mix a copy of it. The state itself is never mixed, so the sequence
        // depends on the seed and the number of calls alone.
        state_ += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        // Shifting right by 11 leaves 53 bits, which a double holds exactly, and the product with
        // 2^-53 is exact too. The result is therefore below 1 with no rounding.
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
    }

private:
    std::uint64_t state_;
};

// Points uniform in [-scale, scale). The values are drawn column by column, so changing n changes
// the later columns as well, not just the added rows.
Matrix randomPoints(std::int64_t n, std::int64_t d, std::uint64_t seed, double scale = 1) {
    Uniform uniform(seed);
    Matrix X(n, d);
    for (double& v : X.values) v = scale * (2 * uniform.next() - 1);
    return X;
}

struct FactorRun {
    Status status = Status::done();
    Factor factor;
    Matrix G;  // the first r columns only
};

// Runs factorKernel on storage as wide as factorColumnLimit allows, then cuts G to the rank
// reached. After a refusal G keeps its full width and means nothing, so callers look at the status
// first.
FactorRun factorOf(const Matrix& X, const FactorOptions& options,
                   Interruption& interruption = noInterruption(),
                   const ProgressOutput& progress = {}) {
    FactorRun run;
    Matrix storage(X.rows, factorColumnLimit(X.rows, options));
    run.status =
        factorKernel(X.view(), options, storage.mutableView(), run.factor, interruption, progress);
    if (run.status.ok()) {
        // Storage is column-major, so keeping the first rows * rank values keeps exactly the first
        // rank columns.
        storage.cols = run.factor.rank;
        storage.values.resize(static_cast<std::size_t>(X.rows * run.factor.rank));
    }
    run.G = storage;
    return run;
}

// A sigma of 0 leaves options.sigma unset, so that the factor takes the width from the data; the
// default arguments are therefore how a test asks for the automatic width.
FactorOptions namedOptions(KernelKind kernel, double sigma = 0, double degree = 2,
                           double offset = 1) {
    FactorOptions options;
    options.kernel = kernel;
    if (sigma > 0) options.sigma = sigma;
    options.degree = degree;
    options.offset = offset;
    return options;
}

// Fixes the rank and sets Tol to 0, so that the tolerance does not end the factor while a diagonal
// above zero is left. Tests use it to compare a known number of columns.
FactorOptions exact(FactorOptions options, std::int64_t rank) {
    options.rank = static_cast<double>(rank);
    options.tol = 0;
    return options;
}

// ---- An independent oracle: the kernel formed in full, factored by the textbook steps ----

// The kernel matrix by its definition, on the points centred by their mean
// (linear, rbf) or as given (poly), with the C library's exp and pow.
Matrix formedKernel(const Matrix& X, const FactorOptions& options, double sigma) {
    const std::int64_t n = X.rows, d = X.cols;
    Matrix Z = X;
    // Centring changes linear values but not rbf distances, apart from rounding. The polynomial
    // kernel must see the points as given, since its Offset is added to their raw dot product.
    if (options.kernel != KernelKind::poly)
        for (std::int64_t j = 0; j < d; ++j) {
            double mean = 0;
            for (std::int64_t i = 0; i < n; ++i) mean += X(i, j);
            mean /= static_cast<double>(n);
            for (std::int64_t i = 0; i < n; ++i) Z(i, j) = X(i, j) - mean;
        }
    Matrix K(n, n);
    for (std::int64_t a = 0; a < n; ++a)
        for (std::int64_t b = 0; b < n; ++b) {
            double dot = 0, distance = 0;
            for (std::int64_t j = 0; j < d; ++j) {
                dot += Z(a, j) * Z(b, j);
                distance += (Z(a, j) - Z(b, j)) * (Z(a, j) - Z(b, j));
            }
            K(a, b) = options.kernel == KernelKind::linear ? dot
                      : options.kernel == KernelKind::rbf
                          ? std::exp(-distance / (2 * sigma * sigma))
                          : std::pow(dot + options.offset, options.degree);
        }
    return K;
}

struct Textbook {
    std::vector<std::int64_t> pivots;
    Matrix G;
    double residual = 0;
};

// Pivoted Cholesky on the full matrix, G growing by a column a step. For K = [4 2; 2 3] the first
// pivot is point 0 with column (2, 1), which leaves a diagonal of 3 - 1 = 2 at point 1. At rank 1
// the residual is 2; a second column (0, √2) brings it to 0, up to rounding.
Textbook textbookFactor(const Matrix& K, std::int64_t rank) {
    const std::int64_t n = K.rows;
    Textbook out;
    out.G = Matrix(n, 0);
    std::vector<double> diagonal(n);
    for (std::int64_t i = 0; i < n; ++i) diagonal[i] = K(i, i);
    for (std::int64_t r = 0; r < rank; ++r) {
        // max_element returns the first of equal values, so ties go to the lowest index. The
        // pivots are compared exactly, so the factor under test has to break ties the same way.
        const std::int64_t p =
            std::max_element(diagonal.begin(), diagonal.end()) - diagonal.begin();
        // Written as a negation so that a NaN diagonal stops the loop as well as a zero or
        // negative one.
        if (!(diagonal[p] > 0)) break;
        std::vector<double> g(n);
        for (std::int64_t i = 0; i < n; ++i) {
            double s = K(i, p);
            for (std::int64_t k = 0; k < r; ++k) s -= out.G(i, k) * out.G(p, k);
            g[i] = s / std::sqrt(diagonal[p]);
        }
        // In exact arithmetic earlier pivots' rows are zero in this column; setting them removes
        // the rounding. p is not in the list yet, so its own entry is set to the square root of
        // its diagonal on the next line.
        for (std::int64_t q : out.pivots) g[q] = 0;
        g[p] = std::sqrt(diagonal[p]);
        out.pivots.push_back(p);
        out.G.cols = r + 1;
        out.G.values.insert(out.G.values.end(), g.begin(), g.end());
        for (std::int64_t i = 0; i < n; ++i) diagonal[i] -= g[i] * g[i];
        // p has joined the list by now, so its diagonal is cleared too. A pivot can then not be
        // picked twice, and rounding left at pivots adds nothing to the residual.
        for (std::int64_t q : out.pivots) diagonal[q] = 0;
    }
    for (double v : diagonal) out.residual += v;
    return out;
}

// Runs over the entries of A, so B must have at least as many; the test calls it on two n×n
// matrices.
double largestDifference(const Matrix& A, const Matrix& B) {
    double largest = 0;
    for (std::size_t k = 0; k < A.values.size(); ++k)
        largest = std::max(largest, std::abs(A.values[k] - B.values[k]));
    return largest;
}

// How far G is from the expected factor, column by column, in the units that
// column's arithmetic works in: a column is the kernel column less the earlier
// columns' products, divided by its pivot, so its rounding is about ulp(the
// largest diagonal) / pivot. Returns max over k of |ΔG(:, k)|·pivot_k over the
// largest diagonal (the first pivot squared): a few 1e-16 where they agree.
double columnError(const Matrix& G, const Matrix& expected,
                   const std::vector<std::int64_t>& pivots) {
    double worst = 0;
    for (std::int64_t k = 0; k < expected.cols; ++k) {
        double difference = 0;
        for (std::int64_t i = 0; i < expected.rows; ++i)
            difference = std::max(difference, std::abs(G(i, k) - expected(i, k)));
        // Weighting by the column's own pivot allows for the larger rounding of columns with small
        // pivots. With a largest diagonal of 4, a column whose pivot entry is 0.5 and whose worst
        // difference is 4e-15 scores 0.5 * 4e-15 / 4 = 5e-16.
        worst = std::max(worst, difference * std::abs(expected(pivots[k], k)));
    }
    // Reads pivots[0], so the expected factor needs at least one column.
    const double largestDiagonal = expected(pivots[0], 0) * expected(pivots[0], 0);
    return worst / largestDiagonal;
}

double largestMagnitude(const Matrix& A) {
    double largest = 0;
    for (double v : A.values) largest = std::max(largest, std::abs(v));
    return largest;
}

// Forms G·Gᵀ in full, which takes rows² * cols products: meant for the small matrices of these
// tests.
Matrix timesTransposed(const Matrix& G) {
    Matrix K(G.rows, G.rows);
    for (std::int64_t a = 0; a < G.rows; ++a)
        for (std::int64_t b = 0; b < G.rows; ++b) {
            double s = 0;
            for (std::int64_t k = 0; k < G.cols; ++k) s += G(a, k) * G(b, k);
            K(a, b) = s;
        }
    return K;
}

TEST(Factor, TakesTheTextbookPivotsAndFactorOfTheFormedKernel) {
    const Matrix X = randomPoints(24, 3, 11);
    const struct {
        const char* name;
        FactorOptions options;
    } cases[] = {{"linear", namedOptions(KernelKind::linear)},
                 {"rbf 0.7", namedOptions(KernelKind::rbf, 0.7)},
                 {"rbf 2", namedOptions(KernelKind::rbf, 2)},
                 {"poly 3, 2", namedOptions(KernelKind::poly, 0, 3, 2)},
                 {"poly 2.5, 4", namedOptions(KernelKind::poly, 0, 2.5, 4)}};
    for (const auto& c : cases) {
        // Beyond the data's rank a linear factor is rounding, and a kernel of a
        // degree that is not whole need not be positive semi-definite.
        const std::int64_t fullRank = c.options.kernel == KernelKind::linear ? 3
                                      : c.options.degree == 2.5              ? 8
                                                                             : 24;
        for (std::int64_t rank : {std::int64_t{1}, std::int64_t{3}, fullRank}) {
            SCOPED_TRACE(std::string(c.name) + ", rank " + std::to_string(rank));
            const FactorRun run = factorOf(X, exact(c.options, rank));
            ASSERT_TRUE(run.status.ok()) << run.status.message();
            // value_or(1) only fills in a number for the kernels that have no width; both rbf
            // cases set theirs.
            const Matrix K = formedKernel(X, c.options, c.options.sigma.value_or(1));
            const Textbook oracle = textbookFactor(K, rank);
            EXPECT_EQ(run.factor.pivots, oracle.pivots);
            ASSERT_EQ(run.G.cols, oracle.G.cols);
            const double scale = largestMagnitude(K);
            EXPECT_LE(columnError(run.G, oracle.G, oracle.pivots), 1e-12);
            // The residual is what is left of the diagonal after subtractions, so its rounding
            // follows the kernel's largest value, not its own size, which may be near zero.
            EXPECT_NEAR(run.factor.residual, oracle.residual, 1e-11 * scale);
            double trace = 0;
            for (std::int64_t i = 0; i < X.rows; ++i) trace += K(i, i);
            EXPECT_NEAR(run.factor.trace, trace, 1e-13 * trace);
            // With as many pivots as points nothing is left out, so G·Gᵀ must give back the kernel
            // itself. Lower ranks only approximate it.
            if (rank == X.rows) {
                EXPECT_LE(largestDifference(timesTransposed(run.G), K), 1e-12 * scale);
            }
        }
    }
}

TEST(Factor, TheLinearKernelStopsAtTheDataRankWithThePivotsRowsLowerTriangular) {
    const Matrix X = randomPoints(30, 3, 5);
    const FactorRun run = factorOf(X, FactorOptions());
    ASSERT_TRUE(run.status.ok()) << run.status.message();
    EXPECT_EQ(run.factor.rank, 3);
    // The absolute value matters, because rounding can leave a sum slightly below zero.
    EXPECT_LT(std::abs(run.factor.residual), 1e-10 * run.factor.trace);
    // G(pivots, :) is lower triangular, its zeros exact.
    for (std::int64_t a = 0; a < 3; ++a)
        for (std::int64_t k = a + 1; k < 3; ++k) EXPECT_EQ(run.G(run.factor.pivots[a], k), 0.0);
    EXPECT_TRUE(run.factor.droppedTrace.empty());
    Matrix points(3, 3);
    // The gathered rows must follow the order of the pivots, not of X, to line up with the rows of
    // G(pivots, :).
    gatherRows(X.view(), run.factor.pivots, points.mutableView());
    for (std::int64_t a = 0; a < 3; ++a)
        for (std::int64_t j = 0; j < 3; ++j) EXPECT_EQ(points(a, j), X(run.factor.pivots[a], j));
}

TEST(Factor, TolStopsOnceTheLargestRemainingDiagonalIsAtOrBelowIt) {
    const Matrix X = randomPoints(40, 2, 9);
    FactorOptions options = namedOptions(KernelKind::rbf, 4);
    options.rank = 40;
    options.tol = 0.01;
    const FactorRun run = factorOf(X, options);
    ASSERT_TRUE(run.status.ok());
    ASSERT_LT(run.factor.rank, 40);
    const Matrix K = formedKernel(X, options, 4);
    const Matrix approximation = timesTransposed(run.G);
    double largest = 0;
    // The diagonal of K - G·Gᵀ is what the factor compares with Tol as it runs, here worked out
    // afresh from the finished G. That is why the bound below allows 1e-14 for rounding.
    for (std::int64_t i = 0; i < X.rows; ++i)
        largest = std::max(largest, K(i, i) - approximation(i, i));
    EXPECT_LE(largest, 0.01 + 1e-14);
    // One step fewer leaves a diagonal above Tol: it did not stop early.
    const FactorRun shorter = factorOf(X, exact(options, run.factor.rank - 1));
    const Matrix before = timesTransposed(shorter.G);
    double left = 0;
    for (std::int64_t i = 0; i < X.rows; ++i) left = std::max(left, K(i, i) - before(i, i));
    EXPECT_GT(left, 0.01);
}

// ---- kelvara_factor's factor on the shipped data ----

struct ToolboxCase {
    // One factor as the toolbox wrote it. The pivots are held here counted from 0, and warned
    // tells whether a dropped trace was reported.
    std::int64_t n, d, r;
    double sigma, residual, trace;
    bool warned;
    std::vector<std::int64_t> pivots;
    Matrix X, G;
};

// Reads seven doubles (n, d, r, sigma, residual, trace, warned), then r pivots, then X and G
// column by column. All of it is stored as 8-byte doubles, counts and flags included, so a change
// in that layout must be made on the writing side too.
[[maybe_unused]] bool readCase(const std::string& file, ToolboxCase& c) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    double head[7];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    c.n = static_cast<std::int64_t>(head[0]);
    c.d = static_cast<std::int64_t>(head[1]);
    c.r = static_cast<std::int64_t>(head[2]);
    c.sigma = head[3];
    c.residual = head[4];
    c.trace = head[5];
    c.warned = head[6] != 0;
    std::vector<double> pivots(c.r);
    in.read(reinterpret_cast<char*>(pivots.data()), c.r * 8);
    // Octave counts points from 1 and the pipeline from 0.
    for (double p : pivots) c.pivots.push_back(static_cast<std::int64_t>(p) - 1);
    c.X = Matrix(c.n, c.d);
    in.read(reinterpret_cast<char*>(c.X.values.data()), c.n * c.d * 8);
    c.G = Matrix(c.n, c.r);
    in.read(reinterpret_cast<char*>(c.G.values.data()), c.n * c.r * 8);
    // A read that comes up short puts the stream in a failed state that later reads do not clear,
    // so testing once at the end covers the pivots, X and G.
    return static_cast<bool>(in);
}

// kelvara_factor runs this very factor through kelvara_core: its pivots,
// factor, traces and Sigma are the pipeline's bit for bit.
TEST(Factor, KelvaraFactorIsThePipelinesOnTheShippedData) {
    if (!octaveInstalled()) GTEST_SKIP() << "octave-cli is not installed: nothing to compare with";
    if (!octaveModuleBuilt())
        GTEST_SKIP() << "the Octave module is not built here: nothing to factor with";
    const std::string folder = KELVARA_TEST_OUTPUT_DIR;
    // Octave has to finish before the loop below, which reads the files it leaves in this folder.
    const std::string command = toolboxCommand("toolbox_factors('" + folder + "')");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const char* names[] = {"linear", "rbf", "rbf 3", "poly 3, 2"};
    const FactorOptions options[] = {
        namedOptions(KernelKind::linear), namedOptions(KernelKind::rbf),
        namedOptions(KernelKind::rbf, 3), namedOptions(KernelKind::poly, 0, 3, 2)};
    // Files are numbered from 1, with four kernels for each of three data sets: k = 6 is wine with
    // 'rbf 3', from factor_case_7.bin. names and options must keep the same order as each other
    // and as the files.
    for (int k = 0; k < 12; ++k) {
        const char* set = k < 4 ? "iris" : k < 8 ? "wine" : "digits";
        SCOPED_TRACE(std::string(set) + ", " + names[k % 4]);
        ToolboxCase expected;
        ASSERT_TRUE(readCase(folder + "/factor_case_" + std::to_string(k + 1) + ".bin", expected));
        // Factors the X read from the file, not a copy of the data set from elsewhere, so both
        // sides start from the same bits.
        const FactorRun run = factorOf(expected.X, options[k % 4]);
        ASSERT_TRUE(run.status.ok()) << run.status.message();
        EXPECT_EQ(run.factor.pivots, expected.pivots);
        ASSERT_EQ(run.G.cols, expected.r);
        // Only the rbf kernel has a width to compare; for the others the optional is not
        // dereferenced.
        if (options[k % 4].kernel == KernelKind::rbf) {
            EXPECT_TRUE(kelvara::testing::sameBits({*run.factor.sigma}, {expected.sigma}));
        }
        EXPECT_TRUE(kelvara::testing::sameBits(run.G.values, expected.G.values));
        EXPECT_TRUE(kelvara::testing::sameBits({run.factor.trace}, {expected.trace}));
        EXPECT_TRUE(kelvara::testing::sameBits({run.factor.residual}, {expected.residual}));
        EXPECT_EQ(!run.factor.droppedTrace.empty(), expected.warned);
    }
}

// ---- The RBF kernel far from the origin ----

TEST(Factor, TheRbfKernelFarFromTheOriginIsPositiveSemiDefiniteAndAccurate) {
    // Two clusters, near +1e5 and -1e5 in every feature, their offsets
    // multiples of 1/64: every point is exact, and so is the kernel's value
    // from the offsets. From |x|^2 + |y|^2 - 2 x·y the distances would be off
    // by about 1e-6 and the kernel not positive semi-definite.
    const std::int64_t n = 40, d = 3;
    const double sigma = 0.5;
    Uniform uniform(21);
    Matrix offsets(n, d), X(n, d);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < d; ++j) {
            // Rounds down to one of 0, 1/64, ..., 63/64. Such a fraction added to ±1e5 fits a
            // double exactly, so differences of points within a cluster equal differences of their
            // offsets.
            offsets(i, j) = std::floor(64 * uniform.next()) / 64;
            X(i, j) = (i % 2 == 0 ? 1e5 : -1e5) + offsets(i, j);
        }
    FactorOptions options = namedOptions(KernelKind::rbf, sigma);
    options.rank = static_cast<double>(n);
    const FactorRun run = factorOf(X, options);
    ASSERT_TRUE(run.status.ok()) << run.status.message();
    const Matrix approximation = timesTransposed(run.G);
    double worst = 0;
    for (std::int64_t a = 0; a < n; ++a)
        for (std::int64_t b = 0; b < n; ++b) {
            double distance = 0;
            for (std::int64_t j = 0; j < d; ++j)
                distance += (offsets(a, j) - offsets(b, j)) * (offsets(a, j) - offsets(b, j));
            // Even and odd rows form the two clusters. Across them each feature differs by about
            // 2e5, so the exponent is near -2.4e11 and exp gives 0; writing 0.0 loses nothing.
            const double k = a % 2 == b % 2 ? std::exp(-distance / (2 * sigma * sigma)) : 0.0;
            worst = std::max(worst, std::abs(approximation(a, b) - k));
        }
    EXPECT_LE(worst, 1e-9);
}

// ---- Threads ----

std::vector<int> threadCounts() {
    // The last count depends on the machine and may repeat one of the others, which costs time but
    // changes no result.
    return {1, 2, 4, threadCount(0)};
}

using testing::sameBits;

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Factor, GivesTheSameBitsAtAnyThreadCount) {
    // Many chunks of rows, so that every thread has some.
    const Matrix X = randomPoints(3000, 5, 17);
    const struct {
        const char* name;
        FactorOptions options;
    } cases[] = {{"linear", namedOptions(KernelKind::linear)},
                 {"rbf", namedOptions(KernelKind::rbf)},
                 {"rbf 0.3", namedOptions(KernelKind::rbf, 0.3)},
                 {"poly 3, 1", namedOptions(KernelKind::poly, 0, 3, 1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactorOptions options = c.options;
        options.threads = 1;
        const FactorRun reference = factorOf(X, options);
        ASSERT_TRUE(reference.status.ok()) << reference.status.message();
        // Guards against a comparison that means little: a factor of only a few columns would
        // hardly exercise the sums over earlier columns. The linear case has 5 features, so it can
        // reach 5.
        ASSERT_GT(reference.factor.rank, 4);
        for (int threads : threadCounts()) {
            SCOPED_TRACE(threads);
            options.threads = threads;
            const FactorRun run = factorOf(X, options);
            ASSERT_TRUE(run.status.ok());
            EXPECT_EQ(run.factor.pivots, reference.factor.pivots);
            EXPECT_TRUE(sameBits(run.G.values, reference.G.values));
            EXPECT_TRUE(sameBits(run.factor.center, reference.factor.center));
            EXPECT_TRUE(sameBits(run.factor.residual, reference.factor.residual));
            EXPECT_TRUE(sameBits(run.factor.trace, reference.factor.trace));
            // Kernels without a width give 0 on both sides, so one line serves all four cases.
            EXPECT_TRUE(sameBits(run.factor.sigma.value_or(0), reference.factor.sigma.value_or(0)));
        }
    }
}

// ---- The arithmetic as documented, written plainly: the same bits ----

// Each kernel entry one sum over the features from 0.0 in ascending order, the
// centre the column sums in row order over n; each column of G the kernel
// column less one sum over the earlier columns from 0.0, divided by the pivot.
struct PlainFactor {
    std::vector<std::int64_t> pivots;
    Matrix G;
    double residual = 0;
};

// Takes the kernel with its parameters already settled, usually from a finished run, so that a
// width chosen from the data is the same number in both computations. Its order of operations is
// the specification: regrouping a sum changes the last bits and makes the tests fail.
PlainFactor plainFactor(const Matrix& X, const NamedKernel& kernel, std::int64_t rank) {
    const std::int64_t n = X.rows, d = X.cols;
    std::vector<double> c(d, 0.0);
    if (kernel.kind != KernelKind::poly)
        for (std::int64_t j = 0; j < d; ++j) {
            double sum = 0.0;
            for (std::int64_t i = 0; i < n; ++i) sum += X(i, j);
            c[j] = sum / static_cast<double>(n);
        }
    const auto entry = [&](std::int64_t a, std::int64_t b) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < d; ++j) {
            const double x = X(a, j) - c[j], y = X(b, j) - c[j];
            sum += kernel.kind == KernelKind::rbf ? (x - y) * (x - y) : x * y;
        }
        // Uses the project's own math::exp and math::pow, not the C library's as formedKernel
        // does, because only the same functions can give the same bits.
        if (kernel.kind == KernelKind::rbf)
            return math::exp(-sum / (2 * (kernel.sigma * kernel.sigma)));
        if (kernel.kind == KernelKind::poly) return math::pow(sum + kernel.offset, kernel.degree);
        return sum;
    };
    PlainFactor out;
    out.G = Matrix(n, rank);
    // Room for all rank columns is taken at once and cols counts those done. Indexing uses rows
    // alone, so G(i, r) works before and after cols moves on.
    out.G.cols = 0;
    std::vector<double> diagonal(n);
    for (std::int64_t i = 0; i < n; ++i) diagonal[i] = entry(i, i);
    for (std::int64_t r = 0; r < rank; ++r) {
        const std::int64_t p =
            std::max_element(diagonal.begin(), diagonal.end()) - diagonal.begin();
        if (!(diagonal[p] > 0)) break;
        const double pivot = std::sqrt(diagonal[p]);
        out.G.cols = r + 1;
        for (std::int64_t i = 0; i < n; ++i) {
            double sum = 0.0;
            // The products are added up first and subtracted once, where textbookFactor subtracts
            // them one at a time. The two agree in exact arithmetic but round differently, so only
            // this form can be held to the bit.
            for (std::int64_t k = 0; k < r; ++k) sum += out.G(i, k) * out.G(p, k);
            out.G(i, r) = (entry(i, p) - sum) / pivot;
        }
        // The pivots chosen before p get exact zeros, and the row of p then gets the pivot itself
        // in place of the quotient just stored there.
        for (std::int64_t q : out.pivots) out.G(q, r) = 0;
        out.G(p, r) = pivot;
        out.pivots.push_back(p);
        for (std::int64_t i = 0; i < n; ++i) diagonal[i] = diagonal[i] - out.G(i, r) * out.G(i, r);
        for (std::int64_t q : out.pivots) diagonal[q] = 0;
    }
    for (double v : diagonal) out.residual += v;
    // Drops the columns not reached if the loop stopped early, so that the values can be compared
    // whole with a trimmed G.
    out.G.values.resize(static_cast<std::size_t>(n * out.G.cols));
    return out;
}

TEST(Factor, GivesTheBitsOfThePlainlyWrittenArithmeticOnEveryKernelPath) {
    // Several chunks of rows, and feature and column counts off the lanes and
    // the grouping by four.
    for (KernelPath path : testing::kAllPaths) {
        // The forced path holds while this object lives, that is for one pass of the loop. A path
        // that cannot be forced is skipped, not failed.
        testing::ForcedPath forced(path);
        if (!forced.ok()) continue;
        for (std::int64_t d : {1, 3, 4, 7}) {
            const Matrix X = randomPoints(1100, d, 40 + d, 3);
            for (const FactorOptions& options :
                 {namedOptions(KernelKind::linear), namedOptions(KernelKind::rbf, 0.8),
                  namedOptions(KernelKind::poly, 0, 3, 1.5)}) {
                SCOPED_TRACE(std::string(kernelPathName(path)) + ", d " + std::to_string(d));
                // A linear kernel has no more directions than features. The others get 23 columns,
                // five groups of four and three over, so the remainder code runs too.
                const std::int64_t rank = options.kernel == KernelKind::linear ? d : 23;
                const FactorRun run = factorOf(X, exact(options, rank));
                ASSERT_TRUE(run.status.ok()) << run.status.message();
                // Passing the run's own kernel hands over the parameters the factor settled on.
                const PlainFactor plain = plainFactor(X, run.factor.kernel, rank);
                EXPECT_EQ(run.factor.pivots, plain.pivots);
                EXPECT_TRUE(sameBits(run.G.values, plain.G.values));
                EXPECT_TRUE(sameBits(run.factor.residual, plain.residual));
            }
        }
    }
}

TEST(Factor, SumsTakenAheadForLikelyPivotsChangeNoBit) {
    // A rank high enough for many slots, so that steps both carry a slot's sums
    // on and pass over all of G; any slot count, path and thread count must give
    // the plain arithmetic's bits.
    const Matrix X = randomPoints(1100, 6, 71, 3);
    for (KernelPath path : testing::kAllPaths) {
        testing::ForcedPath forced(path);
        if (!forced.ok()) continue;
        for (const FactorOptions& named :
             {namedOptions(KernelKind::rbf, 0.6), namedOptions(KernelKind::poly, 0, 3, 1.5)}) {
            // Each kernel and path is checked at four lookaheads with two thread counts, eight
            // runs in all against one plain factor, which is computed once because it depends on
            // neither setting.
            const std::int64_t rank = 160;
            const FactorRun first = factorOf(X, exact(named, rank));
            ASSERT_TRUE(first.status.ok()) << first.status.message();
            const PlainFactor plain = plainFactor(X, first.factor.kernel, rank);
            for (std::int64_t lookahead : {0, 1, 3, 16})
                for (int threads : {1, 4}) {
                    SCOPED_TRACE(std::string(kernelPathName(path)) + ", lookahead " +
                                 std::to_string(lookahead) + ", threads " +
                                 std::to_string(threads));
                    FactorOptions options = exact(named, rank);
                    options.lookahead = lookahead;
                    options.threads = threads;
                    const FactorRun run = factorOf(X, options);
                    ASSERT_TRUE(run.status.ok()) << run.status.message();
                    EXPECT_EQ(run.factor.pivots, plain.pivots);
                    EXPECT_TRUE(sameBits(run.G.values, plain.G.values));
                    EXPECT_TRUE(sameBits(run.factor.residual, plain.residual));
                }
        }
    }
}

// ---- A user's kernel ----

Matrix selectRows(const Matrix& points, const RowSet& rows) {
    Matrix out(rows.count, points.cols);
    for (std::int64_t k = 0; k < rows.count; ++k)
        for (std::int64_t j = 0; j < points.cols; ++j) out(k, j) = points(rows[k], j);
    return out;
}

// A user's kernel as a host implements one: the two point sets made from the
// rows asked for, then the function called on them (here a named kernel's).
class NamedAsUser final : public UserKernel {
public:
    // Keeps a reference to the points, so they must outlive this object; the kernel's parameters
    // are copied.
    NamedAsUser(const Matrix& points, NamedKernel kernel) : points_(points), kernel_(kernel) {}
    Status evaluate(const RowSet& rows, const RowSet& others, MutableMatrixView out) override {
        // Adds to the vector without a lock, which relies on the factor calling a user's kernel
        // from one thread only. The test checks that rule through these ids.
        callers_.push_back(std::this_thread::get_id());
        namedKernelBlock(kernel_, selectRows(points_, rows).view(),
                         selectRows(points_, others).view(), nullptr, out);
        return Status::done();
    }
    const std::vector<std::thread::id>& callers() const { return callers_; }

private:
    const Matrix& points_;
    NamedKernel kernel_;
    std::vector<std::thread::id> callers_;
};

TEST(Factor, AUsersKernelGivesTheNamedKernelsFactorFromTheCallingThread) {
    const Matrix X = randomPoints(1500, 4, 23);
    for (const FactorOptions& options :
         {namedOptions(KernelKind::linear), namedOptions(KernelKind::rbf, 1.3),
          namedOptions(KernelKind::poly, 0, 3, 1)}) {
        FactorOptions named = options;
        named.threads = 4;
        const FactorRun expected = factorOf(X, named);
        ASSERT_TRUE(expected.status.ok());
        // The user's function sees the points as given: centre them as the named kernel does.
        Matrix centred = X;
        // Subtracts the centre the named run reported, not a mean worked out again here, so both
        // kernels see the same rounded coordinates. The bitwise comparison below depends on it.
        for (std::int64_t i = 0; i < X.rows; ++i)
            for (std::int64_t j = 0; j < X.cols; ++j)
                centred(i, j) = X(i, j) - expected.factor.center[j];
        NamedAsUser kernel(centred, expected.factor.kernel);
        FactorOptions user = named;
        user.kernel = KernelKind::user;
        // A plain pointer to a local object: kernel has to stay alive until factorOf returns.
        user.userKernel = &kernel;
        const FactorRun run = factorOf(centred, user);
        ASSERT_TRUE(run.status.ok()) << run.status.message();
        EXPECT_EQ(run.factor.pivots, expected.factor.pivots);
        EXPECT_TRUE(sameBits(run.G.values, expected.G.values));
        EXPECT_TRUE(sameBits(run.factor.residual, expected.factor.residual));
        EXPECT_TRUE(sameBits(run.factor.trace, expected.factor.trace));
        // A user's kernel gets its points unshifted, so the centre reported is all zeros, one for
        // each feature.
        EXPECT_TRUE(sameBits(run.factor.center, std::vector<double>(X.cols, 0.0)));
        // n calls for the diagonal, one a pivot; all from this thread.
        EXPECT_EQ(kernel.callers().size(), static_cast<std::size_t>(X.rows + run.factor.rank));
        for (std::thread::id caller : kernel.callers())
            EXPECT_EQ(caller, std::this_thread::get_id());
    }
}

// ---- Refusals ----

// A user's kernel given entry by entry, or refusing a call as a host does.
class EntryKernel final : public UserKernel {
public:
    using Entry = std::function<double(const double* a, const double* b, std::int64_t d)>;
    // The entry function may be null when refuseBlocks is true, because evaluate then returns
    // before using it. The points are held by reference and must outlive the kernel.
    EntryKernel(const Matrix& points, Entry entry, bool refuseBlocks = false)
        : points_(points), entry_(std::move(entry)), refuseBlocks_(refuseBlocks) {}
    Status evaluate(const RowSet& rows, const RowSet& others, MutableMatrixView out) override {
        if (refuseBlocks_) return badKernelBlock(rows, others);
        const Matrix A = selectRows(points_, rows), B = selectRows(points_, others);
        std::vector<double> a(A.cols), b(B.cols);
        for (std::int64_t i = 0; i < A.rows; ++i)
            for (std::int64_t k = 0; k < B.rows; ++k) {
                // The coordinates of a point lie a whole column apart in memory, so each pair is
                // copied into contiguous buffers for the entry function.
                for (std::int64_t j = 0; j < A.cols; ++j) a[j] = A(i, j), b[j] = B(k, j);
                out(i, k) = entry_(a.data(), b.data(), A.cols);
            }
        return Status::done();
    }

private:
    const Matrix& points_;
    Entry entry_;
    bool refuseBlocks_;
};

// The number of columns comes from the first row, so there must be at least one row and the others
// must be of the same length. scale multiplies each value.
Matrix fromRows(std::initializer_list<std::initializer_list<double>> rows, double scale = 1) {
    Matrix X(static_cast<std::int64_t>(rows.size()),
             static_cast<std::int64_t>(rows.begin()->size()));
    std::int64_t i = 0;
    for (const auto& row : rows) {
        std::int64_t j = 0;
        for (double v : row) X(i, j++) = scale * v;
        ++i;
    }
    return X;
}

// Puts X above lowerScale times X. With -1 each point meets its own negative: the sixth point of
// the refusal test has x·x = 10.25, so its pair gives -10.25 + 1 = -9.25, which has no real power
// 2.5, while its diagonal 11.25 is fine.
Matrix stacked(const Matrix& X, double lowerScale) {
    Matrix out(2 * X.rows, X.cols);
    for (std::int64_t i = 0; i < X.rows; ++i)
        for (std::int64_t j = 0; j < X.cols; ++j) {
            out(i, j) = X(i, j);
            out(X.rows + i, j) = lowerScale * X(i, j);
        }
    return out;
}

TEST(Factor, RefusesWithTheToolboxsIdentifiersAndTexts) {
    const Matrix X =
        fromRows({{0, 0, 1}, {1, 0, 0}, {0, 1, 2}, {1, 1, 1}, {2, 2, 0}, {-1, 0.5, 3}});
    const Matrix iris10 = fromRows({{5.1, 3.5, 1.4, 0.2},
                                    {4.9, 3.0, 1.4, 0.2},
                                    {4.7, 3.2, 1.3, 0.2},
                                    {4.6, 3.1, 1.5, 0.2},
                                    {5.0, 3.6, 1.4, 0.2},
                                    {5.4, 3.9, 1.7, 0.4},
                                    {4.6, 3.4, 1.4, 0.3},
                                    {5.0, 3.4, 1.5, 0.2},
                                    {4.4, 2.9, 1.4, 0.2},
                                    {4.9, 3.1, 1.5, 0.1}});
    Matrix withNaN = X;
    withNaN(2, 1) = std::nan("");
    const Matrix zeros(5, 3), empty(0, 3);
    Matrix ones(5, 3);
    for (double& v : ones.values) v = 1;
    // Coordinates near 1e-160 have squares near 1e-320, below the smallest normal double, although
    // the points do differ.
    const Matrix underflowing = fromRows({{1, 2}, {3, 5}, {4, 4}}, 1e-160);
    // Dot products near 1e200 are still finite, but their fourth power is far beyond the largest
    // double, about 1.8e308.
    const Matrix huge =
        fromRows({{0, 0, 1}, {1, 0, 0}, {0, 1, 2}, {1, 1, 1}, {2, 2, 0}, {-1, 0.5, 3}}, 1e100);
    const Matrix single = fromRows({{1, 2, 3}});
    const auto dot = [](const double* a, const double* b, std::int64_t d) {
        double s = 0;
        for (std::int64_t j = 0; j < d; ++j) s += a[j] * b[j];
        return s;
    };
    // The diagonal is -1, -1, -5, -3, -8 and -10.25 here. The expected text names point 6 with
    // -10.2, so the refusal reports the most negative value, not the first negative one, and
    // counts points from 1.
    EntryKernel negative(
        X, [&](const double* a, const double* b, std::int64_t d) { return -dot(a, b, d); });
    EntryKernel zero(X, [](const double*, const double*, std::int64_t) { return 0.0; });
    EntryKernel notFinite(X,
                          [](const double*, const double*, std::int64_t) { return std::nan(""); });
    // No entry function is needed, since each call is refused before one would be used.
    EntryKernel refusing(X, nullptr, true);
    // The block refused only at the first pivot's column: the diagonal through a kernel that
    // answers.
    const auto with = [](FactorOptions options, void (*set)(FactorOptions&)) {
        set(options);
        // options came in by value, so the shared linear options stay unchanged for the other
        // cases.
        return options;
    };
    const auto user = [](UserKernel& kernel) {
        FactorOptions options;
        options.kernel = KernelKind::user;
        // Only the address is stored, so the kernels are named locals that live as long as the
        // table.
        options.userKernel = &kernel;
        return options;
    };
    const FactorOptions linear = namedOptions(KernelKind::linear);
    const struct {
        const char* name;
        // A reference, bound in one case to the temporary that stacked returns. Brace
        // initialisation of an aggregate extends that temporary's life to that of cases; giving
        // this struct a constructor would end that and leave the reference dangling.
        const Matrix& X;
        FactorOptions options;
        const char* identifier;
        const char* text;
    } cases[] = {
        {"Rank 1.5", X, with(linear, [](FactorOptions& o) { o.rank = 1.5; }), "kelvara:badOption",
         "Rank must be a positive whole number (a real numeric scalar)."},
        {"Rank 0", X, with(linear, [](FactorOptions& o) { o.rank = 0; }), "kelvara:badOption",
         "Rank must be a positive whole number"},
        {"Sigma -1", X, with(namedOptions(KernelKind::rbf), [](FactorOptions& o) { o.sigma = -1; }),
         "kelvara:badOption", "Sigma must be a finite positive number (a real numeric scalar)."},
        {"Degree NaN", X, namedOptions(KernelKind::poly, 0, std::nan(""), 1), "kelvara:badOption",
         "Degree must be a finite positive number"},
        {"Offset Inf", X, namedOptions(KernelKind::poly, 0, 2, HUGE_VAL), "kelvara:badOption",
         "Offset must be a finite number (a real numeric scalar)."},
        {"Tol -1", X, with(linear, [](FactorOptions& o) { o.tol = -1; }), "kelvara:badOption",
         "Tol must be a finite number, 0 or more (a real numeric scalar)."},
        {"empty", empty, linear, "kelvara:badData",
         "X must be a non-empty real full matrix, one row per point."},
        {"NaN", withNaN, linear, "kelvara:badData",
         "X holds values that are not finite (Inf or NaN)."},
        {"zeros", zeros, linear, "kelvara:badData",
         "X has no spread: every row is the same point, so the kernel is zero; give points that "
         "differ."},
        {"one point", single, linear, "kelvara:badData", "X has no spread"},
        {"underflow", underflowing, linear, "kelvara:badData",
         "X's spread is so small that its squares underflow double (below 2.22507e-308): rescale "
         "X."},
        {"rbf ones", ones, namedOptions(KernelKind::rbf), "kelvara:badData",
         "X has no spread: every row is the same point, so no 'rbf' width comes from the data; "
         "give "
         "Sigma."},
        {"rbf one point", single, namedOptions(KernelKind::rbf), "kelvara:badData", "give Sigma."},
        {"poly complex diagonal", X, namedOptions(KernelKind::poly, 0, 2.5, -1),
         "kelvara:badKernel",
         "the kernel gives complex values on these points (x*y' + Offset < 0 for some pairs, and "
         "Degree 2.5 is not whole: use a whole Degree or a larger Offset)."},
        {"poly complex column", stacked(X, -1), namedOptions(KernelKind::poly, 0, 2.5, 1),
         "kelvara:badKernel", "Degree 2.5 is not whole"},
        {"poly overflows", huge, namedOptions(KernelKind::poly, 0, 4, 1), "kelvara:badKernel",
         "the kernel gives values that are not finite (Inf or NaN) (the polynomial overflows: "
         "standardise the points or lower Degree)."},
        {"poly not PSD", iris10, exact(namedOptions(KernelKind::poly, 0, 2, -50), 10),
         "kelvara:badKernel", "the kernel is not positive semi-definite on these points: after "},
        {"user negative", X, user(negative), "kelvara:badKernel",
         "the kernel is not positive semi-definite: k(x, x) = -10.2 < 0 at point 6."},
        {"user zero", X, user(zero), "kelvara:badKernel",
         "the kernel is zero at every point (k(x, x) = 0): nothing to factor."},
        {"user NaN", X, user(notFinite), "kelvara:badKernel",
         "the kernel gives values that are not finite (Inf or NaN)."},
        {"user block", X, user(refusing), "kelvara:badKernel",
         "the kernel must return a 1-by-1 block for two single points."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FactorRun run = factorOf(c.X, c.options);
        ASSERT_FALSE(run.status.ok());
        EXPECT_EQ(run.status.identifier(), c.identifier);
        // Looks for the text anywhere in the message, because some cases give only the part that
        // sets their refusal apart. The whole message is printed on failure.
        EXPECT_NE(run.status.message().find(c.text), std::string::npos) << run.status.message();
    }
}

// Six points under an Offset of -50 give a kernel that is not positive semi-definite, so a
// remaining diagonal falls below zero by more than rounding explains. Only the fixed wording is
// matched; the pivot count and the sizes may vary.
TEST(Factor, APositiveSemiDefiniteViolationNamesItsSize) {
    const FactorRun run = factorOf(fromRows({{5.1, 3.5, 1.4, 0.2},
                                             {4.9, 3.0, 1.4, 0.2},
                                             {4.7, 3.2, 1.3, 0.2},
                                             {4.6, 3.1, 1.5, 0.2},
                                             {5.0, 3.6, 1.4, 0.2},
                                             {5.4, 3.9, 1.7, 0.4}}),
                                   exact(namedOptions(KernelKind::poly, 0, 2, -50), 6));
    ASSERT_FALSE(run.status.ok());
    // "after 2 pivots point 4 keeps a diagonal of -1.23, beyond the rounding allowance 4.56e-09
    // (...)".
    const std::string& text = run.status.message();
    EXPECT_NE(text.find(" keeps a diagonal of -"), std::string::npos) << text;
    EXPECT_NE(text.find(", beyond the rounding allowance "), std::string::npos) << text;
    EXPECT_NE(
        text.find(" times the largest diagonal); use a kernel that is (for 'poly', Offset >= 0 "
                  "and a whole Degree)."),
        std::string::npos)
        << text;
}

TEST(Factor, AUsersKernelRefusingItsBlockNamesTheSizeAskedFor) {
    // The diagonal answers; the pivot's column is refused as a host refuses a wrong-sized block.
    class ColumnRefused final : public UserKernel {
    public:
        Status evaluate(const RowSet& rows, const RowSet& others, MutableMatrixView out) override {
            // Tells the two kinds of call apart: a pivot's column asks for all rows against one
            // point, while the diagonal asks for one point against itself and gets 1. With 7
            // points the refused block is 7-by-1.
            if (rows.isAll()) return badKernelBlock(rows, others);
            out(0, 0) = 1;
            return Status::done();
        }
    } kernel;
    FactorOptions options;
    options.kernel = KernelKind::user;
    options.userKernel = &kernel;
    const FactorRun run = factorOf(randomPoints(7, 2, 1), options);
    EXPECT_EQ(run.status.identifier(), "kelvara:badKernel");
    EXPECT_EQ(run.status.message(),
              "the kernel must return an n-by-m block for n points and m others (here 7-by-1).");
}

TEST(Factor, NamesPointsAndOptionsInTheHostsTerms) {
    FactorOptions options = namedOptions(KernelKind::rbf);
    options.terms = pythonTerms();
    Matrix ones(5, 3);
    for (double& v : ones.values) v = 1;
    EXPECT_NE(factorOf(ones, options).status.message().find("give sigma."), std::string::npos);
    // The rows are still all the same, which was refused just above, yet the message is now about
    // the rank: options are checked before the data.
    options.rank = 2.5;
    EXPECT_EQ(factorOf(ones, options).status.message(),
              "rank must be a positive whole number (a real numeric scalar).");
    const Matrix X = fromRows({{0, 0, 1}, {1, 0, 0}});
    // Only the first point has a third coordinate other than 0, so its diagonal is -1. Python's
    // terms count from 0 and call it point 0, where the default terms would say point 1.
    EntryKernel negative(
        X, [](const double* a, const double* b, std::int64_t) { return -a[2] * b[2]; });
    FactorOptions user;
    user.kernel = KernelKind::user;
    user.userKernel = &negative;
    user.terms = pythonTerms();
    EXPECT_EQ(factorOf(X, user).status.message(),
              "the kernel is not positive semi-definite: k(x, x) = -1 < 0 at point 0.");
}

TEST(Factor, KernelNamesInAnyCaseAndTheirRefusal) {
    // Starts at a value that neither name below stands for, so the check shows that parsing wrote
    // the result.
    KernelKind kind = KernelKind::user;
    EXPECT_TRUE(parseKernelName("RBF", kind).ok());
    EXPECT_EQ(kind, KernelKind::rbf);
    EXPECT_TRUE(parseKernelName("Poly", kind).ok());
    EXPECT_EQ(kind, KernelKind::poly);
    // The refusal quotes the name in lower case, as 'cubic', not as it was typed.
    const Status cubic = parseKernelName("Cubic", kind);
    EXPECT_EQ(cubic.identifier(), "kelvara:badOption");
    EXPECT_EQ(cubic.message(),
              "Kernel must be 'linear', 'rbf', 'poly' or a function handle, not 'cubic'.");
    EXPECT_EQ(badKernelOption().message(),
              "Kernel must be 'linear', 'rbf', 'poly' or a function handle.");
}

// ---- The dropped trace, progress and interrupts ----

TEST(Factor, TheDisplayOptionIsOffFinalOrIter) {
    for (const char* value : {"off", "final", "iter"}) {
        // Starts true, so 'off' passes only if the call clears it.
        bool on = true;
        ASSERT_TRUE(parseDisplayOption(value, on).ok());
        EXPECT_EQ(on, std::string(value) != "off");
    }
    bool on = false;
    // 'Iter' is refused: unlike kernel names, these values must match in case.
    for (const char* value : {"loud", "Iter", ""}) {
        const Status refused = parseDisplayOption(value, on);
        EXPECT_EQ(refused.identifier(), "kelvara:badOption");
        EXPECT_EQ(refused.message(), "Display must be 'off', 'final' or 'iter'.");
    }
}

// Points spread evenly through many dimensions: their linear kernel's trace
// is spread over as many directions.
Matrix spreadPoints(std::int64_t n, std::int64_t d) {
    Matrix X(n, d);
    // Takes the fractional part of (i + 1)·√(j + 2), which needs no generator and lies in [0, 1).
    // Where j + 2 is a perfect square the column is all zeros, as for j = 2, where the root is 2;
    // the data's rank is therefore somewhat below d.
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < d; ++j) X(i, j) = std::fmod((i + 1) * std::sqrt(j + 2.0), 1.0);
    return X;
}

// The default rank goes past 100 while more than 1% of the trace is left, up
// to 400 columns: only a factor stopped there by that cap reports what it
// left; a given Rank never does.
TEST(Factor, TheDefaultRankKeepsTheTraceAndReportsWhatItsCapLeft) {
    const struct {
        std::int64_t n, d;
        std::int64_t least, most;  // the default rank's range
        bool dropped;
    } cases[] = {
        {300, 150, 101, 150, false},  // 100 columns would leave more than 1%
        {600, 500, 400, 400, true},   // 400 columns still leave more
        {300, 40, 1, 40, false},      // all it has, below 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "x" + std::to_string(c.d));
        const Matrix X = spreadPoints(c.n, c.d);
        const FactorRun defaults = factorOf(X, FactorOptions());
        ASSERT_TRUE(defaults.status.ok());
        EXPECT_GE(defaults.factor.rank, c.least);
        EXPECT_LE(defaults.factor.rank, c.most);
        const std::string& text = defaults.factor.droppedTrace;
        EXPECT_EQ(!text.empty(), c.dropped);
        // Ties the message to its condition: it is present exactly when more than 1% of the trace
        // is left.
        EXPECT_EQ(defaults.factor.residual > 0.01 * defaults.factor.trace, c.dropped);
        if (c.dropped) {
            // rfind with position 0 can match only at the start, so this tests the beginning of
            // the text; the percentage between it and the ending is not compared.
            EXPECT_EQ(text.rfind("the factor of rank 400 leaves ", 0), 0u) << text;
            const std::string end =
                "% of the kernel's trace; raise Rank (or, for 'rbf', Sigma) for a closer factor.";
            ASSERT_GT(text.size(), end.size());
            EXPECT_EQ(text.substr(text.size() - end.size()), end);
        }
        FactorOptions asked;
        asked.rank = 100;
        const FactorRun chosen = factorOf(X, asked);
        // Asking for 100 gives 100 columns, or fewer where the data runs out first, as with 40
        // features.
        EXPECT_EQ(chosen.factor.rank, std::min<std::int64_t>(100, defaults.factor.rank));
        EXPECT_TRUE(chosen.factor.droppedTrace.empty());
    }
    // The cap's columns as storage: at least 100, at most 400, G within 2^25 doubles.
    EXPECT_EQ(factorColumnLimit(50, FactorOptions()), 50);
    EXPECT_EQ(factorColumnLimit(5000, FactorOptions()), 400);
    // 2^25 / 200000 is 167.8, so 167 whole columns fit. For ten million points only 3 would fit,
    // and the floor of 100 takes over; for 50 points the limit is the number of points.
    EXPECT_EQ(factorColumnLimit(200000, FactorOptions()), 167);
    EXPECT_EQ(factorColumnLimit(10000000, FactorOptions()), 100);
}

// Keeps what would be printed, with finished lines and passing progress in separate lists. Each
// text is copied into a string, so the caller's buffer may be reused after the call.
class LineSink final : public ProgressSink {
public:
    void write(const char* text) override { lines.push_back(text); }
    void writeProgress(const char* text) override { progress.push_back(text); }
    void refresh() override {}
    std::vector<std::string> lines, progress;
};

TEST(Factor, PrintsProgressLinesOnlyForAFactorThatLasts) {
    const Matrix X = randomPoints(200, 3, 3);
    const FactorOptions options = exact(namedOptions(KernelKind::rbf, 1), 20);
    {
        // 4 s a pivot: a line after 3 pivots (12 s), then every 10 s or more.
        SteppingClock clock(4);
        LineSink sink;
        const FactorRun run =
            factorOf(X, options, noInterruption(), {&sink, "kelvara_fit", &clock});
        ASSERT_TRUE(run.status.ok());
        ASSERT_EQ(run.factor.rank, 20);
        // At 4 s a pivot, 10 s have gone by after every third one, so lines come at pivots 3, 6,
        // 9, 12, 15 and 18. With d = 3, work(3) = 3 * 7.5 = 22.5 and work(20) = 20 * 16 = 320, so
        // the first estimate is 12 * (320 / 22.5 - 1) = 158.7, printed as 159.
        ASSERT_EQ(sink.progress.size(), 6u);
        // The time left: 12 s times work(20) / work(3) - 1, work(k) = k (2d + k/2).
        EXPECT_EQ(sink.progress[0], "kelvara_fit: 3 of 20 pivots after 12 s, about 159 s left\n");
        EXPECT_EQ(sink.progress[1], "kelvara_fit: 6 of 20 pivots after 24 s, about 118 s left\n");
        ASSERT_EQ(sink.lines.size(), 1u);
        // Twenty pivots take 80 s; the total is one more 4 s step of the clock.
        EXPECT_EQ(sink.lines[0], "kelvara_fit: 20 pivots in 84 s\n");
    }
    {
        // At 0.1 s a step the whole factor takes about 2 s, so no progress line falls due and the
        // closing line is left out too.
        SteppingClock clock(0.1);
        LineSink sink;
        ASSERT_TRUE(
            factorOf(X, options, noInterruption(), {&sink, "kelvara_factor", &clock}).status.ok());
        EXPECT_TRUE(sink.progress.empty());
        EXPECT_TRUE(sink.lines.empty());
    }
}

class InterruptAt final : public Interruption {
public:
    explicit InterruptAt(int poll) : at_(poll) {}
    // Counts each poll and answers true from the at_-th one on, so an interruption, once raised,
    // stays raised however often it is asked about.
    bool poll() override { return ++polls_ >= at_; }

private:
    int at_;
    int polls_ = 0;
};

TEST(Factor, StopsWhenTheUserInterrupts) {
    const Matrix X = randomPoints(3000, 3, 8);
    for (int threads : threadCounts()) {
        // Made anew for each thread count because its counter is never reset. The factor has to
        // poll at least 20 times before it finishes, so a much smaller problem or rarer polling
        // would let it run to the end and fail the check.
        InterruptAt interruption(20);
        FactorOptions options = namedOptions(KernelKind::rbf, 1);
        options.threads = threads;
        const FactorRun run = factorOf(X, options, interruption);
        EXPECT_EQ(run.status.identifier(), "kelvara:interrupted");
    }
}

}  // namespace
}  // namespace kelvara::pipeline
