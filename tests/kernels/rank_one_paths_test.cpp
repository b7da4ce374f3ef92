// Every kernel path's rank-one factor multiply against the scalar reference,
// bit for bit, including entries above the diagonal (which must stay untouched).
#include <gtest/gtest.h>

#include <cmath>

#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"
#include "path_fixture.h"

namespace kelvara {
namespace {

using namespace kelvara::testing;

enum class Coef { positive, zero, negativeTNonPositive, large };

struct RankOneCase {
    Coef coef;
    Fill wFill;
    Fill bFill;
};

double coefFor(Coef kind, const std::vector<double>& w) {
    double ww = 0.0;
    for (double x : w) ww = ww + x * x;
    switch (kind) {
        case Coef::positive: return 0.75;
        case Coef::zero: return 0.0;
        // 1 + coef·(w·w) < 0: some t_j ends up at or below zero, h_j zero or NaN.
        case Coef::negativeTNonPositive: return ww > 0.0 ? -1.5 / ww : -1.0;
        case Coef::large: return 1e6;
    }
    return 0.0;
}

const std::int32_t kSizes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 15, 16,
                               17, 19, 23, 24, 25, 31, 32, 33, 37, 40, 47, 48, 63, 64, 65,
                               96, 100, 127, 128, 129, 191, 200, 255, 256, 257, 300};

const RankOneCase kCases[] = {
    {Coef::positive, Fill::plain, Fill::plain},
    {Coef::zero, Fill::plain, Fill::plain},
    {Coef::negativeTNonPositive, Fill::plain, Fill::plain},
    {Coef::large, Fill::plain, Fill::plain},
    {Coef::positive, Fill::zeros, Fill::zeros},
    {Coef::positive, Fill::nonFinite, Fill::plain},
    {Coef::positive, Fill::plain, Fill::nonFinite},
    {Coef::negativeTNonPositive, Fill::nonFinite, Fill::nonFinite},
    {Coef::positive, Fill::subnormal, Fill::subnormal},
};

class RankOnePaths : public EveryPath {};

TEST_P(RankOnePaths, MatchesScalarReferenceBitForBit) {
    std::uint64_t seed = 1;
    for (const RankOneCase& c : kCases) {
        for (std::int32_t r : kSizes) {
            ++seed;
            const std::size_t rr = static_cast<std::size_t>(r) * r;
            const std::vector<double> w = randomInput(r, 1000 + seed, c.wFill);
            // A full square: the part above the diagonal is arbitrary and must
            // come back with the same bits.
            const std::vector<double> B0 = randomInput(rr, 5000 + seed, c.bFill);
            const double coef = coefFor(c.coef, w);

            std::vector<double> expected = B0;
            std::vector<double> a(r + 1), h(r);
            reference::choleskyRankOneMultiply(coef, w.data(), expected.data(), r, a.data(),
                                               h.data());
            std::vector<double> actual = B0;
            choleskyRankOneMultiply(coef, w.data(), actual.data(), r);
            const std::int64_t at = firstDifference(expected, actual);
            ASSERT_EQ(at, -1) << "r=" << r << " coef=" << coef << " w:" << fillName(c.wFill)
                              << " B:" << fillName(c.bFill) << " first difference at row "
                              << at % r << ", column " << at / r;

            // The scratch form, with scratch that holds leftovers from another call.
            std::vector<double> scratchA(r + 1, -7.0), scratchH(r, 3.0);
            std::vector<double> viaScratch = B0;
            choleskyRankOneMultiplyScratch(coef, w.data(), viaScratch.data(), r, scratchA.data(),
                                           scratchH.data());
            ASSERT_TRUE(sameBits(expected, viaScratch)) << "scratch form, r=" << r;
        }
    }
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
