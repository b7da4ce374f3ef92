// Every kernel path's rank-one factor multiply against the scalar reference,
// bit for bit, including entries above the diagonal (which must stay untouched).
#include <gtest/gtest.h>

#include <cmath>

#include "kernel_cases.h"
#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"
#include "path_fixture.h"

namespace kelvara {
namespace {

using namespace kelvara::testing;

class RankOnePaths : public EveryPath {};

TEST_P(RankOnePaths, MatchesScalarReferenceBitForBit) {
    forEachRankOneCase([](const RankOneCase& c) {
        const std::int32_t r = c.r;
        std::vector<double> actual = c.B0;
        choleskyRankOneMultiply(c.coef, c.w.data(), actual.data(), r);
        ASSERT_EQ(c.difference(actual), "");

        // The scratch form, with scratch that holds leftovers from another call.
        std::vector<double> scratchA(r + 1, -7.0), scratchH(r, 3.0);
        std::vector<double> viaScratch = c.B0;
        choleskyRankOneMultiplyScratch(c.coef, c.w.data(), viaScratch.data(), r, scratchA.data(),
                                       scratchH.data());
        ASSERT_EQ(c.difference(viaScratch), "") << "(scratch form)";
    });
}

TEST_P(RankOnePaths, RepeatedUpdatesStayIdentical) {
    // Many updates in a row, as the solver makes them: differences would compound.
    const std::int32_t r = 45;
    std::vector<double> expected(r * r, 0.0);
    for (int k = 0; k < r; ++k) expected[k + k * r] = 1.0;
    std::vector<double> actual = expected;
    std::vector<double> a(r + 1), h(r);
    for (int step = 0; step < 200; ++step) {
        const std::vector<double> w = randomInput(r, 77 + step, Fill::plain);
        const double coef = (step % 3 == 0) ? -0.2 : 0.3;
        reference::choleskyRankOneMultiply(coef, w.data(), expected.data(), r, a.data(), h.data());
        choleskyRankOneMultiplyScratch(coef, w.data(), actual.data(), r, a.data(), h.data());
    }
    EXPECT_TRUE(sameBits(expected, actual));
}

TEST_P(RankOnePaths, NonPositiveSizeChangesNothing) {
    std::vector<double> B = {1.0, 2.0, 3.0, 4.0};
    const std::vector<double> before = B;
    const double w[] = {1.0, 1.0};
    choleskyRankOneMultiply(0.5, w, B.data(), 0);
    choleskyRankOneMultiply(0.5, w, B.data(), -3);
    EXPECT_TRUE(sameBits(before, B));
}

INSTANTIATE_TEST_SUITE_P(Paths, RankOnePaths, ::testing::ValuesIn(kAllPaths), pathName);

}  // namespace
}  // namespace kelvara
