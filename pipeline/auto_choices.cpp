#include "pipeline/auto_choices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "pipeline/constraints.h"
#include "pipeline/coordinates.h"
#include "pipeline/defaults.h"
#include "pipeline/neighbour_votes.h"
#include "pipeline/neighbours.h"
#include "pipeline/scaling.h"
#include "pipeline/transform.h"
#include "solver/text_format.h"

namespace kelvara::pipeline {

namespace {

constexpr double kGammas[] = {0.01, 0.1, 1, 10};
constexpr std::int64_t kNeighbours = 4;
constexpr std::int64_t kInnerPoints = 400;
constexpr std::int64_t kStandardizePoints = 1000;
// Three stratified 2-fold splits: six scores a candidate, enough for a
// standard error, at three times the cost of one split.
constexpr std::size_t kRepeats = 3;
constexpr std::size_t kFolds = 2;
// The first candidate (the starting metric, or the linear kernel) is kept
// unless the best beats it by more than half the standard error of their
// difference: a full one kept the starting metric where learning won by 10
// points on a split of two_classes, and among the gammas any margin lost more
// than it saved (make quality, quick).
constexpr double kNoise = 0.5;
constexpr double kFallbackGamma = 0.1;
// By how many standard errors the discriminant metric must beat the best
// other candidate (chooseCandidate).
constexpr double kClearNoise = 1;
// How far behind the first split's best a candidate stops (hopefulAfterFirstSplit).
constexpr double kHopeless = 3;

// Rows `rows` of X as a matrix of their own.
std::vector<double> takeRows(MatrixView X, const std::vector<std::int64_t>& rows) {
    const std::int64_t m = static_cast<std::int64_t>(rows.size());
    std::vector<double> out(static_cast<std::size_t>(m * X.cols));
    for (std::int64_t j = 0; j < X.cols; ++j)
        for (std::int64_t i = 0; i < m; ++i) out[i + j * m] = X(rows[i], j);
    return out;
}

// A share as a percentage, "2.50%".
std::string percent(double share) {
    char text[32];
    formatLocaleIndependent(text, sizeof text, "%.2f", 100 * share);
    return std::string(text) + "%";
}

// Whether each query's 4-NN vote among the points (their classes
// pointClass) misses its class truth; `exclude` leaves each query's own row
// out (or null). Empty when the search is refused.
std::vector<unsigned char> wrongVotes(MatrixView points, MatrixView queries,
                                      const std::int64_t* exclude,
                                      const std::vector<std::int64_t>& pointClass,
                                      const std::vector<std::int64_t>& truth) {
    const std::int64_t m = queries.rows;
    const std::int64_t k = std::min<std::int64_t>(kNeighbours, points.rows - 1);
    std::vector<std::int64_t> near(static_cast<std::size_t>(m * k));
    std::vector<double> squared(near.size());
    NeighbourSearch search;
    search.k = k;
    search.exclude = exclude;
    search.threads = 1;
    if (!findNearest(points, queries, search, {near.data(), m, k}, {squared.data(), m, k},
                     noInterruption())
             .ok())
        return {};
    for (std::int64_t& j : near) j = pointClass[j];
    std::vector<std::int64_t> winners(static_cast<std::size_t>(m));
    voteClasses({near.data(), m, k}, winners.data());
    std::vector<unsigned char> wrong(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) wrong[i] = winners[i] != truth[i];
    return wrong;
}

double shareOf(const std::vector<unsigned char>& wrong) {
    if (wrong.empty()) return std::numeric_limits<double>::infinity();
    std::int64_t count = 0;
    for (unsigned char w : wrong) count += w;
    return static_cast<double>(count) / static_cast<double>(wrong.size());
}

// The mean and standard error (of the mean) of values, summed in order.
struct MeanAndError {
    double mean = 0, error = 0;
};

MeanAndError meanAndError(const std::vector<double>& values) {
    const double n = static_cast<double>(values.size());
    double sum = 0;
    for (double v : values) sum = sum + v;
    const double mean = sum / n;
    double squares = 0;
    for (double v : values) squares = squares + (v - mean) * (v - mean);
    const double error = values.size() > 1 ? std::sqrt(squares / (n - 1)) / std::sqrt(n) : 0.0;
    return {mean, error};
}

// Each query's squared distance to its nearest point of its own class and of
// another (Inf where there is none); selfAt[i], when given, is query i's own
// position among the points, never its neighbour. False when a search is refused.
bool nearestOwnAndOther(MatrixView points, const std::vector<std::int64_t>& pointClass,
                        MatrixView queries, const std::vector<std::int64_t>& queryClass,
                        const std::int64_t* selfAt, std::vector<double>& own,
                        std::vector<double>& other) {
    const std::int64_t m = queries.rows;
    own.assign(static_cast<std::size_t>(m), std::numeric_limits<double>::infinity());
    other = own;
    std::int64_t classes = 0;
    for (std::int64_t c : pointClass) classes = std::max(classes, c + 1);
    for (std::int64_t c = 0; c < classes; ++c) {
        std::vector<std::int64_t> members, position(pointClass.size(), -1);
        for (std::size_t t = 0; t < pointClass.size(); ++t)
            if (pointClass[t] == c) {
                position[t] = static_cast<std::int64_t>(members.size());
                members.push_back(static_cast<std::int64_t>(t));
            }
        const bool alone = members.size() == 1 && selfAt != nullptr;
        if (members.empty() || alone) continue;
        std::vector<std::int64_t> exclude;
        if (selfAt != nullptr)
            for (std::int64_t i = 0; i < m; ++i) exclude.push_back(position[selfAt[i]]);
        std::vector<std::int64_t> nearest(static_cast<std::size_t>(m));
        std::vector<double> distance(static_cast<std::size_t>(m));
        NeighbourSearch within;
        within.k = 1;
        within.among = members.data();
        within.amongCount = static_cast<std::int64_t>(members.size());
        within.exclude = selfAt != nullptr ? exclude.data() : nullptr;
        within.threads = 1;
        if (!findNearest(points, queries, within, {nearest.data(), m, 1}, {distance.data(), m, 1},
                         noInterruption())
                 .ok())
            return false;
        for (std::int64_t i = 0; i < m; ++i) {
            // A class whose only member is the query itself has no neighbour for it.
            if (selfAt != nullptr && members.size() == 1 && members[0] == selfAt[i]) continue;
            if (queryClass[i] == c)
                own[i] = distance[i];
            else
                other[i] = std::fmin(other[i], distance[i]);
        }
    }
    return true;
}

// ---- Standardisation ----

// A metric's leave-one-out account of the points: each one's vote missed or
// not, and the margin of them all.
struct LeaveOneOut {
    std::vector<unsigned char> wrong;
    double margin = std::numeric_limits<double>::infinity();
};

LeaveOneOut leaveOneOut(MatrixView X, const std::vector<std::int32_t>& index) {
    std::vector<std::int64_t> self(index.size());
    for (std::size_t i = 0; i < self.size(); ++i) self[i] = static_cast<std::int64_t>(i);
    const std::vector<std::int64_t> classes(index.begin(), index.end());
    LeaveOneOut result;
    result.wrong = wrongVotes(X, X, self.data(), classes, classes);
    std::vector<double> own, other;
    if (nearestOwnAndOther(X, classes, X, classes, self.data(), own, other))
        result.margin = heldOutMargin(own, other);
    return result;
}

bool chooseStandardization(MatrixView X, const std::vector<std::int32_t>& index,
                           std::int32_t classes, std::string& why) {
    if (!scaleFit(X).fits) {
        why = "standardised: the features' squared distances overflow as given";
        return true;
    }
    if (index.size() < 10 || classes < 2) {
        why = "not standardised: too few labelled points to compare";
        return false;
    }
    const std::vector<std::int64_t> pick = spreadSubset(index, kStandardizePoints);
    std::vector<double> sub = takeRows(X, pick);
    const std::int64_t m = static_cast<std::int64_t>(pick.size());
    std::vector<std::int32_t> subIndex;
    for (std::int64_t p : pick) subIndex.push_back(index[p]);
    std::vector<double> center(static_cast<std::size_t>(X.cols)), scale(center.size());
    featureScaling({sub.data(), m, X.cols}, true, center.data(), scale.data());
    std::vector<double> standardized(sub.size());
    standardizePoints({sub.data(), m, X.cols}, center.data(), scale.data(),
                      {standardized.data(), m, X.cols}, 1, noInterruption());
    const LeaveOneOut raw = leaveOneOut({sub.data(), m, X.cols}, subIndex);
    const LeaveOneOut scaled = leaveOneOut({standardized.data(), m, X.cols}, subIndex);
    if (raw.wrong.empty() || scaled.wrong.empty()) {
        why = "not standardised: the leave-one-out search was refused";
        return false;
    }
    std::vector<double> difference(raw.wrong.size());
    for (std::size_t i = 0; i < difference.size(); ++i)
        difference[i] = static_cast<double>(scaled.wrong[i]) - static_cast<double>(raw.wrong[i]);
    const MeanAndError gain = meanAndError(difference);
    // A clear difference in error decides; within its noise, the margin does.
    const bool standardize =
        gain.mean < -gain.error || (gain.mean <= gain.error && scaled.margin < raw.margin);
    const bool clear = gain.mean < -gain.error || gain.mean > gain.error;
    why = std::string(standardize ? "standardised" : "not standardised") +
          " (leave-one-out 4-NN error " + percent(shareOf(scaled.wrong)) + " standardised, " +
          percent(shareOf(raw.wrong)) + " as given" +
          (clear ? ")" : ": within their noise, the points nearer their own class)");
    return standardize;
}

// ---- The inner fits ----

// A user's kernel model's coordinates of raw points: their kernel values
// against the pivots' points, both standardised, from the kernel bound to the
// two stacked (the kernel knows no other points), then the factor's map.
Status userKernelCoordinates(FitKernel& kernel, const FittedModel& model, MatrixView X,
                             MutableMatrixView Z, MappedRows& mapped) {
    const std::int64_t m = X.rows, d = X.cols, r = model.factor.rank;
    std::vector<double> stacked(static_cast<std::size_t>((m + r) * d));
    for (std::int64_t j = 0; j < d; ++j) {
        for (std::int64_t i = 0; i < m; ++i)
            stacked[i + j * (m + r)] = (X(i, j) - model.center[j]) / model.scale[j];
        for (std::int64_t k = 0; k < r; ++k) stacked[m + k + j * (m + r)] = model.points[k + j * r];
    }
    Status status = kernel.bindPoints({stacked.data(), m + r, d});
    std::vector<std::int64_t> pivots(static_cast<std::size_t>(r));
    for (std::int64_t k = 0; k < r; ++k) pivots[k] = m + k;
    std::vector<double> K(static_cast<std::size_t>(m * r));
    if (status.ok())
        status = kernel.evaluate(RowSet::all(m), RowSet::list(pivots.data(), r), {K.data(), m, r});
    if (!status.ok()) return status;
    mapped = mapKernelRows({K.data(), m, r}, {model.pivotRows.data(), r, r}, {model.B.data(), r, r},
                           Z, {nullptr, 0, 0}, 1, noInterruption());
    return Status::done();
}

// The inner fits' projections end when the user interrupts: the calling
// thread, the only one that may ask the host, polls it from its own inner
// fit; the other threads' fits see its answer at their next poll.
struct InnerFitsStopped {};
thread_local bool onCallingThread = false;

class InnerFitSink final : public ProgressSink {
public:
    InnerFitSink(Interruption& interruption, std::atomic<bool>& stopped)
        : interruption_(interruption), stopped_(stopped) {}

