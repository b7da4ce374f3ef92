/*
 * Labels queries by a vote among their nearest labelled points. classifyByNeighbours narrows the
 * search to labelled rows, runs findNearest, and overwrites the indices found with class numbers.
 * That one matrix, nearest first in each row, feeds both the vote and the shares, and the
 * tie-break relies on its column order. classificationError works separately, on winners already
 * computed.
 */
#include "pipeline/neighbour_votes.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace kelvara::pipeline {

namespace {

// Row i's vote: its (class, position) pairs sorted, so that each class is a
// run whose first position is its nearest neighbour.
std::int64_t voteOfRow(IndexView classes, std::int64_t i,
                       std::vector<std::pair<std::int64_t, std::int64_t>>& pairs) {
    pairs.clear();
    for (std::int64_t t = 0; t < classes.cols; ++t) pairs.emplace_back(classes(i, t), t);
    // Pairs sort by class, then position. Classes 2, 0, 2, 0 become (0,1), (0,3), (2,0), (2,2):
    // two votes each, and class 2 wins because its nearest position 0 is below 1.
    std::sort(pairs.begin(), pairs.end());
    std::int64_t winner = pairs.empty() ? kUnlabelled : pairs[0].first;
    // Starting from zero votes makes the first run win outright, so bestNearest is set before a
    // tie can read it.
    std::int64_t bestVotes = 0;
    std::int64_t bestNearest = 0;
    for (std::size_t start = 0; start < pairs.size();) {
        std::size_t end = start;
        while (end < pairs.size() && pairs[end].first == pairs[start].first) ++end;
        const std::int64_t votes = static_cast<std::int64_t>(end - start);
        const std::int64_t nearest = pairs[start].second;
        if (votes > bestVotes || (votes == bestVotes && nearest < bestNearest)) {
            winner = pairs[start].first;
            bestVotes = votes;
            bestNearest = nearest;
        }
        start = end;
    }
    return winner;
}

}  // namespace

void voteClasses(IndexView classes, std::int64_t* winners) {
    // One buffer serves every row: voteOfRow clears it but keeps its capacity.
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    pairs.reserve(static_cast<std::size_t>(classes.cols));
    for (std::int64_t i = 0; i < classes.rows; ++i) winners[i] = voteOfRow(classes, i, pairs);
}

void classShares(IndexView classes, MutableMatrixView scores) {
    // Each class number is used directly as a column below, so it must lie in 0 … C−1; kUnlabelled
    // would index outside the matrix.
    std::fill(scores.data, scores.data + scores.rows * scores.cols, 0.0);
    for (std::int64_t t = 0; t < classes.cols; ++t)
        for (std::int64_t i = 0; i < classes.rows; ++i) scores(i, classes(i, t)) += 1.0;
    const double k = static_cast<double>(classes.cols);
    for (std::int64_t e = 0; e < scores.rows * scores.cols; ++e)
        scores.data[e] = scores.data[e] / k;
}

double classificationError(const std::int64_t* winners, const std::int64_t* truth,
                           std::int64_t count) {
    std::int64_t scored = 0;
    std::int64_t wrong = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        // kUnknownClass is not skipped, so it counts as scored. Truth 0, −1, −2, 1 against winners
        // 0, 1, 0, 0 scores three points with two wrong: 2/3.
        if (truth[i] == kUnlabelled) continue;
        ++scored;
        if (winners[i] != truth[i]) ++wrong;
    }
    if (scored == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(wrong) / static_cast<double>(scored);
}

Status classifyByNeighbours(MatrixView points, const std::int64_t* pointClasses, MatrixView queries,
                            const NeighbourVote& vote, std::int64_t* winners,
                            MutableMatrixView* scores, Interruption& interruption) {
    // Only the row counts are compared; that query i is training point i is for the caller to
    // ensure.
    if (vote.leaveOneOut && points.rows != queries.rows)
        return Status::refuse("kelvara:badOption", "LeaveOneOut needs ZTEST to be ZTRAIN.");
    // Without scores there is no class count to check against, so the limit is the largest
    // integer. Below, kUnlabelled is the one negative value accepted.
    const std::int64_t classCount =
        scores ? scores->cols : std::numeric_limits<std::int64_t>::max();
    for (std::int64_t j = 0; j < points.rows; ++j)
        if (pointClasses[j] < kUnlabelled || pointClasses[j] >= classCount)
            return Status::refuse("kelvara:badLabels",
                                  "a training point's class is none of the model's classes.");
    if (scores && (scores->rows != queries.rows))
        return Status::refuse("kelvara:sizeMismatch", "the scores need a row for every query.");
    std::vector<std::int64_t> usable;
    std::vector<std::int64_t> exclude;
    // Holds, for each query, a position in `usable`, not a row number, because findNearest counts
    // among the listed rows. Classes 4, −1, 7 give usable 0, 2 and exclude 0, −1, 1; the
    // unlabelled query leaves nothing out.
    if (vote.leaveOneOut) exclude.assign(static_cast<std::size_t>(points.rows), -1);
    for (std::int64_t j = 0; j < points.rows; ++j) {
        if (pointClasses[j] == kUnlabelled) continue;
        if (vote.leaveOneOut)
            exclude[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(usable.size());
        usable.push_back(j);
    }
    const std::int64_t labelled = static_cast<std::int64_t>(usable.size());
    NeighbourSearch search = vote.search;
    // findNearest allows one neighbour fewer for every query as soon as an exclude list is given.
    // With 5 labelled points and k = 10, leave-one-out searches for 4. No labelled points gives k
    // below 1, refused next.
    search.k = std::min(search.k, labelled - (vote.leaveOneOut ? 1 : 0));
    if (search.k < 1)
        return Status::refuse("kelvara:badLabels",
                              "too few labelled training points (%lld) to vote.",
                              static_cast<long long>(labelled));
    // With every point labelled, positions and rows coincide and no list is needed. Otherwise the
    // search borrows `usable`, which must stay unchanged until the indices are translated back.
    if (labelled < points.rows) {
        search.among = usable.data();
        search.amongCount = labelled;
    } else {
        search.among = nullptr;
    }
    search.exclude = vote.leaveOneOut ? exclude.data() : nullptr;

    const std::int64_t m = queries.rows;
    std::vector<std::int64_t> neighbours(static_cast<std::size_t>(m * search.k));
    std::vector<double> squared(neighbours.size());
    const Status found = findNearest(points, queries, search, {neighbours.data(), m, search.k},
                                     {squared.data(), m, search.k}, interruption);
    // On refusal or interruption, winners and scores are left unwritten.
    if (!found.ok()) return found;
    // Each neighbour's class, in place of its index among the labelled points.
    for (std::int64_t& j : neighbours) j = pointClasses[usable[static_cast<std::size_t>(j)]];
    const IndexView classes{neighbours.data(), m, search.k};
    voteClasses(classes, winners);
    if (scores) classShares(classes, *scores);
    return Status::done();
}

}  // namespace kelvara::pipeline
