// Every kernel path's projection step on the working copy against the
// column-major oracle, bit for bit, over the rank-one cases (special values,
// every block remainder): the update alone and fused with the next Bᵀ·v.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel_cases.h"
#include "kernels/rank_one_update.h"
#include "path_fixture.h"
#include "tests/support/column_major_oracle.h"

namespace kelvara {
namespace {

using namespace kelvara::testing;

class RankOnePaths : public EveryPath {};

TEST_P(RankOnePaths, MatchesOracleBitForBit) {
    forEachRankOneCase([](const RankOneCase& c) {
        for (bool fused : {false, true}) {
            const std::int64_t at =
                firstDifference(expectedStep(c, fused), runStep(nullptr, c, fused));
            ASSERT_EQ(at, -1) << c.label << (fused ? " (fused)" : " (update alone)")
                              << (at >= std::int64_t(c.r) * c.r ? ": next Bᵀ·v" : "");
        }
    });
}

TEST_P(RankOnePaths, RepeatedUpdatesStayIdentical) {
    // Many updates in a row, as the solver makes them: differences would compound.
    for (std::int32_t r : {45, 100}) {
        std::vector<double> expected(r * r, 0.0);
        for (int k = 0; k < r; ++k) expected[k + k * r] = 1.0;
        std::vector<double> F(static_cast<std::size_t>(projectionFactorSize(r)));
        setProjectionFactorIdentity(F.data(), r);
        std::vector<double> a(r + 1), h(r);
        for (int step = 0; step < 200; ++step) {
            const std::vector<double> w = randomInput(r, 77 + step, Fill::plain);
            const double coef = (step % 3 == 0) ? -0.2 : 0.3;
            oracle::choleskyRankOneMultiply(coef, w.data(), expected.data(), r, a.data(), h.data());
            updateProjectionFactor(coef, w.data(), F.data(), r, nullptr, nullptr, a.data(),
                                   h.data());
        }
        std::vector<double> actual(r * r, 42.0);
        copyProjectionFactorOut(F.data(), r, actual.data());
        for (int j = 0; j < r; ++j)
            for (int i = 0; i < j; ++i) expected[i + j * r] = 0.0;
        EXPECT_TRUE(sameBits(expected, actual)) << "r=" << r;
    }
}

TEST_P(RankOnePaths, NonPositiveSizeChangesNothing) {
    std::vector<double> F = {1.0, 2.0, 3.0, 4.0};
    const std::vector<double> before = F;
    const double w[] = {1.0, 1.0};
    double wNext[] = {5.0, 6.0};
    double a[] = {7.0, 8.0, 9.0}, h[] = {10.0, 11.0};
    for (std::int32_t r : {0, -3}) {
        updateProjectionFactor(0.5, w, F.data(), r, w, wNext, a, h);
        projectionFactorProduct(F.data(), r, w, wNext);
    }
    EXPECT_TRUE(sameBits(before, F));
    EXPECT_EQ(wNext[0], 5.0);
    EXPECT_EQ(a[0], 7.0);
}

INSTANTIATE_TEST_SUITE_P(Paths, RankOnePaths, ::testing::ValuesIn(kAllPaths), pathName);

}  // namespace
}  // namespace kelvara
