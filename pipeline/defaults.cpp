/*
 * Numbers the labelled points by class, thins them to a subset, deals them into folds, and picks
 * among candidates by error and then margin. Subset and folds both work on positions in a
 * class-number vector, the form labelledRows produces, not on data rows, and group them by class
 * first. No randomness enters, so equal input gives equal output.
 */
#include "pipeline/defaults.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "kernels/exact_math.h"

namespace kelvara::pipeline {

// Labels 5, NaN, 2, 5 give rows 0, 2, 3 and class numbers 1, 0, 1. NaN stays out of the map
// because it has no place in its ordering.
LabelledRows labelledRows(const double* classIndex, std::int64_t n) {
    LabelledRows labelled;
    if (classIndex == nullptr) return labelled;
    std::map<double, std::int32_t> number;
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isnan(classIndex[i])) number.emplace(classIndex[i], 0);
    // Numbering waits until the map is complete, since a later row may bring a smaller label.
    for (auto& entry : number) entry.second = labelled.classes++;
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isnan(classIndex[i])) {
            labelled.rows.push_back(i);
            labelled.index.push_back(number[classIndex[i]]);
        }
    return labelled;
}

namespace {

// The classes present, ascending, and each one's members in order.
std::vector<std::vector<std::int64_t>> classMembers(const std::vector<std::int32_t>& index) {
    std::int32_t classes = 0;
    for (std::int32_t c : index) classes = std::max(classes, c + 1);
    std::vector<std::vector<std::int64_t>> members(static_cast<std::size_t>(classes));
    for (std::size_t i = 0; i < index.size(); ++i) members[index[i]].push_back(i);
    // A subset of points may lack some class numbers; dropping the empty lists lets callers rely
    // on at least one member.
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [](const std::vector<std::int64_t>& m) { return m.empty(); }),
                  members.end());
    return members;
}

}  // namespace

std::vector<std::int64_t> spreadSubset(const std::vector<std::int32_t>& index, std::int64_t most) {
    const std::int64_t n = static_cast<std::int64_t>(index.size());
    std::vector<std::int64_t> pick;
    if (n <= most) {
        for (std::int64_t i = 0; i < n; ++i) pick.push_back(i);
        return pick;
    }
    std::vector<bool> picked(static_cast<std::size_t>(n), false);
    for (const std::vector<std::int64_t>& members : classMembers(index)) {
        const double size = static_cast<double>(members.size());
        // std::round, as the hosts' round: halves away from zero.
        const double keep = std::max(2.0, std::round(size * static_cast<double>(most) / n));
        const double count = std::min(keep, size);
        // Only a one-member class gets here; the spacing below would divide by count - 1 = 0.
        if (count < 2) {
            picked[members.back()] = true;
            continue;
        }
        // From integers, one division each, as the toolbox has always done.
        for (double t = 0; t < count; ++t)
            picked[members[static_cast<std::size_t>(std::round(t * (size - 1) / (count - 1)))]] =
                true;
    }
    // Scanning the flags puts the picks of all classes back into ascending order.
    for (std::int64_t i = 0; i < n; ++i)
        if (picked[i]) pick.push_back(i);
    return pick;
}

std::vector<std::int32_t> dealtFolds(const std::vector<std::int32_t>& index, std::int32_t folds) {
    std::vector<std::int32_t> fold(index.size(), 0);
    std::int64_t next = 0;
    // With 2 folds, classes of 3 and 2 members get 0, 1, 0 and 1, 0. `folds` must not be 0.
    for (const std::vector<std::int64_t>& members : classMembers(index))
        for (std::int64_t i : members) fold[i] = static_cast<std::int32_t>(next++ % folds);
    return fold;
}

std::size_t bestChoice(const std::vector<double>& errors, const std::vector<double>& margins) {
    // `errors` must not be empty, as the minimum is dereferenced.
    const double leastError = *std::min_element(errors.begin(), errors.end());
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t g = 0; g < errors.size(); ++g)
        if (errors[g] == leastError) least = std::min(least, margins[g]);
    for (std::size_t g = 0; g < errors.size(); ++g) {
        if (errors[g] != leastError) continue;
        // The tolerance is relative above 1 and an absolute 1e-9 below it. Without a finite least
        // margin, the first candidate with the least error wins.
        if (!std::isfinite(least) || margins[g] <= least + 1e-9 * std::max(1.0, std::fabs(least)))
            return g;
    }
    // Reached when the least error is NaN, which equals nothing, itself included.
    return 0;
}

double heldOutMargin(const std::vector<double>& own, const std::vector<double>& other) {
    double largest = 0.0;
    bool anyFinite = false;
    for (double d : other)
        if (std::isfinite(d)) {
            largest = anyFinite ? std::max(largest, d) : d;
            anyFinite = true;
        }
    double floor = anyFinite ? std::ldexp(largest, -40) : 0.0;
    // Covers a largest distance of zero and no finite distance at all, so log never receives 0.
    if (!(floor > 0)) floor = std::numeric_limits<double>::min();
    double sum = 0.0;
    for (std::size_t i = 0; i < own.size(); ++i)
        sum = sum + (math::log(std::fmax(own[i], floor)) - math::log(std::fmax(other[i], floor)));
    return sum / static_cast<double>(own.size()) / 2;
}

}  // namespace kelvara::pipeline
