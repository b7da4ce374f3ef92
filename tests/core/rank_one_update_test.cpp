/*
 * Checks the in-place product B·L, with L the lower Cholesky factor of I + coef·w·wᵀ, against a
 * dense computation that forms and factors that matrix. Matrices are column-major, entry (i, j) at
 * i + j·r. The tests hand B to a helper that packs its lower triangle into an aligned factor, runs
 * the update there and unpacks it again. Closeness to the dense result is judged within a
 * tolerance; agreement with the oracle, a zero coefficient and reused scratch are judged bit for
 * bit.
 */
#include "kernels/rank_one_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/column_major_oracle.h"
#include "tests/support/test_support.h"

namespace kelvara {
namespace {

using testing::randomLowerTriangular;
using testing::randomValues;
using testing::sameBits;

// B·L by the textbook route: form I + coef·w·wᵀ, factor it, multiply.
std::vector<double> referenceUpdate(double coef, const std::vector<double>& w,
                                    const std::vector<double>& B, int r) {
    std::vector<double> M(r * r), L(r * r, 0.0), out(r * r, 0.0);
    for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i) M[i + j * r] = (i == j ? 1.0 : 0.0) + coef * w[i] * w[j];
    // Column j needs the columns before it finished, since its entries subtract products of their
    // rows. A negative d makes std::sqrt return NaN, so this reference serves only cases where the
    // factor exists.
    for (int j = 0; j < r; ++j) {
        double d = M[j + j * r];
        for (int k = 0; k < j; ++k) d -= L[j + k * r] * L[j + k * r];
        L[j + j * r] = std::sqrt(d);
        for (int i = j + 1; i < r; ++i) {
            double s = M[i + j * r];
            for (int k = 0; k < j; ++k) s -= L[i + k * r] * L[j + k * r];
            L[i + j * r] = s / L[j + j * r];
        }
    }
    for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i)
            for (int k = 0; k < r; ++k) out[i + j * r] += B[i + k * r] * L[k + j * r];
    return out;
}

// B ← B·L as the solver makes it: B's lower triangle through the working copy,
// updated there on the active path, and back; B's upper triangle is left as it is.
void updateThroughWorkingCopy(double coef, const double* w, double* B, int r, double* a,
                              double* h) {
    // Returning before storage is sized keeps a negative r out of projectionFactorSize and leaves
    // B unread and unwritten.
    if (r <= 0) return;
    std::vector<double> storage(projectionFactorSize(r) + kProjectionFactorSlack);
    double* F = alignProjectionFactor(storage.data());
    // The loop below overwrites just i >= j, so whatever the identity put elsewhere in F stays as
    // set here, and nothing from B's upper triangle gets in.
    setProjectionFactorIdentity(F, r);
    for (int j = 0; j < r; ++j)
        for (int i = j; i < r; ++i) F[factorOffset(i, j, r)] = B[i + j * r];
    updateProjectionFactor(coef, w, F, r, nullptr, nullptr, a, h);
    for (int j = 0; j < r; ++j)
        for (int i = j; i < r; ++i) B[i + j * r] = F[factorOffset(i, j, r)];
}

// The scratch gets r + 1 entries for a and r for h. When r is zero or negative, one entry each
// avoids turning a negative number into a huge vector length.
void updateThroughWorkingCopy(double coef, const double* w, double* B, int r) {
    std::vector<double> a(r > 0 ? r + 1 : 1), h(r > 0 ? r : 1);
    updateThroughWorkingCopy(coef, w, B, r, a.data(), h.data());
}

struct UpdateCase {
    int r;
    double coef;
    bool identityStart;
};

class RankOneAgainstCholesky : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(RankOneAgainstCholesky, MatchesFactorOfIdentityPlusRankOne) {
    const auto [r, coef, identityStart] = GetParam();
    const std::vector<double> w = randomValues(r, 100 + r);
    std::vector<double> B = randomLowerTriangular(r, 200 + r);
    if (identityStart) {
        B.assign(r * r, 0.0);
        for (int k = 0; k < r; ++k) B[k + k * r] = 1.0;
    }
    const std::vector<double> expected = referenceUpdate(coef, w, B, r);
    std::vector<double> actual = B;
    updateThroughWorkingCopy(coef, w.data(), actual.data(), r);
    // The oracle the fast forms are checked against gives the same bits.
    std::vector<double> viaOracle = B;
    oracle::choleskyRankOneMultiply(coef, w.data(), viaOracle.data(), r);
    EXPECT_TRUE(sameBits(viaOracle, actual));

    // The tolerance follows the largest expected entry and r: with scale 2 and r 17 it is 1e-12 ·
    // 2 · 17 = 3.4e-11.
    double scale = 0.0;
    for (double e : expected) scale = std::max(scale, std::abs(e));
    for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i) {
            const double got = actual[i + j * r];
            if (i < j)
                EXPECT_EQ(got, 0.0) << "above the diagonal at " << i << "," << j;
            else
                EXPECT_NEAR(got, expected[i + j * r], 1e-12 * scale * r) << i << "," << j;
        }
}

