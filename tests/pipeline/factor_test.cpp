#include "pipeline/factor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kelvara::pipeline {
namespace {

// A column-major matrix the tests own.
struct Matrix {
    std::int64_t rows = 0, cols = 0;
    std::vector<double> values;

    Matrix() = default;
    Matrix(std::int64_t m, std::int64_t n) : rows(m), cols(n), values(m * n, 0.0) {}
    double& operator()(std::int64_t i, std::int64_t j) { return values[i + j * rows]; }
    double operator()(std::int64_t i, std::int64_t j) const { return values[i + j * rows]; }
    MatrixView view() const { return {values.data(), rows, cols}; }
    MutableMatrixView mutableView() { return {values.data(), rows, cols}; }
};

// Uniform numbers in [0, 1) from a fixed 64-bit generator, the same on every platform.
class Uniform {
public:
    explicit Uniform(std::uint64_t seed) : state_(seed) {}
    double next() {
        state_ += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
    }

private:
    std::uint64_t state_;
};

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

FactorRun factorOf(const Matrix& X, const FactorOptions& options,
                   Interruption& interruption = noInterruption(),
                   const ProgressOutput& progress = {}) {
    FactorRun run;
    Matrix storage(X.rows, factorColumnLimit(X.rows, options));
    run.status =
        factorKernel(X.view(), options, storage.mutableView(), run.factor, interruption, progress);
    if (run.status.ok()) {
        storage.cols = run.factor.rank;
        storage.values.resize(static_cast<std::size_t>(X.rows * run.factor.rank));
    }
    run.G = storage;
    return run;
}

FactorOptions namedOptions(KernelKind kernel, double sigma = 0, double degree = 2,
                           double offset = 1) {
    FactorOptions options;
    options.kernel = kernel;
    if (sigma > 0) options.sigma = sigma;
    options.degree = degree;
    options.offset = offset;
    return options;
}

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

Textbook textbookFactor(const Matrix& K, std::int64_t rank) {
    const std::int64_t n = K.rows;
    Textbook out;
    out.G = Matrix(n, 0);
    std::vector<double> diagonal(n);
    for (std::int64_t i = 0; i < n; ++i) diagonal[i] = K(i, i);
    for (std::int64_t r = 0; r < rank; ++r) {
        const std::int64_t p =
            std::max_element(diagonal.begin(), diagonal.end()) - diagonal.begin();
        if (!(diagonal[p] > 0)) break;
        std::vector<double> g(n);
        for (std::int64_t i = 0; i < n; ++i) {
            double s = K(i, p);
            for (std::int64_t k = 0; k < r; ++k) s -= out.G(i, k) * out.G(p, k);
            g[i] = s / std::sqrt(diagonal[p]);
        }
        for (std::int64_t q : out.pivots) g[q] = 0;
        g[p] = std::sqrt(diagonal[p]);
        out.pivots.push_back(p);
        out.G.cols = r + 1;
        out.G.values.insert(out.G.values.end(), g.begin(), g.end());
        for (std::int64_t i = 0; i < n; ++i) diagonal[i] -= g[i] * g[i];
        for (std::int64_t q : out.pivots) diagonal[q] = 0;
    }
    for (double v : diagonal) out.residual += v;
    return out;
}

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
        worst = std::max(worst, difference * std::abs(expected(pivots[k], k)));
    }
    const double largestDiagonal = expected(pivots[0], 0) * expected(pivots[0], 0);
    return worst / largestDiagonal;
}

double largestMagnitude(const Matrix& A) {
    double largest = 0;
    for (double v : A.values) largest = std::max(largest, std::abs(v));
    return largest;
}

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
            const Matrix K = formedKernel(X, c.options, c.options.sigma.value_or(1));
            const Textbook oracle = textbookFactor(K, rank);
            EXPECT_EQ(run.factor.pivots, oracle.pivots);
            ASSERT_EQ(run.G.cols, oracle.G.cols);
            const double scale = largestMagnitude(K);
            EXPECT_LE(columnError(run.G, oracle.G, oracle.pivots), 1e-12);
            EXPECT_NEAR(run.factor.residual, oracle.residual, 1e-11 * scale);
            double trace = 0;
            for (std::int64_t i = 0; i < X.rows; ++i) trace += K(i, i);
            EXPECT_NEAR(run.factor.trace, trace, 1e-13 * trace);
            if (rank == X.rows)
                EXPECT_LE(largestDifference(timesTransposed(run.G), K), 1e-12 * scale);
        }
    }
}