    void write(const char*) override {}
    void refresh() override {}
    void poll() override {
        if (onCallingThread) {
            try {
                if (interruption_.poll()) stopped_ = true;
            } catch (...) {
                stopped_ = true;  // the host's own unwinding: the others stop too
                throw;
            }
        }
        if (stopped_.load(std::memory_order_relaxed)) throw InnerFitsStopped{};
    }

private:
    Interruption& interruption_;
    std::atomic<bool>& stopped_;
};

// A fit's account of its held-out points: whether each one's vote missed (in
// the points' order; empty when the fit failed), the share missed, the margin.
struct HeldOut {
    std::vector<unsigned char> wrong;
    double error = std::numeric_limits<double>::infinity();
    double margin = std::numeric_limits<double>::infinity();
};

// The error and margin of the points outside `train` under a fit on those in
// it; a fit that is refused or breaks down scores as the worst.
HeldOut heldOutScore(MatrixView X, const std::vector<std::int32_t>& index,
                     const std::vector<bool>& train, const FitOptions& options,
                     ProgressSink& sink) {
    std::vector<std::int64_t> trainRows, testRows;
    for (std::size_t i = 0; i < train.size(); ++i) (train[i] ? trainRows : testRows).push_back(i);
    const std::vector<double> Xtrain = takeRows(X, trainRows), Xtest = takeRows(X, testRows);
    std::vector<std::int64_t> trainClass, testClass;
    for (std::int64_t i : trainRows) trainClass.push_back(index[i]);
    for (std::int64_t i : testRows) testClass.push_back(index[i]);
    const std::vector<double> trainClasses(trainClass.begin(), trainClass.end());
    const std::int64_t nTrain = static_cast<std::int64_t>(trainRows.size()),
                       nTest = static_cast<std::int64_t>(testRows.size());
    FittedModel model;
    try {
        if (!fitModel({{Xtrain.data(), nTrain, X.cols}, trainClasses.data()}, options, sink,
                      noInterruption(), {}, model)
                 .ok())
            return {};
    } catch (const InnerFitsStopped&) {
        return {};
    }
    const std::int64_t r = model.factor.rank;
    const PointMap map = model.pointMap();
    // Copies of one point map to the same bits, mapped alone or among others.
    auto mapsFinitely = [&](const std::vector<double>& points, std::int64_t rows,
                            std::vector<double>& Z) {
        Z.assign(static_cast<std::size_t>(rows * r), 0.0);
        MappedRows mapped{};
        const MatrixView raw{points.data(), rows, X.cols};
        const Status status =
            options.factor.kernel == KernelKind::user && options.fitKernel
                ? userKernelCoordinates(*options.fitKernel, model, raw, {Z.data(), rows, r}, mapped)
                : transformPoints(map, raw, {Z.data(), rows, r}, {nullptr, 0, 0}, 1,
                                  noInterruption(), mapped);
        return status.ok() && mapped.nonFinite == 0;
    };
    std::vector<double> Ztrain, Ztest;
    if (!mapsFinitely(Xtrain, nTrain, Ztrain) || !mapsFinitely(Xtest, nTest, Ztest)) return {};
    if (!scaleFit({Ztrain.data(), nTrain, r}).fits || !scaleFit({Ztest.data(), nTest, r}).fits)
        return {};
    const MatrixView trainView{Ztrain.data(), nTrain, r}, testView{Ztest.data(), nTest, r};
    HeldOut score;
    score.wrong = wrongVotes(trainView, testView, nullptr, trainClass, testClass);
    std::vector<double> own, other;
    if (score.wrong.empty() ||
        !nearestOwnAndOther(trainView, trainClass, testView, testClass, nullptr, own, other))
        return {};
    score.error = shareOf(score.wrong);
    score.margin = heldOutMargin(own, other);
    return score;
}

// Fold numbers of `splits` stratified 2-fold splits, one vector a split:
// each class's members in an order from the seeded generator (seed = the
// split's number), dealt out in turn, the count continuing from class to class.
std::vector<std::vector<std::int32_t>> stratifiedSplits(const std::vector<std::int32_t>& index,
                                                        int splits) {
    std::int32_t classes = 0;
    for (std::int32_t c : index) classes = std::max(classes, c + 1);
    std::vector<std::vector<std::int32_t>> folds;
    for (int split = 0; split < splits; ++split) {
        std::int64_t state = seedState(split + 1);
        std::vector<std::int32_t> fold(index.size(), 0);
        std::int64_t next = 0;
        for (std::int32_t c = 0; c < classes; ++c) {
            std::vector<std::int64_t> members, key;
            for (std::size_t i = 0; i < index.size(); ++i)
                if (index[i] == c) {
                    members.push_back(static_cast<std::int64_t>(i));
                    state = nextState(state);
                    key.push_back(state);
                }
            std::vector<std::size_t> order(members.size());
            for (std::size_t t = 0; t < order.size(); ++t) order[t] = t;
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
            for (std::size_t t : order)
                fold[members[t]] = static_cast<std::int32_t>(next++ % kFolds);
        }
        folds.push_back(fold);
    }
    return folds;
}

// One way of fitting the inner validation compares, simplest first.
struct Candidate {
    bool learn;
    KernelKind kernel;
    double gamma;
    bool discriminant = false;  // not learnt: the within-class discriminant metric
};

std::vector<Candidate> candidatesFor(const LeftToData& left, const FitOptions& options) {
    std::vector<Candidate> candidates;
    // The caller's own pairs are to be learnt from: the starting metric is no
    // candidate then (the inner fits draw pairs from the labels).
    if (left.gamma && options.pairs.rows == 0) {
        candidates.push_back({false, options.factor.kernel, options.gamma});
        candidates.push_back({false, options.factor.kernel, options.gamma, true});
    }
    std::vector<KernelKind> kernels{options.factor.kernel};
    if (left.kernel) kernels = {KernelKind::linear, KernelKind::rbf};
    for (KernelKind kernel : kernels) {
        if (left.gamma)
            for (double gamma : kGammas) candidates.push_back({true, kernel, gamma});
        else
            candidates.push_back({true, kernel, options.gamma});
    }
    return candidates;
}

std::string candidateText(const Candidate& c) {
    if (!c.learn)
        return c.discriminant ? "the within-class discriminant metric" : "the starting metric";
    char text[64];
    formatLocaleIndependent(text, sizeof text, "%s kernel, gamma %g", kernelName(c.kernel),
                            c.gamma);
    return text;
}

// The folds of the first `folds` scores of each candidate: sums of their
// errors and margins.
void foldSums(const std::vector<std::vector<HeldOut>>& scores, std::size_t folds,
              std::vector<double>& errors, std::vector<double>& margins) {
    errors.assign(scores.size(), 0.0);
    margins.assign(scores.size(), 0.0);
    for (std::size_t c = 0; c < scores.size(); ++c)
        for (std::size_t f = 0; f < folds; ++f) {
            errors[c] = errors[c] + scores[c][f].error;
            margins[c] = margins[c] + scores[c][f].margin;
        }
}

// Which candidates go on to the other splits: not those the first split shows
// far behind its best, by more than kHopeless standard errors of the paired
// difference of wrong votes over its held-out points (each point is held out
// once a split), nor those whose fits failed; from so far behind a candidate
// does not come back within the noise of three splits.
std::vector<bool> hopefulAfterFirstSplit(const std::vector<std::vector<HeldOut>>& scores) {
    std::vector<double> errors, margins;
    foldSums(scores, kFolds, errors, margins);
    const std::size_t best = bestChoice(errors, margins);
    std::vector<bool> hopeful(scores.size(), true);
    if (!std::isfinite(errors[best])) return hopeful;
    for (std::size_t c = 0; c < scores.size(); ++c) {
        if (c == best) continue;
        if (!std::isfinite(errors[c])) {
            hopeful[c] = false;
            continue;
        }
        std::vector<double> difference;
        for (std::size_t f = 0; f < kFolds; ++f)
            for (std::size_t i = 0; i < scores[c][f].wrong.size(); ++i)
                difference.push_back(static_cast<double>(scores[c][f].wrong[i]) -
                                     static_cast<double>(scores[best][f].wrong[i]));
        const MeanAndError gap = meanAndError(difference);
        hopeful[c] = !(gap.mean > kHopeless * gap.error);
    }
    return hopeful;
}

// The mean and standard error of candidate a's fold errors minus b's.
MeanAndError foldGap(const std::vector<std::vector<HeldOut>>& scores, std::size_t a,
                     std::size_t b) {
    std::vector<double> difference;
    for (std::size_t f = 0; f < scores[a].size(); ++f)
        difference.push_back(scores[a][f].error - scores[b][f].error);
    return meanAndError(difference);
}

// The best candidate, of those fitted on every split, has the least mean
// error, ties to the least margin, then the first. When the first is the
// simplest (the starting metric, or the linear kernel) and fitted on every
// split, it is kept instead where its mean error is within kNoise standard
// errors (of the paired differences over the folds) of the best's. A best
// that must clear the others (`mustClear`: the discriminant metric, one
// more candidate beside the learnt ones) gives way to the next best unless
// it beats that by more than kNoise standard errors too: compared with every
// candidate at once, its least error is partly luck.
std::size_t chooseCandidate(const std::vector<std::vector<HeldOut>>& scores,
                            const std::vector<bool>& hopeful, const std::vector<bool>& mustClear,
                            bool firstIsSimplest, std::size_t* bestOut, double* noiseOut) {
    std::vector<double> errors, margins;
    foldSums(scores, scores[0].size(), errors, margins);
    for (std::size_t c = 0; c < scores.size(); ++c)
        if (!hopeful[c]) errors[c] = std::numeric_limits<double>::infinity();
    const std::size_t best = bestChoice(errors, margins);
    *bestOut = best;
    *noiseOut = 0;
    if (hopeful[0]) {
        const MeanAndError gap = foldGap(scores, 0, best);
        *noiseOut = gap.error;
        if (firstIsSimplest && gap.mean <= kNoise * gap.error) return 0;
    }
    if (!mustClear[best]) return best;
    std::vector<double> others = errors;
    for (std::size_t c = 0; c < scores.size(); ++c)
        if (mustClear[c]) others[c] = std::numeric_limits<double>::infinity();
    const std::size_t next = bestChoice(others, margins);
    if (!std::isfinite(others[next])) return best;
    const MeanAndError gap = foldGap(scores, next, best);
    if (gap.mean > kClearNoise * gap.error) return best;
    *noiseOut = gap.error;
    return next;
}

// The mean error of a candidate's folds that were fitted.
double meanError(const std::vector<HeldOut>& folds, bool hopeful) {
    const std::size_t count = hopeful ? folds.size() : kFolds;
    double sum = 0;
    for (std::size_t f = 0; f < count; ++f) sum = sum + folds[f].error;
    return sum / static_cast<double>(count);
}

std::string choiceReason(const std::vector<Candidate>& candidates,
                         const std::vector<std::vector<HeldOut>>& scores,
                         const std::vector<bool>& hopeful, std::size_t chosen, std::size_t best,
                         double noise) {
    char folds[32];
    formatLocaleIndependent(folds, sizeof folds, "%zu", scores[chosen].size());
    std::string text = (candidates[chosen].learn ? "learnt: " : "kept ") +
                       candidateText(candidates[chosen]) + ", inner 4-NN error " +
                       percent(meanError(scores[chosen], true));
    if (chosen == best) {
        text += ", the least";
    } else {
        text += " within half the standard error (" + percent(noise) + ") of " +
                candidateText(candidates[best]) + "'s " + percent(meanError(scores[best], true));
    }
    if (!candidates[0].learn && chosen != 0 && best != 0)
        text += ", " + percent(meanError(scores[0], hopeful[0])) + " without learning" +
                (hopeful[0] ? "" : " on the first split");
    text += std::string(" (") + folds + " held-out folds";
    std::string dropped;
    for (std::size_t c = 0; c < candidates.size(); ++c)
        if (!hopeful[c]) dropped += (dropped.empty() ? "" : ", ") + candidateText(candidates[c]);
    if (!dropped.empty()) dropped = "; left after the first split, far behind: " + dropped;
    return text + dropped + ")";
}

struct InnerResult {
    Candidate chosen{true, KernelKind::linear, kFallbackGamma};
    std::string reason;
    bool interrupted = false;
};

// One inner fit: a candidate on one fold (split f / kFolds, held-out half f % kFolds).
struct InnerFit {
    std::size_t candidate;
    std::size_t fold;
};

InnerResult innerChoice(MatrixView X, const std::vector<std::int32_t>& index, std::int32_t classes,
                        const LeftToData& left, FitOptions options, Interruption& interruption) {
    InnerResult result;
    result.chosen = {true, options.factor.kernel, left.gamma ? kFallbackGamma : options.gamma};
    result.reason = "learnt: too few labelled points for an inner validation";
    if (classes < 2 || index.size() < 8) return result;
    const std::vector<std::int64_t> pick = spreadSubset(index, kInnerPoints);
    const std::vector<double> sub = takeRows(X, pick);
    std::vector<std::int32_t> subIndex;
    for (std::int64_t p : pick) subIndex.push_back(index[p]);
    const std::vector<std::vector<std::int32_t>> splits = stratifiedSplits(subIndex, kRepeats);
    for (const std::vector<std::int32_t>& folds : splits)
        for (std::size_t f = 0; f < kFolds; ++f)
            if (std::count(folds.begin(), folds.end(), static_cast<std::int32_t>(f)) < 4)
                return result;
    const std::vector<Candidate> candidates = candidatesFor(left, options);
    const std::size_t foldCount = kRepeats * kFolds;
    // The caller's options, quiet, on one thread each; the caller's pairs name
    // rows of the whole data, not of these subsets. 100 sweeps rank the gammas
    // as a run to convergence does (make quality: 200 gave the same mean
    // error at 1.3 times the cost), and bound the cost of the large ones. A
    // user's kernel is the host's, callable from the calling thread only.
    const int threads = options.factor.kernel == KernelKind::user ? 1 : options.threads;
    options.pairs = {nullptr, 0, 0};
    options.maxIters = std::min(options.maxIters, 100 * options.count);
    options.threads = 1;
    options.stages = nullptr;
    std::vector<std::vector<HeldOut>> scores(candidates.size(), std::vector<HeldOut>(foldCount));
    const MatrixView subView{sub.data(), static_cast<std::int64_t>(pick.size()), X.cols};
    std::atomic<bool> stopped{false};
    InnerFitSink sink(interruption, stopped);
    struct CallingThread {
        CallingThread() { onCallingThread = true; }
        ~CallingThread() { onCallingThread = false; }
    } callingThread;
    // The first split's fits come first, then the others candidate by
    // candidate, the larger gammas (the longer fits) last. A fit of a
    // candidate the first split shows hopeless is skipped once that split is
    // scored; one started before runs, unused. Each fit writes only its own
    // score, so the choice is the same at any thread count.
    std::vector<InnerFit> fits;
    for (std::size_t c = 0; c < candidates.size(); ++c)
        for (std::size_t f = 0; f < kFolds; ++f) fits.push_back({c, f});
    for (std::size_t c = 0; c < candidates.size(); ++c)
        for (std::size_t f = kFolds; f < foldCount; ++f) fits.push_back({c, f});
    // The first thread to find the first split scored works out who is
    // hopeful (0: not yet, 1: being worked out, 2: known); until it is known
    // the fits run.
    const std::size_t firstCount = candidates.size() * kFolds;
    std::atomic<std::size_t> firstScored{0};
    std::atomic<int> hopefulKnown{0};
    std::vector<bool> hopefulSoFar;
    auto skipped = [&](const InnerFit& fit) {
        if (fit.fold < kFolds || firstScored.load(std::memory_order_acquire) < firstCount)
            return false;
        int expected = 0;
        if (hopefulKnown.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            hopefulSoFar = hopefulAfterFirstSplit(scores);
            hopefulKnown.store(2, std::memory_order_release);
        } else if (expected != 2) {
            return false;
        }
        return !hopefulSoFar[fit.candidate];
    };
    const bool done =
        parallelChunks(static_cast<std::int64_t>(fits.size()), 1, threads, interruption,
                       [&](std::int64_t begin, std::int64_t end) {
                           for (std::int64_t t = begin; t < end && !stopped; ++t) {
                               const InnerFit& fit = fits[t];
                               if (skipped(fit)) continue;
                               const Candidate& c = candidates[fit.candidate];
                               FitOptions inner = options;
                               inner.learn = c.learn;
                               inner.discriminant = c.discriminant;
                               inner.gamma = c.gamma;
                               if (c.kernel != inner.factor.kernel) {
                                   inner.factor.kernel = c.kernel;
                                   inner.fitKernel = nullptr;
                               }
                               const std::vector<std::int32_t>& folds = splits[fit.fold / kFolds];
                               const auto held = static_cast<std::int32_t>(fit.fold % kFolds);
                               std::vector<bool> train(folds.size());
                               for (std::size_t i = 0; i < folds.size(); ++i)
                                   train[i] = folds[i] != held;
                               scores[fit.candidate][fit.fold] =
                                   heldOutScore(subView, subIndex, train, inner, sink);
                               if (fit.fold < kFolds)
                                   firstScored.fetch_add(1, std::memory_order_release);
                           }
                       });
    if (!done || stopped) {
        result.interrupted = true;
        return result;
    }
    const std::vector<bool> hopeful = hopefulAfterFirstSplit(scores);
    std::size_t best = 0;
    double noise = 0;
    // The starting metric, or with Gamma given the linear kernel before rbf.
    const bool firstIsSimplest = !candidates[0].learn || !left.gamma;
    std::vector<bool> mustClear;
    for (const Candidate& c : candidates) mustClear.push_back(c.discriminant);
    const std::size_t chosen =
        chooseCandidate(scores, hopeful, mustClear, firstIsSimplest, &best, &noise);
    result.chosen = candidates[chosen];
    result.reason = choiceReason(candidates, scores, hopeful, chosen, best, noise);
    return result;
}

}  // namespace

const char* kernelName(KernelKind kernel) {
    switch (kernel) {
        case KernelKind::linear:
            return "linear";
        case KernelKind::rbf:
            return "rbf";
        case KernelKind::poly:
            return "poly";
        default:
            return "user";
    }
}

Status decideFromData(const FitInput& input, const LeftToData& left, FitOptions& options,
                      Interruption& interruption, DataChoice* choice) {
    const LabelledRows labelled = labelledRows(input.classIndex, input.X.rows);
    const std::vector<double> X = takeRows(input.X, labelled.rows);
    const MatrixView view{X.data(), static_cast<std::int64_t>(labelled.rows.size()), input.X.cols};
    std::string standardizeWhy;
    if (left.standardize)
        options.standardize =
            chooseStandardization(view, labelled.index, labelled.classes, standardizeWhy);
    if (left.count && labelled.classes >= 2)
        options.count = std::max(20.0 * labelled.classes * labelled.classes, 1000.0);
    if (left.maxIters) {
        const double count = options.pairs.rows > 0 ? static_cast<double>(options.pairs.rows)
                             : (left.count && labelled.classes < 2) ? 0.0
                                                                    : options.count;
        options.maxIters = std::max(1e6, 3e4 * count);
    }
    if (left.kernel) options.factor.kernel = KernelKind::linear;
    std::string reason;
    if (left.gamma || left.kernel) {
        const InnerResult inner =
            innerChoice(view, labelled.index, labelled.classes, left, options, interruption);
        if (inner.interrupted) return interruptedByUser();
        options.learn = inner.chosen.learn;
        options.discriminant = inner.chosen.discriminant;
        options.gamma = inner.chosen.gamma;
        options.factor.kernel = inner.chosen.kernel;
        reason = inner.reason;
    }
    if (choice != nullptr) {
        choice->learnt = options.learn;
        choice->reason = reason;
        if (!standardizeWhy.empty())
            choice->reason += (reason.empty() ? "" : "; ") + standardizeWhy;
    }
    return Status::done();
}

}  // namespace kelvara::pipeline