// Negative coefficients stay above -1/(w·w) so that the factor exists; w has
// entries in [-1, 1], so w·w < r.
INSTANTIATE_TEST_SUITE_P(Cases, RankOneAgainstCholesky,
                         ::testing::Values(UpdateCase{1, 0.7, true}, UpdateCase{2, -0.3, false},
                                           UpdateCase{5, 2.5, false}, UpdateCase{17, 0.9, true},
                                           UpdateCase{17, -0.9 / 17, false},
                                           UpdateCase{64, 0.05, false},
                                           UpdateCase{64, -0.5 / 64, true}),
                         // Readable names: r, the coefficient's sign and the start.
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                             // The index keeps names unique if two cases share r, sign and start;
                             // the second case becomes r2_negative_fromLowerTriangular_1. Test
                             // names may hold just letters, digits and underscores, so the
                             // coefficient itself is not printed.
                             return "r" + std::to_string(info.param.r) +
                                    (info.param.coef < 0 ? "_negative" : "_positive") +
                                    (info.param.identityStart ? "_fromIdentity"
                                                              : "_fromLowerTriangular") +
                                    "_" + std::to_string(info.index);
                         });

TEST(RankOne, ZeroCoefficientLeavesBUnchangedBitForBit) {
    const int r = 23;
    // Entries up to 1e6 in size make w·w large, and a zero coefficient still has to cancel it
    // exactly. sameBits also tells -0.0 from 0.0, which == does not.
    const std::vector<double> w = randomValues(r, 5, -1e6, 1e6);
    const std::vector<double> B = randomLowerTriangular(r, 6);
    std::vector<double> updated = B;
    updateThroughWorkingCopy(0.0, w.data(), updated.data(), r);
    EXPECT_TRUE(sameBits(updated, B));
}

TEST(RankOne, RankOneScalesTheSingleEntry) {
    std::vector<double> B = {2.5};
    const double w = 0.75, coef = 1.5;
    updateThroughWorkingCopy(coef, &w, B.data(), 1);
    // The terms under the root are exact in binary: 0.75 · 1.5 = 1.125, times 0.75 is 0.84375,
    // plus 1 is 1.84375. Just the root and the last product can round, so the test can ask for
    // equality.
    EXPECT_EQ(B[0], 2.5 * std::sqrt(((w * coef) * w) + 1.0));

    for (int r : {0, -3}) {
        double untouched = 9.0;
        updateThroughWorkingCopy(coef, &w, &untouched, r);
        EXPECT_EQ(untouched, 9.0);
    }
}

TEST(RankOne, NeverTouchesTheUpperTriangle) {
    const int r = 9;
    const std::vector<double> w = randomValues(r, 8);
    std::vector<double> B = randomLowerTriangular(r, 9);
    // Arithmetic on a NaN read from above the diagonal would turn lower entries into NaN, which
    // the isfinite check below catches.
    const double sentinel = std::numeric_limits<double>::quiet_NaN();
    for (int j = 0; j < r; ++j)
        for (int i = 0; i < j; ++i) B[i + j * r] = sentinel;
    updateThroughWorkingCopy(0.4, w.data(), B.data(), r);
    for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i) {
            if (i < j)
                EXPECT_TRUE(std::isnan(B[i + j * r]));
            else
                EXPECT_TRUE(std::isfinite(B[i + j * r])) << i << "," << j;
        }
}

TEST(RankOne, StaleScratchGivesTheSameBits) {
    // The solver reuses one pair of scratch arrays for a whole run.
    for (int r : {12, 100}) {
        const std::vector<double> w = randomValues(r, 10);
        const std::vector<double> B = randomLowerTriangular(r, 11);
        std::vector<double> fresh = B;
        updateThroughWorkingCopy(0.3, w.data(), fresh.data(), r);
        // The first run got zeroed scratch; these other fills would show in the bits if the update
        // used an old entry of a or h.
        std::vector<double> a(r + 1, 123.0), h(r, -4.0);
        std::vector<double> stale = B;
        updateThroughWorkingCopy(0.3, w.data(), stale.data(), r, a.data(), h.data());
        EXPECT_TRUE(sameBits(stale, fresh)) << "r=" << r;
    }
}

TEST(RankOne, FactorThatDoesNotExistGivesNonFiniteValues) {
    // 1 + coef·(w·w) < 0: some t becomes negative and NaN spreads; nothing else happens.
    const int r = 4;
    // With w·w = 4 the matrix has the eigenvalue 1 - 0.5 · 4 = -1 along w, so it has no real
    // Cholesky factor.
    const std::vector<double> w = {1, 1, 1, 1};
    std::vector<double> B(r * r, 0.0);
    for (int k = 0; k < r; ++k) B[k + k * r] = 1.0;
    updateThroughWorkingCopy(-0.5, w.data(), B.data(), r);
    EXPECT_TRUE(std::isnan(B[(r - 1) + (r - 1) * r]));
}

}  // namespace
}  // namespace kelvara
