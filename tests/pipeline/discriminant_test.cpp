/*
 * Checks discriminantFactor against the algebra that defines its result instead of against stored
 * numbers. classRows makes labelled points, moments works out their class-mean deviations and
 * shrunk within-class scatter directly, and product and solve supply the small dense algebra for
 * comparing the two. Further tests require rows with a NaN label to leave the bits unchanged, and
 * refusals to return false with the output vector untouched.
 */
#include "pipeline/discriminant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kelvara::pipeline {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// n rows of r coordinates (column-major) in `classes` classes apart, from a
// fixed generator; row i in class i % classes.
struct Rows {
    std::int64_t n, r;
    std::vector<double> G, y;
};

// Row i gets class i % classes and the label 10 times the class, so labels are values, not
// indices. The generator's state wraps modulo 2^64; its top 53 bits over 2^53, less 0.5, give
// noise in [-0.5, 0.5).
Rows classRows(std::int64_t n, std::int64_t r, int classes) {
    Rows rows{n, r, std::vector<double>(static_cast<std::size_t>(n * r)), {}};
    std::uint64_t state = 2024;
    for (std::int64_t i = 0; i < n; ++i) {
        const int c = static_cast<int>(i % classes);
        rows.y.push_back(10.0 * c);
        for (std::int64_t j = 0; j < r; ++j) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
            // The noise widens with j, so the coordinates have unequal spreads to whiten. For
            // class 1 and r = 4, coordinate 1 is centred on 2 + 0.3 = 2.3 with noise of width 2.
            rows.G[i + j * n] = (j == c % r ? 2.0 : 0.0) + (j + 1) * noise + 0.3 * j * c;
        }
    }
    return rows;
}

// The oracle's pieces: the class-mean deviations and the shrunk within-class
// covariance, from their definitions.
struct Moments {
    std::vector<std::vector<double>> deviations;
    std::vector<double> S;  // r×r
};

Moments moments(const Rows& rows) {
    const std::int64_t n = rows.n, r = rows.r;
    // Labels are kept in order of first appearance. NaN never equals itself, so find could not
    // match it; isnan has to drop those rows here and in both passes below.
    std::vector<double> labels;
    for (double v : rows.y)
        if (!std::isnan(v) && std::find(labels.begin(), labels.end(), v) == labels.end())
            labels.push_back(v);
    std::vector<std::vector<double>> means(labels.size(), std::vector<double>(r, 0.0));
    std::vector<double> counts(labels.size(), 0.0), overall(r, 0.0);
    double total = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (std::isnan(rows.y[i])) continue;
        // The search succeeds for each row that gets here, since its label was collected above, so
        // c is a valid index.
        const std::size_t c = std::find(labels.begin(), labels.end(), rows.y[i]) - labels.begin();
        counts[c] += 1;
        total += 1;
        for (std::int64_t j = 0; j < r; ++j) {
            means[c][j] += rows.G[i + j * n];
            overall[j] += rows.G[i + j * n];
        }
    }
    Moments m;
    m.S.assign(static_cast<std::size_t>(r * r), 0.0);
    for (std::size_t c = 0; c < labels.size(); ++c) {
        for (std::int64_t j = 0; j < r; ++j) means[c][j] /= counts[c];
        std::vector<double> deviation(r);
        // The overall mean is taken over rows, not over class means, so larger classes weigh more
        // in it.
        for (std::int64_t j = 0; j < r; ++j) deviation[j] = means[c][j] - overall[j] / total;
        m.deviations.push_back(deviation);
    }
    for (std::int64_t i = 0; i < n; ++i) {
        if (std::isnan(rows.y[i])) continue;
        const std::size_t c = std::find(labels.begin(), labels.end(), rows.y[i]) - labels.begin();
        // S stays a plain sum of products over the labelled rows, with no division by a count;
        // M·S·M = M then ties the scale of M to that sum.
        for (std::int64_t a = 0; a < r; ++a)
            for (std::int64_t b = 0; b < r; ++b)
                m.S[a + b * r] +=
                    (rows.G[i + a * n] - means[c][a]) * (rows.G[i + b * n] - means[c][b]);
    }
    double trace = 0;
    for (std::int64_t j = 0; j < r; ++j) trace += m.S[j + j * r];
    // The shrinkage adds a thousandth of the mean diagonal to each diagonal entry. The trace is
    // summed before this loop so that all get the same amount: a trace of 90 with r = 3 adds 0.03.
    for (std::int64_t j = 0; j < r; ++j) m.S[j + j * r] += 1e-3 * trace / r;
    return m;
}

// A·B, or A·Bᵀ with transposeB, where swapping the two indices into B stands for the transpose.
// All matrices are r×r and column-major.
std::vector<double> product(const std::vector<double>& A, const std::vector<double>& B,
                            std::int64_t r, bool transposeB) {
    std::vector<double> C(static_cast<std::size_t>(r * r), 0.0);
    for (std::int64_t i = 0; i < r; ++i)
        for (std::int64_t j = 0; j < r; ++j)
            for (std::int64_t k = 0; k < r; ++k)
                C[i + j * r] += A[i + k * r] * (transposeB ? B[j + k * r] : B[k + j * r]);
    return C;
}

// x with S·x = b, by Gaussian elimination (S symmetric positive definite).
std::vector<double> solve(std::vector<double> S, std::vector<double> b, std::int64_t r) {
    // No row exchanges are needed, because a positive definite S keeps each pivot S(k, k) above
    // zero. S and b are copies, so the caller's stay as they were.
    for (std::int64_t k = 0; k < r; ++k)
        for (std::int64_t i = k + 1; i < r; ++i) {
            const double f = S[i + k * r] / S[k + k * r];
            for (std::int64_t j = k; j < r; ++j) S[i + j * r] -= f * S[k + j * r];
            b[i] -= f * b[k];
        }
    for (std::int64_t i = r - 1; i >= 0; --i) {
        for (std::int64_t j = i + 1; j < r; ++j) b[i] -= S[i + j * r] * b[j];
        b[i] /= S[i + i * r];
    }
    return b;
}

