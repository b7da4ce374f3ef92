#include "pipeline/auto_choices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "pipeline/coordinates.h"
#include "pipeline/defaults.h"
#include "pipeline/neighbour_votes.h"
#include "pipeline/neighbours.h"
#include "pipeline/scaling.h"
#include "pipeline/transform.h"

namespace kelvara::pipeline {

namespace {

constexpr double kGrid[] = {0.1, 1, 0.01, 10};
constexpr std::int64_t kNeighbours = 4;

// The labelled points: their rows and class numbers 0..k−1 (by first value
// order of the sorted distinct labels, as the hosts number classes).
struct Labelled {
    std::vector<std::int64_t> rows;
    std::vector<std::int32_t> index;
    std::int32_t classes = 0;
};

Labelled labelledPoints(const FitInput& input) {
    Labelled labelled;
    if (input.classIndex == nullptr) return labelled;
    std::map<double, std::int32_t> number;
    for (std::int64_t i = 0; i < input.X.rows; ++i)
        if (!std::isnan(input.classIndex[i])) number.emplace(input.classIndex[i], 0);
    for (auto& entry : number) entry.second = labelled.classes++;
    for (std::int64_t i = 0; i < input.X.rows; ++i)
        if (!std::isnan(input.classIndex[i])) {
            labelled.rows.push_back(i);
            labelled.index.push_back(number[input.classIndex[i]]);
        }
    return labelled;
}

// Rows `rows` of X as a matrix of their own.
std::vector<double> takeRows(MatrixView X, const std::vector<std::int64_t>& rows) {
    const std::int64_t m = static_cast<std::int64_t>(rows.size());
    std::vector<double> out(static_cast<std::size_t>(m * X.cols));
    for (std::int64_t j = 0; j < X.cols; ++j)
        for (std::int64_t i = 0; i < m; ++i) out[i + j * m] = X(rows[i], j);
    return out;
}

// The share of the queries whose 4-NN vote among the points (their classes
// pointClass) is not their class truth; `exclude` leaves each query's own
// row out (or null). A search that is refused scores as the worst.
double voteError(MatrixView points, MatrixView queries, const std::int64_t* exclude,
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
        return std::numeric_limits<double>::infinity();
    for (std::int64_t& j : near) j = pointClass[j];
    std::vector<std::int64_t> winners(static_cast<std::size_t>(m));
    voteClasses({near.data(), m, k}, winners.data());
    return classificationError(winners.data(), truth.data(), m);
}

// The 4-NN vote of every point among the others, and its error.
double leaveOneOutError(MatrixView X, const std::vector<std::int32_t>& index) {
    std::vector<std::int64_t> self(index.size());
    for (std::size_t i = 0; i < self.size(); ++i) self[i] = static_cast<std::int64_t>(i);
    const std::vector<std::int64_t> classes(index.begin(), index.end());
    return voteError(X, X, self.data(), classes, classes);
}

bool standardizingHelps(MatrixView X, const std::vector<std::int32_t>& index,
                        std::int32_t classes) {
    if (!scaleFit(X).fits) return true;
    if (index.size() < 10 || classes < 2) return false;
    const std::vector<std::int64_t> pick = spreadSubset(index, 1000);
    std::vector<double> sub = takeRows(X, pick);
    const std::int64_t m = static_cast<std::int64_t>(pick.size());
    std::vector<std::int32_t> subIndex;
    for (std::int64_t p : pick) subIndex.push_back(index[p]);
    std::vector<double> center(static_cast<std::size_t>(X.cols)), scale(center.size());
    featureScaling({sub.data(), m, X.cols}, true, center.data(), scale.data());
    std::vector<double> standardized(sub.size());
    standardizePoints({sub.data(), m, X.cols}, center.data(), scale.data(),
                      {standardized.data(), m, X.cols}, 1, noInterruption());
    return leaveOneOutError({standardized.data(), m, X.cols}, subIndex) <
           leaveOneOutError({sub.data(), m, X.cols}, subIndex);
}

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

struct HeldOut {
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
    const double error = voteError(trainView, testView, nullptr, trainClass, testClass);
    // Each held-out point's nearest training point of its own class and of another.
    std::vector<double> own(static_cast<std::size_t>(nTest),
                            std::numeric_limits<double>::infinity());
    std::vector<double> other(own);
    std::int32_t classes = 0;
    for (std::int32_t c : index) classes = std::max(classes, c + 1);
    for (std::int32_t c = 0; c < classes; ++c) {
        std::vector<std::int64_t> members;
        for (std::int64_t t = 0; t < nTrain; ++t)
            if (trainClass[t] == c) members.push_back(t);
        if (members.empty()) continue;
        std::vector<std::int64_t> nearest(static_cast<std::size_t>(nTest));
        std::vector<double> distance(static_cast<std::size_t>(nTest));
        NeighbourSearch within;
        within.k = 1;
        within.among = members.data();
        within.amongCount = static_cast<std::int64_t>(members.size());
        within.threads = 1;
        if (!findNearest(trainView, testView, within, {nearest.data(), nTest, 1},
                         {distance.data(), nTest, 1}, noInterruption())
                 .ok())
            return {};
        for (std::int64_t i = 0; i < nTest; ++i) {
            if (testClass[i] == c)
                own[i] = distance[i];
            else
                other[i] = std::fmin(other[i], distance[i]);
        }
    }
    return {error, heldOutMargin(own, other)};
}

double innerGamma(MatrixView X, const std::vector<std::int32_t>& index, std::int32_t classes,
                  FitOptions options, Interruption& interruption, bool* interrupted) {
    if (classes < 2 || index.size() < 8) return kGrid[0];
    const std::vector<std::int64_t> pick = spreadSubset(index, 400);
    const std::vector<double> sub = takeRows(X, pick);
    std::vector<std::int32_t> subIndex;
    for (std::int64_t p : pick) subIndex.push_back(index[p]);
    const std::int32_t foldCount = 2;
    const std::vector<std::int32_t> folds = dealtFolds(subIndex, foldCount);
    for (std::int32_t f = 0; f < foldCount; ++f)
        if (std::count(folds.begin(), folds.end(), f) < 4) return kGrid[0];
    // The caller's options, quiet, on one thread each; the caller's pairs name
    // rows of the whole data, not of these subsets. 200 sweeps rank the gammas
    // as a run to convergence does, and bound the cost of the large ones. A
    // user's kernel is the host's, callable from the calling thread only.
    const int threads = options.factor.kernel == KernelKind::user ? 1 : options.threads;
    options.pairs = {nullptr, 0, 0};
    options.maxIters = std::min(options.maxIters, 200 * options.count);
    options.threads = 1;
    constexpr int grid = sizeof kGrid / sizeof kGrid[0];
    std::vector<HeldOut> scores(static_cast<std::size_t>(grid * foldCount));
    const MatrixView subView{sub.data(), static_cast<std::int64_t>(pick.size()), X.cols};
    std::atomic<bool> stopped{false};
    InnerFitSink sink(interruption, stopped);
    struct CallingThread {
        CallingThread() { onCallingThread = true; }
        ~CallingThread() { onCallingThread = false; }
    } callingThread;
    const bool done = parallelChunks(
        grid * foldCount, 1, threads, interruption, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end && !stopped; ++t) {
                FitOptions inner = options;
                inner.gamma = kGrid[t / foldCount];
                std::vector<bool> train(folds.size());
                for (std::size_t i = 0; i < folds.size(); ++i) train[i] = folds[i] != t % foldCount;
                scores[t] = heldOutScore(subView, subIndex, train, inner, sink);
            }
        });
    if (!done || stopped) {
        *interrupted = true;
        return kGrid[0];
    }
    std::vector<double> errors(grid, 0.0), margins(grid, 0.0);
    for (int g = 0; g < grid; ++g)
        for (int f = 0; f < foldCount; ++f) {
            errors[g] = errors[g] + scores[g * foldCount + f].error;
            margins[g] = margins[g] + scores[g * foldCount + f].margin;
        }
    return kGrid[bestChoice(errors, margins)];
}

}  // namespace

Status decideFromData(const FitInput& input, const LeftToData& left, FitOptions& options,
                      Interruption& interruption) {
    const Labelled labelled = labelledPoints(input);
    const std::vector<double> X = takeRows(input.X, labelled.rows);
    const MatrixView view{X.data(), static_cast<std::int64_t>(labelled.rows.size()), input.X.cols};
    if (left.standardize)
        options.standardize = standardizingHelps(view, labelled.index, labelled.classes);
    if (left.count && labelled.classes >= 2)
        options.count = std::max(20.0 * labelled.classes * labelled.classes, 1000.0);
    if (left.maxIters) {
        const double count = options.pairs.rows > 0 ? static_cast<double>(options.pairs.rows)
                             : (left.count && labelled.classes < 2) ? 0.0
                                                                    : options.count;
        options.maxIters = std::max(1e6, 3e4 * count);
    }
    if (left.gamma) {
        bool interrupted = false;
        options.gamma =
            innerGamma(view, labelled.index, labelled.classes, options, interruption, &interrupted);
        if (interrupted) return interruptedByUser();
    }
    return Status::done();
}

}  // namespace kelvara::pipeline
