#include "pipeline/defaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelvara::pipeline {
namespace {

TEST(SpreadSubset, EveryClassInProportionTakenEvenlyHalvesRoundedAway) {
    // Six of class 0 keep three, at 0, round(2.5) = 3 and 5; four of class 1
    // keep two, the first and the last.
    const std::vector<std::int32_t> index = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(spreadSubset(index, 5), (std::vector<std::int64_t>{0, 3, 5, 6, 9}));
    EXPECT_EQ(spreadSubset(index, 10).size(), 10u);
    // A class of one point keeps it; a small class keeps at least two.
    const std::vector<std::int32_t> uneven = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2};
    EXPECT_EQ(spreadSubset(uneven, 6), (std::vector<std::int64_t>{0, 1, 4, 8, 11, 12, 14}));
}

TEST(DealtFolds, EachClassDealtInTurnContinuingAcrossClasses) {
    const std::vector<std::int32_t> index = {1, 0, 1, 0, 0, 1, 1};
    // Class 0 at 1, 3, 4 takes folds 0 1 0; class 1 at 0, 2, 5, 6 goes on with 1 0 1 0.
    EXPECT_EQ(dealtFolds(index, 2), (std::vector<std::int32_t>{1, 0, 0, 1, 0, 1, 0}));
}

TEST(BestChoice, LeastErrorThenLeastMarginWithinRoundingThenOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<double> errors, margins;
        std::size_t best;
    } cases[] = {
        {{0.2, 0.1, 0.3}, {-5, 0, -9}, 1},     {{0.1, 0.1, 0.1}, {-1, -2, -3}, 2},
        {{0.1, 0.1}, {-2, -2 - 1e-12}, 0},  // within rounding: the order decides
        {{inf, 0.4, 0.4}, {inf, inf, inf}, 1}, {{0.1, 0.1}, {-2, -2.1}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(bestChoice(c.errors, c.margins), c.best);
}

TEST(HeldOutMargin, CopiesAmongTheTrainingPointsCountAsTheFloor) {
    // A copy at 0 and one at a rounding-sized distance give the same margin.
    const std::vector<double> other = {4.0, 1.0, 2.0};
    const double atZero = heldOutMargin({0.0, 0.5, 1.0}, other);
    const double atRounding = heldOutMargin({1e-30, 0.5, 1.0}, other);
    EXPECT_EQ(atZero, atRounding);
    const double floor = std::ldexp(4.0, -40);
    const double expected =
        ((std::log(floor) - std::log(4.0)) + std::log(0.5) + (std::log(1.0) - std::log(2.0))) / 3 /
        2;
    EXPECT_NEAR(atZero, expected, 1e-14);
    EXPECT_EQ(heldOutMargin({std::numeric_limits<double>::infinity()}, {1.0}),
              std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace kelvara::pipeline