// G·B measures the discriminant metric M = B·Bᵀ: whitened by the shrunk
// within-class covariance S on the span of the class means (M·S·M = M, of
// rank min(k−1, r)), which keeps each class mean's whitened length.
TEST(DiscriminantFactor, IsTheWhitenedProjectionOntoTheClassMeans) {
    const struct {
        const char* what;
        std::int64_t n, r;
        int classes;
    } cases[] = {{"3 classes in 4 coordinates", 90, 4, 3},
                 {"2 classes in 5", 60, 5, 2},
                 {"4 classes in 2: all of the Mahalanobis metric", 80, 2, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Rows rows = classRows(c.n, c.r, c.classes);
        std::vector<double> B;
        ASSERT_TRUE(discriminantFactor(rows.G.data(), rows.n, rows.r, rows.y.data(), B));
        const std::int64_t r = c.r;
        for (std::int64_t j = 0; j < r; ++j) {
            // A diagonal entry may be zero, since the rank can be below r: 2 classes in 5
            // coordinates give rank 1. The entries above the diagonal must be exact zeros.
            EXPECT_GE(B[j + j * r], 0.0);
            for (std::int64_t i = 0; i < j; ++i) EXPECT_EQ(B[i + j * r], 0.0);
        }
        const Moments m = moments(rows);
        const std::vector<double> M = product(B, B, r, true);
        const std::vector<double> MSM = product(product(M, m.S, r, false), M, r, false);
        const std::vector<double> MS = product(M, m.S, r, false);
        double largest = 0, trace = 0;
        for (double v : M) largest = std::fmax(largest, std::fabs(v));
        // The tolerance scales with the largest entry of M, whose size depends on the spread of
        // the data.
        for (std::size_t k = 0; k < M.size(); ++k) EXPECT_NEAR(MSM[k], M[k], 1e-10 * largest);
        for (std::int64_t j = 0; j < r; ++j) trace += MS[j + j * r];
        // M·S·M = M makes M·S a projection, and the trace of a projection is its rank: 2, 1 and 2
        // for the three cases.
        EXPECT_NEAR(trace, static_cast<double>(std::min<std::int64_t>(c.classes - 1, r)), 1e-9);
        for (const std::vector<double>& delta : m.deviations) {
            const std::vector<double> whitened = solve(m.S, delta, r);
            // kept is δᵀ·M·δ, the squared length after projection, and full is δᵀ·S⁻¹·δ, the whole
            // Mahalanobis length; they agree when δ lies wholly in the span kept.
            double kept = 0, full = 0;
            for (std::int64_t a = 0; a < r; ++a) {
                full += delta[a] * whitened[a];
                for (std::int64_t b = 0; b < r; ++b) kept += delta[a] * M[a + b * r] * delta[b];
            }
            EXPECT_NEAR(kept, full, 1e-9 * full);
        }
    }
}

// Unlabelled rows take no part: the bits are those of the labelled rows alone.
TEST(DiscriminantFactor, LeavesUnlabelledRowsOut) {
    const Rows labelled = classRows(60, 3, 3);
    Rows mixed{90, 3, std::vector<double>(270), {}};
    // Every third row is unlabelled, so 60 of the 90 are labelled. t moves on only at those: rows
    // 0, 1, 3 and 4 take labelled rows 0, 1, 2 and 3, in their old order.
    for (std::int64_t i = 0, t = 0; i < mixed.n; ++i) {
        const bool unlabelled = i % 3 == 2;
        // The unlabelled rows sit at 1000, 2000 and 3000, far outside the data, so letting even
        // one into a mean would show.
        for (std::int64_t j = 0; j < 3; ++j)
            mixed.G[i + j * mixed.n] = unlabelled ? 1e3 * (j + 1) : labelled.G[t + j * 60];
        mixed.y.push_back(unlabelled ? kNaN : labelled.y[t]);
        if (!unlabelled) ++t;
    }
    std::vector<double> want, got;
    ASSERT_TRUE(discriminantFactor(labelled.G.data(), 60, 3, labelled.y.data(), want));
    ASSERT_TRUE(discriminantFactor(mixed.G.data(), mixed.n, 3, mixed.y.data(), got));
    EXPECT_EQ(got, want);
}

// No metric without two classes of labelled rows or any spread within them:
// false, and B as it was.
TEST(DiscriminantFactor, RefusesWhereTheLabelsGiveNone) {
    Rows one = classRows(30, 3, 1);
    Rows unlabelled = classRows(30, 3, 3);
    for (double& v : unlabelled.y) v = kNaN;
    Rows constant = classRows(30, 3, 3);
    // Each row of class c is (c, 2c, 3c), so the class means differ but nothing varies within a
    // class.
    for (std::int64_t i = 0; i < 30; ++i)
        for (std::int64_t j = 0; j < 3; ++j) constant.G[i + j * 30] = (i % 3) * (j + 1);
    for (const Rows* rows : {&one, &unlabelled, &constant}) {
        // The 42 is a marker: it must still be there after a refusal.
        std::vector<double> B{42.0};
        EXPECT_FALSE(discriminantFactor(rows->G.data(), rows->n, rows->r, rows->y.data(), B));
        EXPECT_EQ(B, std::vector<double>{42.0});
    }
    std::vector<double> B;
    EXPECT_FALSE(discriminantFactor(one.G.data(), one.n, one.r, nullptr, B));
}

}  // namespace
}  // namespace kelvara::pipeline
