// The neighbours' vote, its tie rule, the class shares and the k-NN error, and
// the classification of kelvara_knn and kelvara_predict on the toolbox's cases.
#include "pipeline/neighbour_votes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/pipeline/neighbour_fixtures.h"

namespace kelvara::pipeline {
namespace {

using testing::Matrix;

// Each row is the neighbours' classes of one query, passed as a 1×k view. Where classes tie for
// the most votes, the one that appears first in the row must win.
TEST(NeighbourVote, MostVotesAndOfTiedClassesTheNearestOnes) {
    const struct {
        std::vector<std::int64_t> row;  // nearest first
        std::int64_t winner;
    } cases[] = {
        {{3}, 3},
        {{2, 1, 1}, 1},     // most votes, not the nearest
        {{1, 0, 0, 1}, 1},  // tied: the nearest neighbour's class
        {{0, 2, 2, 0}, 0},
        {{5, 4, 3}, 5},           // all tied
        {{4, 7, 7, 4, 9, 9}, 4},  // three tied
        {{6, 1, 2, 2, 1}, 1},     // of the tied, the nearer first entry
        {{9, 9, 0, 0, 0, 9}, 9},
    };
    for (const auto& c : cases) {
        // -5 is no class in the table, so a winner that was never written fails the comparison.
        std::int64_t winner = -5;
        voteClasses({c.row.data(), 1, static_cast<std::int64_t>(c.row.size())}, &winner);
        EXPECT_EQ(winner, c.winner) << c.row.size();
    }
}

TEST(NeighbourVote, ManyNeighboursAndClassesAgainstACountOfEachRow) {
    std::mt19937_64 gen(3);
    const std::int64_t m = 40, k = 25, classes = 7;
    // Column-major with one query per row: the t-th neighbour of query i is at i + t · m.
    std::vector<std::int64_t> votes(static_cast<std::size_t>(m * k));
    for (std::int64_t& v : votes) v = static_cast<std::int64_t>(gen() % classes);
    std::vector<std::int64_t> winners(static_cast<std::size_t>(m));
    voteClasses({votes.data(), m, k}, winners.data());
    Matrix scores(m, classes);
    classShares({votes.data(), m, k}, scores.mutableView());
    for (std::int64_t i = 0; i < m; ++i) {
        std::vector<std::int64_t> counts(classes, 0);
        for (std::int64_t t = 0; t < k; ++t) ++counts[static_cast<std::size_t>(votes[i + t * m])];
        const std::int64_t most = *std::max_element(counts.begin(), counts.end());
        std::int64_t expected = -1;
        // Walks from the nearest neighbour outwards and stops at the first one whose class has the
        // most votes, which is the tie rule written out plainly.
        for (std::int64_t t = 0; t < k && expected < 0; ++t)
            if (counts[static_cast<std::size_t>(votes[i + t * m])] == most)
                expected = votes[i + t * m];
        EXPECT_EQ(winners[static_cast<std::size_t>(i)], expected) << i;
        double total = 0.0;
        for (std::int64_t c = 0; c < classes; ++c) {
            // 25 is k. A share is one division of two whole numbers, so it can be compared
            // exactly; only the sum below needs a tolerance.
            EXPECT_EQ(scores(i, c),
                      static_cast<double>(counts[static_cast<std::size_t>(c)]) / 25.0);
            total += scores(i, c);
        }
        EXPECT_NEAR(total, 1.0, 1e-15);
    }
}

TEST(NeighbourVote, TheErrorCountsUnknownClassesAndLeavesUnlabelledPointsOut) {
    const std::int64_t winners[] = {0, 1, 1, 2};
    const std::int64_t truth[] = {0, kUnlabelled, kUnknownClass, 1};
    // The second point has no label and drops out. Of the other three the first is right, while
    // the unknown class and the 2 for a true 1 are wrong: 2 of 3.
    EXPECT_EQ(classificationError(winners, truth, 4), 2.0 / 3.0);
    const std::int64_t none[] = {kUnlabelled, kUnlabelled};
    // With no labelled point there is nothing to divide by, and the error is NaN instead of 0,
    // which would read as a perfect score.
    EXPECT_TRUE(std::isnan(classificationError(winners, none, 2)));
}

// Runs the classification without shares (the null scores). It returns a value, so a failed status
// can only be recorded here and not end the test.
std::vector<std::int64_t> classify(const Matrix& Z, const std::vector<std::int64_t>& y,
                                   const Matrix& queries, std::int64_t k, bool leaveOneOut) {
    NeighbourVote vote;
    vote.search.k = k;
    vote.leaveOneOut = leaveOneOut;
    std::vector<std::int64_t> winners(static_cast<std::size_t>(queries.rows), -5);
    const Status s = classifyByNeighbours(Z.view(), y.data(), queries.view(), vote, winners.data(),
                                          nullptr, noInterruption());
    EXPECT_TRUE(s.ok()) << s.message();
    return winners;
}

TEST(ClassifyByNeighbours, TheToolboxsCases) {
    using V = std::vector<std::int64_t>;
    const Matrix six{6, 1, {0, 1, 2, 10, 11, 12}};
    // The query at 5 has the points 2 and 1 as its nearest. The third place is a tie between 0 and
    // 10, but class 0 already has two of the three votes.
    EXPECT_EQ(classify(six, {0, 0, 0, 1, 1, 1}, Matrix{3, 1, {0.4, 11.6, 5}}, 3, false),
              (V{0, 1, 0}));
    // Tied votes go to the nearest neighbour's class among the tied ones.
    const Matrix four{4, 1, {0, 1, 3, 4}};
    // With k = 4 all the points vote, two for each class. The nearest to 1.4 is 1 and to 2.6 is 3,
    // both of class 1.
    EXPECT_EQ(classify(four, {0, 1, 1, 0}, Matrix{2, 1, {1.4, 2.6}}, 4, false), (V{1, 1}));
    // Again two votes each: 1.9 is 0.9 from the point 1 and 1.1 from 3, so class 0 wins; for 2.1
    // it is the other way round.
    EXPECT_EQ(classify(four, {0, 0, 1, 1}, Matrix{2, 1, {1.9, 2.1}}, 4, false), (V{0, 1}));
    // Equally near training points: the one listed first is the nearer.
    EXPECT_EQ(classify(Matrix{2, 1, {1, -1}}, {7, 8}, Matrix{1, 1, {0}}, 1, false), (V{7}));
    // Both neighbours are at distance 1 with one vote each. The first listed has the larger label,
    // 8, so choosing the smaller label would fail here.
    EXPECT_EQ(classify(Matrix{4, 1, {-1, 1, 5, 5}}, {8, 7, 9, 9}, Matrix{1, 1, {0}}, 2, false),
              (V{8}));
    // Leave-one-out: each point takes its nearest other point's class.
    const Matrix five{5, 1, {0, 0.1, 5, 5.1, 2.4}};
    // The last point, 2.4, carries class 1 but is 2.3 from 0.1 and 2.6 from 5, so it is given
    // class 0.
    EXPECT_EQ(classify(five, {0, 0, 1, 1, 1}, five, 1, true), (V{0, 0, 1, 1, 0}));
    // Unlabelled training points never vote, also when left out.
    EXPECT_EQ(classify(Matrix{3, 1, {0, 1, 9}}, {kUnlabelled, 0, 1}, Matrix{1, 1, {0}}, 1, false),
              (V{0}));
    const Matrix three{3, 1, {0, 0.5, 9}};
    // The unlabelled first point is classified although it can't vote. The point at 0.5 has only
    // the one at 9 left to ask, and the reverse.
    EXPECT_EQ(classify(three, {kUnlabelled, 0, 1}, three, 1, true), (V{0, 1, 0}));
    // More neighbours than labelled points: all of them vote.
    EXPECT_EQ(classify(four, {0, kUnlabelled, 1, 1}, Matrix{1, 1, {0}}, 50, false), (V{1}));
}

TEST(ClassifyByNeighbours, SharesOfTheNeighboursAndRefusals) {
    const Matrix four{4, 1, {0, 1, 3, 4}};
    const std::vector<std::int64_t> y = {0, 1, 1, 0};
    NeighbourVote vote;
    vote.search.k = 3;
    std::int64_t winner = -5;
    Matrix scores(1, 2);
    MutableMatrixView view = scores.mutableView();
    ASSERT_TRUE(classifyByNeighbours(four.view(), y.data(), Matrix{1, 1, {0.9}}.view(), vote,
                                     &winner, &view, noInterruption())
                    .ok());
    EXPECT_EQ(winner, 1);
    // The neighbours of 0.9 are 1, 0 and 3, with classes 1, 0 and 1: one third for class 0 and two
    // thirds for class 1.
    EXPECT_EQ(scores.values, (std::vector<double>{1.0 / 3.0, 2.0 / 3.0}));

    const std::vector<std::int64_t> unlabelled(4, kUnlabelled);
    Status s = classifyByNeighbours(four.view(), unlabelled.data(), four.view(), vote, &winner,
                                    nullptr, noInterruption());
    EXPECT_EQ(s.identifier(), "kelvara:badLabels");
    EXPECT_EQ(s.message(), "too few labelled training points (0) to vote.");
    const std::vector<std::int64_t> one = {kUnlabelled, 0, kUnlabelled, kUnlabelled};
    // One label is enough for an ordinary vote, but when its own point is left out nobody remains
    // to vote for it.
    vote.leaveOneOut = true;
    s = classifyByNeighbours(four.view(), one.data(), four.view(), vote, &winner, nullptr,
                             noInterruption());
    EXPECT_EQ(s.identifier(), "kelvara:badLabels");
    // Leave-one-out pairs each query with the training point of the same number, so a single query
    // against four points is refused as a bad option.
    s = classifyByNeighbours(four.view(), y.data(), Matrix{1, 1, {0}}.view(), vote, &winner,
                             nullptr, noInterruption());
    EXPECT_EQ(s.identifier(), "kelvara:badOption");
    // A class beyond the scores' columns, or a negative one other than none.
    vote.leaveOneOut = false;
    // The scores have two columns, for classes 0 and 1, so the 2 in the first set has no column;
    // the second set holds a -3.
    for (const std::vector<std::int64_t>& bad :
         {std::vector<std::int64_t>{0, 1, 2, 0}, std::vector<std::int64_t>{0, -3, 1, 0}}) {
        s = classifyByNeighbours(four.view(), bad.data(), Matrix{1, 1, {0}}.view(), vote, &winner,
                                 &view, noInterruption());
        EXPECT_EQ(s.identifier(), "kelvara:badLabels");
    }
}

}  // namespace
}  // namespace kelvara::pipeline
