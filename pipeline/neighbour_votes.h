// Classification by the nearest neighbours' vote: the class most of them hold;
// of classes tied for most, the class of the nearest neighbour among them.
#pragma once

#include <cstdint>

#include "pipeline/neighbours.h"

namespace kelvara::pipeline {

// A training point's class number is 0 … C−1, or kUnlabelled (it never votes).
// A test point's true class is a class number, kUnknownClass (a label no
// training point has: always an error) or kUnlabelled (left out of the error).
constexpr std::int64_t kUnlabelled = -1;
constexpr std::int64_t kUnknownClass = -2;

// winners[i]: the vote of row i of `classes` (m×k class numbers, nearest first).
void voteClasses(IndexView classes, std::int64_t* winners);

// scores(i, c): the share of row i's neighbours in class c (m×C, rows sum to 1).
void classShares(IndexView classes, MutableMatrixView scores);

// The share of the labelled test points whose vote is not their class; NaN
// when none is labelled.
double classificationError(const std::int64_t* winners, const std::int64_t* truth,
                           std::int64_t count);

struct NeighbourVote {
    // k, threads, progress and tiles as the search takes them; the rows
    // searched and left out follow from the labels and leaveOneOut.
    NeighbourSearch search;
    // The queries are the training points: each one's own row never votes.
    bool leaveOneOut = false;
};

// Each query's class by the vote of its k nearest labelled training points
// (all of them where there are fewer), and, given scores (m×C), each class's
// share of them. Refuses kelvara:badLabels when too few training points are
// labelled to vote or class numbers outside the scores' classes,
// kelvara:badOption for leave-one-out of other points, and what findNearest
// refuses.
Status classifyByNeighbours(MatrixView points, const std::int64_t* pointClasses, MatrixView queries,
                            const NeighbourVote& vote, std::int64_t* winners,
                            MutableMatrixView* scores, Interruption& interruption);

}  // namespace kelvara::pipeline