TEST(Factor, TheLinearKernelStopsAtTheDataRankWithThePivotsRowsLowerTriangular) {
    const Matrix X = randomPoints(30, 3, 5);
    const FactorRun run = factorOf(X, FactorOptions());
    ASSERT_TRUE(run.status.ok()) << run.status.message();
    EXPECT_EQ(run.factor.rank, 3);
    EXPECT_LT(std::abs(run.factor.residual), 1e-10 * run.factor.trace);
    // G(pivots, :) is lower triangular, its zeros exact.
    for (std::int64_t a = 0; a < 3; ++a)
        for (std::int64_t k = a + 1; k < 3; ++k) EXPECT_EQ(run.G(run.factor.pivots[a], k), 0.0);
    EXPECT_TRUE(run.factor.droppedTrace.empty());
    Matrix points(3, 3);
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

// ---- The same pivots and factor as today's toolbox on the shipped data ----

#if defined(KELVARA_OCTAVE_CLI)
struct ToolboxCase {
    std::int64_t n, d, r;
    double sigma, residual, trace;
    bool warned;
    std::vector<std::int64_t> pivots;
    Matrix X, G;
};

bool readCase(const std::string& file, ToolboxCase& c) {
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
    for (double p : pivots) c.pivots.push_back(static_cast<std::int64_t>(p) - 1);
    c.X = Matrix(c.n, c.d);
    in.read(reinterpret_cast<char*>(c.X.values.data()), c.n * c.d * 8);
    c.G = Matrix(c.n, c.r);
    in.read(reinterpret_cast<char*>(c.G.values.data()), c.n * c.r * 8);
    return static_cast<bool>(in);
}

TEST(Factor, TakesTheToolboxsPivotsOnTheShippedData) {
    const std::string folder = KELVARA_TEST_OUTPUT_DIR;
    const std::string command = std::string("\"") + KELVARA_OCTAVE_CLI +
                                "\" --no-gui --norc --no-history --no-window-system --path \"" +
                                KELVARA_SOURCE_DIR + "/toolbox\" --path \"" + KELVARA_SOURCE_DIR +
                                "/tests/pipeline\" --eval \"toolbox_factors('" + folder + "')\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const char* names[] = {"linear", "rbf", "rbf 3", "poly 3, 2"};
    const FactorOptions options[] = {
        namedOptions(KernelKind::linear), namedOptions(KernelKind::rbf),
        namedOptions(KernelKind::rbf, 3), namedOptions(KernelKind::poly, 0, 3, 2)};
    for (int k = 0; k < 12; ++k) {
        const char* set = k < 4 ? "iris" : k < 8 ? "wine" : "digits";
        SCOPED_TRACE(std::string(set) + ", " + names[k % 4]);
        ToolboxCase expected;
        ASSERT_TRUE(readCase(folder + "/factor_case_" + std::to_string(k + 1) + ".bin", expected));
        const FactorRun run = factorOf(expected.X, options[k % 4]);
        ASSERT_TRUE(run.status.ok()) << run.status.message();
        EXPECT_EQ(run.factor.pivots, expected.pivots);
        ASSERT_EQ(run.G.cols, expected.r);
        if (options[k % 4].kernel == KernelKind::rbf) EXPECT_EQ(*run.factor.sigma, expected.sigma);
        EXPECT_LE(columnError(run.G, expected.G, expected.pivots), 1e-12);
        EXPECT_NEAR(run.factor.trace, expected.trace, 1e-13 * expected.trace);
        EXPECT_NEAR(run.factor.residual, expected.residual, 1e-12 * expected.trace);
        EXPECT_EQ(!run.factor.droppedTrace.empty(), expected.warned);
    }
}
#endif

}  // namespace
}  // namespace kelvara::pipeline
