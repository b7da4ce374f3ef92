/*
 * Checks linearMetric, which condenses a linear model into one d×d matrix M acting on raw points.
 * Instead of fitting, randomModel draws the parts of a model; `learnt` sends a raw point through
 * the standardisation, the kernel and mapKernelRows, and metricOf asks linearMetric for M. The
 * squared distance under M must then equal the one between the mapped points. The second test
 * moves the scales by powers of two to the edge of double's range.
 */
#include "pipeline/metric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pipeline/coordinates.h"

namespace kelvara::pipeline {
namespace {

// A linear model's parts: pivots' standardised points, the factor's centre,
// its rows at the pivots (lower-triangular), B, and the standardisation.
struct LinearModel {
    std::int64_t r, d;
    std::vector<double> points, fcenter, L, B, center, scale;
};

// Everything is drawn from one generator, so a seed fixes the whole model; adding or reordering a
// draw changes all the values after it.
LinearModel randomModel(std::int64_t r, std::int64_t d, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    LinearModel m{r,
                  d,
                  std::vector<double>(r * d),
                  std::vector<double>(d),
                  std::vector<double>(r * r, 0.0),
                  std::vector<double>(r * r, 0.0),
                  std::vector<double>(d),
                  std::vector<double>(d)};
    for (double& v : m.points) v = uniform(generator);
    for (std::int64_t j = 0; j < d; ++j) {
        m.fcenter[j] = 0.1 * uniform(generator);
        m.center[j] = 5 * uniform(generator);
        // The product of two draws lies between -1 and 1, so each scale lies between 0.5 and 2.5
        // and can be divided by.
        m.scale[j] = 0.5 + uniform(generator) * uniform(generator) + 1;
    }
    for (std::int64_t i = 0; i < r; ++i) {
        for (std::int64_t j = 0; j < i; ++j) {
            m.L[i + j * r] = 0.3 * uniform(generator);
            m.B[i + j * r] = 0.3 * uniform(generator);
        }
        // The diagonals stay positive, at least 0.5 for L and 0.7 for B, so both triangles are
        // invertible.
        m.L[i + i * r] = 1.5 + uniform(generator);
        m.B[i + i * r] = 1.2 + 0.5 * uniform(generator);
    }
    return m;
}

// A raw point's learnt coordinates, as a transform computes them.
std::vector<double> learnt(const LinearModel& m, const std::vector<double>& x) {
    // k starts at zero because the loop adds to it: k[p] is the dot product of the standardised,
    // centred point with pivot p, centred alike.
    std::vector<double> k(m.r, 0.0), z(m.r), g(m.r);
    for (std::int64_t p = 0; p < m.r; ++p)
        for (std::int64_t j = 0; j < m.d; ++j)
            k[p] += ((x[j] - m.center[j]) / m.scale[j] - m.fcenter[j]) *
                    (m.points[p + j * m.r] - m.fcenter[j]);
    mapKernelRows({k.data(), 1, m.r}, {m.L.data(), m.r, m.r}, {m.B.data(), m.r, m.r},
                  {z.data(), 1, m.r}, {g.data(), 1, m.r}, 1, noInterruption());
    return z;
}

// The model's center isn't passed, since it cancels in the difference of two points; scale
// doesn't, and has to be.
std::vector<double> metricOf(const LinearModel& m, int threads, Status* status) {
    std::vector<double> M(m.d * m.d);
    *status = linearMetric({m.points.data(), m.r, m.d}, m.fcenter.data(), {m.L.data(), m.r, m.r},
                           {m.B.data(), m.r, m.r}, m.scale.data(), {M.data(), m.d, m.d}, threads,
                           noInterruption());
    return M;
}

TEST(LinearMetric, GivesTheLearntDistancesOfRawPoints) {
    const LinearModel m = randomModel(5, 7, 11);
    Status status = Status::done();
    const std::vector<double> M = metricOf(m, 1, &status);
    ASSERT_TRUE(status.ok()) << status.message();
    std::mt19937_64 generator(2);
    std::normal_distribution<double> normal(0.0, 3.0);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> x(m.d), y(m.d);
        for (std::int64_t j = 0; j < m.d; ++j) {
            x[j] = normal(generator);
            y[j] = normal(generator);
        }
        const std::vector<double> zx = learnt(m, x), zy = learnt(m, y);
        double learntSquared = 0, fromMetric = 0;
        for (std::int64_t k = 0; k < m.r; ++k) learntSquared += std::pow(zx[k] - zy[k], 2);
        for (std::int64_t i = 0; i < m.d; ++i)
            for (std::int64_t j = 0; j < m.d; ++j)
                fromMetric += (x[i] - y[i]) * M[i + j * m.d] * (x[j] - y[j]);
        // The tolerance is relative to the distance itself, since the size of the distances varies
        // from trial to trial.
        EXPECT_NEAR(fromMetric, learntSquared, 1e-10 * learntSquared);
    }
    // Exact equality: the two halves of M must hold the same bits, not merely close values.
    for (std::int64_t i = 0; i < m.d; ++i)
        for (std::int64_t j = 0; j < m.d; ++j) EXPECT_EQ(M[i + j * m.d], M[j + i * m.d]);
    for (int threads : {2, 4, threadCount(0)}) {
        const std::vector<double> again = metricOf(m, threads, &status);
        EXPECT_EQ(0, std::memcmp(again.data(), M.data(), M.size() * sizeof(double)));
    }
}

TEST(LinearMetric, EntriesBeyondDoubleAreRefusedNotInfinite) {
    LinearModel m = randomModel(3, 2, 4);
    Status status = Status::done();
    const std::vector<double> M = metricOf(m, 1, &status);
    // Scales 2^-480 give M·2^960, still double; 2^-540 would give 2^1080.
    for (double& s : m.scale) s = std::ldexp(s, -480);
    const std::vector<double> scaled = metricOf(m, 1, &status);
    ASSERT_TRUE(status.ok());
    // A power of two changes only exponents, so the scaled M must match exactly, without a
    // tolerance.
    for (std::size_t k = 0; k < M.size(); ++k) EXPECT_EQ(scaled[k], std::ldexp(M[k], 960));
    // Applied on top of the first change: -480 - 60 = -540. The entries would then grow by 2^1080,
    // while double ends just below 2^1024.
    for (double& s : m.scale) s = std::ldexp(s, -60);
    metricOf(m, 1, &status);
    EXPECT_EQ(status.identifier(), "kelvara:badScale");
}

}  // namespace
}  // namespace kelvara::pipeline
