// The pieces of the choices a fit leaves to the data: which points the inner
// searches use, how they are dealt into folds, and how a choice is made from
// the folds' errors and margins. Each is what the toolbox has done until now,
// integer for integer and bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvara::pipeline {

// The labelled points among n class values (NaN: unlabelled; null: none):
// their rows, ascending, and class numbers 0..k−1 in the order of the sorted
// distinct labels, as the hosts number classes.
struct LabelledRows {
    std::vector<std::int64_t> rows;
    std::vector<std::int32_t> index;
    std::int32_t classes = 0;
};

LabelledRows labelledRows(const double* classIndex, std::int64_t n);

// At most about `most` positions of `index` (class numbers 0..k−1 of the
// labelled points), every class kept in proportion (at least 2 of each, or
// all it has) and its members taken evenly through the data: the same subset
// every time, no generator needed. 0-based positions, ascending.
std::vector<std::int64_t> spreadSubset(const std::vector<std::int32_t>& index, std::int64_t most);

// Fold numbers 0..folds−1: each class's members, in order, dealt out in turn,
// the count continuing from one class to the next.
std::vector<std::int32_t> dealtFolds(const std::vector<std::int32_t>& index, std::int32_t folds);

// The choice with the least error; among equal errors the least margin,
// margins within a relative 1e-9 of the least counting as equal (no rounding
// of distances can swing it); then the earliest in the candidates' order.
std::size_t bestChoice(const std::vector<double>& errors, const std::vector<double>& margins);

// The mean over held-out points of log(own / other) / 2: each point's squared
// distance to its nearest training point of its own class and of another.
// Distances below 2^-40 of the largest finite `other` count as that floor,
// so that a copy of a held-out point among the training points (at 0 or at a
// rounding-sized distance) cannot swing the mean. Lower is better.
double heldOutMargin(const std::vector<double>& own, const std::vector<double>& other);

}  // namespace kelvara::pipeline
