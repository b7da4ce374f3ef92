/*
 * Makes kernel values from known coordinates and a triangular L, maps them back with
 * mapKernelRows, and compares both outputs with sums formed in long double. The seeded triangles
 * and the output buffers come from helpers, so a test chooses only K, its size and the thread
 * count. The single-threaded result, once checked, becomes the reference that the runs with more
 * threads must match bit for bit. A second test plants values that are not finite and checks the
 * rows reported.
 */
#include "pipeline/coordinates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace kelvara::pipeline {
namespace {

struct Square {
    std::int64_t n;
    std::vector<double> values;
    // The view points into values, so it holds only while this Square lives and values is not
    // resized.
    MatrixView view() const { return {values.data(), n, n}; }
    double& operator()(std::int64_t i, std::int64_t j) { return values[i + j * n]; }
};

// A well-conditioned lower-triangular matrix, as a factor's pivot rows are.
Square lowerTriangular(std::int64_t n, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Square L{n, std::vector<double>(static_cast<std::size_t>(n * n), 0.0)};
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t j = 0; j < i; ++j) L(i, j) = 0.3 * uniform(generator);
        // The diagonal lies in [0.5, 2.5) and the entries left of it within 0.3 of zero, so
        // solving with L never divides by a tiny pivot.
        L(i, i) = 1.5 + uniform(generator);
    }
    return L;
}

struct Mapped {
    std::vector<double> Z, G0;
    MappedRows rows;
};

Mapped map(const std::vector<double>& K, std::int64_t m, const Square& L, const Square& B,
           int threads) {
    const std::int64_t r = L.n;
    Mapped out{std::vector<double>(m * r), std::vector<double>(m * r), {}};
    out.rows = mapKernelRows({K.data(), m, r}, L.view(), B.view(), {out.Z.data(), m, r},
                             {out.G0.data(), m, r}, threads, noInterruption());
    return out;
}

TEST(MapKernelRows, RecoversTheCoordinatesThatGaveTheKernelValues) {
    const std::int64_t m = 700, r = 17;
    const Square L = lowerTriangular(r, 1), B = lowerTriangular(r, 2);
    std::mt19937_64 generator(3);
    std::normal_distribution<double> normal;
    std::vector<double> G0(m * r), K(m * r, 0.0);
    for (double& g : G0) g = normal(generator);
    // K = G0 · Lᵀ, in long double so that the oracle's own rounding stays far below.
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t c = 0; c < r; ++c) {
            long double sum = 0;
            // L(c, j) is zero for j > c, so the sum can stop at c.
            for (std::int64_t j = 0; j <= c; ++j)
                sum += static_cast<long double>(G0[i + j * m]) * L.values[c + j * r];
            K[i + c * m] = static_cast<double>(sum);
        }
    const Mapped out = map(K, m, L, B, 1);
    EXPECT_TRUE(out.rows.completed);
    EXPECT_EQ(out.rows.nonFinite, 0);
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < r; ++j) {
            EXPECT_NEAR(out.G0[i + j * m], G0[i + j * m], 1e-12) << i << " " << j;
            long double z = 0;
            // B(k, j) is zero for k < j, so the sum starts at the diagonal.
            for (std::int64_t k = j; k < r; ++k)
                z += static_cast<long double>(G0[i + k * m]) * B.values[k + j * r];
            EXPECT_NEAR(out.Z[i + j * m], static_cast<double>(z), 1e-11);
        }
    for (int threads : {2, 4, threadCount(0)}) {
        const Mapped again = map(K, m, L, B, threads);
        // Comparing bytes also tells 0.0 from -0.0, which == would not.
        EXPECT_EQ(0, std::memcmp(again.Z.data(), out.Z.data(), out.Z.size() * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(again.G0.data(), out.G0.data(), out.G0.size() * sizeof(double)));
    }
}

TEST(MapKernelRows, CountsTheRowsThatDoNotMapToFiniteValues) {
    const std::int64_t m = 600, r = 4;
    const Square L = lowerTriangular(r, 4), B = lowerTriangular(r, 5);
    std::vector<double> K(m * r, 0.5);
    // Columns are m = 600 long, so this is row 300 in column 0, and index 450 + 2 * 600 below is
    // row 450 in column 2: two bad rows, the first being 300.
    K[300] = std::numeric_limits<double>::infinity();
    K[450 + 2 * m] = std::nan("");
    const Mapped out = map(K, m, L, B, 3);
    EXPECT_EQ(out.rows.nonFinite, 2);
    EXPECT_EQ(out.rows.firstNonFinite, 300);
}

}  // namespace
}  // namespace kelvara::pipeline
