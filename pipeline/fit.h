// A whole fit with its options decided: the features standardised or not, the
// starting kernel's factor, the constraints drawn from the labels (or the
// caller's own), their bounds, and the projections, as kelvara_fit and
// MetricLearner have made them; one implementation for every host.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/factor.h"
#include "pipeline/host_names.h"
#include "pipeline/pair_draws.h"
#include "pipeline/parallel.h"
#include "pipeline/result_storage.h"
#include "pipeline/stage_progress.h"
#include "pipeline/status.h"
#include "pipeline/transform.h"
#include "pipeline/views.h"
#include "solver/projection_solver.h"

namespace kelvara::pipeline {

// A user's kernel for whole fits: before each factor, bound to the points that
// factor reads (the fit's standardised points, or an inner fit's own), then
// evaluated on their rows as a UserKernel is. Called from the calling thread
// only: the inner fits of such a kernel run one after another there.
class FitKernel : public UserKernel {
public:
    virtual Status bindPoints(MatrixView points) = 0;

protected:
    ~FitKernel() = default;
};

struct FittedModel;

// The stages of a fit in their order, for a host that shows each one's time.
enum class FitStage { scaling, factor, constraints, projections, map };

// Told of each stage that ended well, from the calling thread, with the model
// so far; it may throw what the host's own output throws.
class FitStageObserver {
public:
    virtual void stageDone(FitStage stage, double seconds, const FittedModel& model) = 0;

protected:
    ~FitStageObserver() = default;
};

struct FitOptions {
    double gamma = 0.1;
    double thresh = 1e-2;
    double maxIters = 1e6;  // in projections; Inf or beyond the solver's range: its largest
    bool standardize = false;
    FactorOptions factor;  // the kernel and its factor (threads and terms are the fit's)
    // KernelKind::user: the host's kernel, bound to each fit's points; when
    // absent, factor.userKernel is used as it is bound.
    FitKernel* fitKernel = nullptr;
    double count = 1000;  // pairs drawn, when no own pairs are given
    PairDraw pairDraw = PairDraw::uniform;
    double seed = 1;
    // false: the starting metric is kept (B the identity, no projections), as
    // the defaults decide where learning does not beat it.
    bool learn = true;
    // With learn false: the within-class discriminant metric of the labelled
    // points in the factor's coordinates (B from discriminantFactor) instead
    // of the starting metric, as the defaults may decide.
    bool discriminant = false;
    double percentiles[2] = {5, 95};
    std::optional<std::vector<double>> bounds;  // two values, instead of the percentiles
    // The caller's own pairs, c×3 or c×4 in the host's numbering; rows 0: none.
    MatrixView pairs{nullptr, 0, 0};
    int threads = 0;
    // Where G and Z go: the host's storage, or (null) the model's own.
    ResultStorage* storage = nullptr;
    HostTerms terms;
    FitStageObserver* stages = nullptr;  // null: no one is told
};

// The points and their classes: class numbers (any doubles, NaN for an
// unlabelled point; only equality matters), one per row of X, or null with
// own pairs and no labels.
struct FitInput {
    MatrixView X;
    const double* classIndex;
};

struct FittedModel {
    std::vector<double> center, scale;  // the standardisation (0 and 1 without it)
    Factor factor;
    ResultArray G;                  // n×r, the starting factor
    std::vector<double> points;     // r×d, the pivots' standardised points
    std::vector<double> pivotRows;  // r×r, G's rows at the pivots (lower-triangular)
    std::vector<double> table;      // c×4, the constraints (points 1-based), bounds filled
    double bounds[2] = {0, 0};      // the bounds the open ones took
    std::vector<double> bhat;       // c, the final working bounds
    std::vector<double> B;          // r×r, lower-triangular
    ResultArray Z;                  // n×r = G·B, the training points' learnt coordinates
    ProjectionResult run{};
    double seconds = 0;      // the projections' time, as the module reports it
    bool converged = false;  // false when the run stopped at the iteration limit
    bool learnt = true;      // false: options.learn was false, B is the identity

    // What mapping points needs, as views of this model's own storage.
    PointMap pointMap() const;
};

// How the run ended, as the hosts name it: the solver's reason, or
// "notLearnt" for a model that kept its starting metric.
const char* stopName(const FittedModel& model);

// Fits; every stage's refusal returned as it is (kelvara:badScale, badData,
// badKernel, badPairs, noValidPairs, badOption, interrupted), and a run that
// breaks down (Inf or NaN in B, the bounds or Z) as kelvara:breakdown. The
// projections' text goes to `sink` (the module's own progress and stop
// messages); the factor's progress lines to `progress`.
Status fitModel(const FitInput& input, const FitOptions& options, ProgressSink& sink,
                Interruption& interruption, const ProgressOutput& progress, FittedModel& model);

}  // namespace kelvara::pipeline
