#include "pipeline/pair_draws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace kelvara::pipeline {
namespace {

// Classes of 3, 9, 40 and 148 points on a line, the last class's first two
// points copies of one point, and two unlabelled points.
struct SmallClasses {
    std::vector<double> X, classIndex;
    std::int64_t n = 0;

    SmallClasses() {
        const int sizes[] = {3, 9, 40, 148};
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < sizes[c]; ++i) {
                X.push_back(c * 10.0 + (c == 3 && i < 2 ? 0.0 : 0.01 * i) + 0.001 * (i % 7));
                classIndex.push_back(c + 1);
            }
        X.push_back(5);
        X.push_back(15);
        classIndex.push_back(std::nan(""));
        classIndex.push_back(std::nan(""));
        n = static_cast<std::int64_t>(X.size());
    }
    PairSource source() const { return {classIndex.data(), {X.data(), n, 1}, {X.data(), n, 1}}; }
};

std::vector<double> drawn(PairDraw draw, const SmallClasses& data, std::int64_t count, int threads,
                          double seed = 1) {
    std::vector<double> table(static_cast<std::size_t>(4 * count));
    const Status status = drawPairsBy(draw, data.source(), count, seed, {table.data(), count, 4},
                                      threads, noInterruption());
    EXPECT_TRUE(status.ok()) << status.message();
    return table;
}

// The points and directions: the open bounds are NaN, never equal.
std::vector<double> pairsOf(const std::vector<double>& table, std::int64_t count) {
    return {table.begin(), table.begin() + 3 * count};
}

// Every draw fills its table with pairs of labelled, distinct points (never
// copies of one), the direction the classes say and open bounds; the same
// table for a seed at any thread count. The stratified and neighbour draws
// reach every class, the small ones included, and give half or more of the
// pairs to same-class points.
TEST(PairDraws, FillTheTableWithValidPairsThatReachEveryClass) {
    const SmallClasses data;
    const std::int64_t count = 400;
    const struct {
        PairDraw draw;
        bool everyClass;
    } cases[] = {
        {PairDraw::uniform, false}, {PairDraw::stratified, true}, {PairDraw::neighbours, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(pairDrawName(c.draw));
        const std::vector<double> table = drawn(c.draw, data, count, 1);
        for (int threads : {4, threadCount(0)})
            EXPECT_EQ(pairsOf(drawn(c.draw, data, count, threads), count), pairsOf(table, count))
                << threads;
        std::set<double> reached;
        std::int64_t similar = 0;
        for (std::int64_t row = 0; row < count; ++row) {
            const auto p = static_cast<std::int64_t>(table[row]) - 1;
            const auto q = static_cast<std::int64_t>(table[row + count]) - 1;
            ASSERT_TRUE(p >= 0 && p < data.n && q >= 0 && q < data.n);
            ASSERT_FALSE(std::isnan(data.classIndex[p]) || std::isnan(data.classIndex[q]));
            EXPECT_NE(data.X[p], data.X[q]) << "row " << row;
            const bool same = data.classIndex[p] == data.classIndex[q];
            EXPECT_EQ(table[row + 2 * count], same ? 1.0 : -1.0);
            EXPECT_TRUE(std::isnan(table[row + 3 * count]));
            if (same) {
                ++similar;
                reached.insert(data.classIndex[p]);
            }
        }
        if (c.everyClass) {
            EXPECT_EQ(reached.size(), 4u);
            EXPECT_GE(similar, count / 2);
        }
    }
    // Uniform is drawPairs's table itself, as kelvara_constraints draws it.
    std::vector<double> table(static_cast<std::size_t>(4 * count));
    ASSERT_TRUE(
        drawPairs(data.source(), count, 1, {table.data(), count, 4}, 1, noInterruption()).ok());
    EXPECT_EQ(pairsOf(drawn(PairDraw::uniform, data, count, 1), count), pairsOf(table, count));
    EXPECT_NE(pairsOf(drawn(PairDraw::stratified, data, count, 1, 2), count),
              pairsOf(drawn(PairDraw::stratified, data, count, 1), count));
}

TEST(PairDraws, RefuseWhatCannotBeDrawn) {
    const std::vector<double> X{1, 1, 1}, classIndex{1, 1, 2};
    const PairSource copies{classIndex.data(), {X.data(), 3, 1}, {X.data(), 3, 1}};
    std::vector<double> table(40);
    for (PairDraw draw : {PairDraw::stratified, PairDraw::neighbours}) {
        EXPECT_EQ(drawPairsBy(draw, copies, 10, 1, {table.data(), 10, 4}, 1, noInterruption())
                      .identifier(),
                  "kelvara:noValidPairs");
        EXPECT_EQ(drawPairsBy(draw, copies, 10, NAN, {table.data(), 10, 4}, 1, noInterruption())
                      .identifier(),
                  "kelvara:badOption");
    }
    PairDraw draw = PairDraw::uniform;
    EXPECT_TRUE(parsePairDraw("Stratified", draw));
    EXPECT_EQ(draw, PairDraw::stratified);
    EXPECT_FALSE(parsePairDraw("nearest", draw));
}

}  // namespace
}  // namespace kelvara::pipeline
