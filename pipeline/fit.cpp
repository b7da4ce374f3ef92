#include "pipeline/fit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kernels/finite_values.h"
#include "kernels/matrix_products.h"
#include "pipeline/constraints.h"
#include "pipeline/options.h"
#include "pipeline/scaling.h"

namespace kelvara::pipeline {

namespace {

// The exponent of the largest |G|'s binade: G·2^-e then lies below 1.
int factorExponent(const std::vector<double>& G) {
    double largest = 0.0;
    for (double g : G) largest = std::fmax(largest, std::fabs(g));
    return binadeExponent(largest);
}

// Whether every entry of G survives G·2^-e·2^e bit for bit: none nonzero
// falls below the normal range on the way down.
bool scalesBackExactly(const std::vector<double>& G, int e) {
    if (e <= 0) return true;
    const double smallest = std::ldexp(std::numeric_limits<double>::min(), e);
    for (double g : G)
        if (g != 0.0 && std::fabs(g) < smallest) return false;
    return true;
}

bool allFinite(const std::vector<double>& values) {
    return detail::allFinite(values.data(), static_cast<std::int64_t>(values.size()));
}

Status standardize(const FitInput& input, const FitOptions& options, std::vector<double>& Xs,
                   FittedModel& model, Interruption& interruption) {
    const MatrixView X = input.X;
    const bool named = options.factor.kernel != KernelKind::user;
    if (named && !options.standardize) {
        const Status scale = checkScale(X, options.terms);
        if (!scale.ok()) return scale;
    }
    model.center.assign(static_cast<std::size_t>(X.cols), 0.0);
    model.scale.assign(static_cast<std::size_t>(X.cols), 1.0);
    featureScaling(X, options.standardize, model.center.data(), model.scale.data());
    Xs.assign(static_cast<std::size_t>(X.rows * X.cols), 0.0);
    standardizePoints(X, model.center.data(), model.scale.data(), {Xs.data(), X.rows, X.cols},
                      options.threads, interruption);
    if (named) return checkScale({Xs.data(), X.rows, X.cols}, options.terms);
    return Status::done();
}

Status factor(const FitOptions& options, MatrixView Xs, Interruption& interruption,
              const ProgressOutput& progress, FittedModel& model) {
    FactorOptions factorOptions = options.factor;
    factorOptions.threads = options.threads;
    factorOptions.terms = options.terms;
    if (factorOptions.kernel == KernelKind::user && options.fitKernel) {
        const Status bound = options.fitKernel->bindPoints(Xs);
        if (!bound.ok()) return bound;
        factorOptions.userKernel = options.fitKernel;
    }
    const std::int64_t columns = factorColumnLimit(Xs.rows, factorOptions);
    model.G.assign(static_cast<std::size_t>(Xs.rows * columns), 0.0);
    const Status status = factorKernel(Xs, factorOptions, {model.G.data(), Xs.rows, columns},
                                       model.factor, interruption, progress);
    if (!status.ok()) return status;
    // Column-major: the first r columns are the factor.
    model.G.resize(static_cast<std::size_t>(Xs.rows * model.factor.rank));
    if (model.factor.rank == 0)
        return Status::refuse(
            "kelvara:badData",
            "the starting kernel is zero on these points (for the linear kernel: every point at "
            "the origin%s, or values so small that their squares underflow double): there is "
            "nothing to learn from; rescale X.",
            options.standardize ? ", or every feature constant" : "");
    model.points.assign(static_cast<std::size_t>(model.factor.rank * Xs.cols), 0.0);
    gatherRows(Xs, model.factor.pivots, {model.points.data(), model.factor.rank, Xs.cols});
    const std::int64_t r = model.factor.rank;
    model.pivotRows.assign(static_cast<std::size_t>(r * r), 0.0);
    for (std::int64_t j = 0; j < r; ++j)
        for (std::int64_t a = 0; a < r; ++a)
            model.pivotRows[a + j * r] = model.G[model.factor.pivots[a] + j * Xs.rows];
    return Status::done();
}

Status constraints(const FitInput& input, const FitOptions& options, Interruption& interruption,
                   FittedModel& model) {
    const MatrixView G{model.G.data(), input.X.rows, model.factor.rank};
    const bool own = options.pairs.rows > 0;
    const std::int64_t c = own ? options.pairs.rows : static_cast<std::int64_t>(options.count);
    model.table.assign(static_cast<std::size_t>(4 * c), 0.0);
    const MutableMatrixView table{model.table.data(), c, 4};
    Status status = Status::done();
    if (own) {
        status = checkOwnPairs(options.pairs, input.X, table, options.terms);
        if (status.ok()) status = checkOwnPairRows(table, G, options.terms);
    } else {
        status = drawPairsBy(options.pairDraw, {input.classIndex, G, input.X}, c, options.seed,
                             table, options.threads, interruption, options.terms);
    }
    if (!status.ok()) return status;
    return fillBounds(table, G, options.percentiles,
                      options.bounds ? options.bounds->data() : nullptr, model.bounds,
                      options.threads, interruption, options.terms);
}

// The starting metric kept: B the identity, the bounds as the table holds
// them, Z = G (exact: G·I), no projections run.
void keepStartingMetric(std::int64_t n, FittedModel& model) {
    const std::int64_t r = model.factor.rank;
    const std::int64_t c = static_cast<std::int64_t>(model.table.size() / 4);
    model.B.assign(static_cast<std::size_t>(r * r), 0.0);
    for (std::int64_t k = 0; k < r; ++k) model.B[k + k * r] = 1.0;
    model.bhat.assign(model.table.begin() + 3 * c, model.table.end());
    model.Z.assign(model.G.begin(), model.G.begin() + n * r);
    model.run = ProjectionResult{0, 0, 0.0, false, StopReason::threshold};
    model.seconds = 0;
    model.converged = true;
    model.learnt = false;
}

// The projections on G divided by a power of two of its largest entry, the
// bounds by its square: exact, so B has the bits it has in units where G is
// near 1, whatever the units of X; Z and the bounds are scaled back.
Status project(const FitOptions& options, std::int64_t n, ProgressSink& sink, FittedModel& model) {
    if (!options.learn) {
        keepStartingMetric(n, model);
        return Status::done();
    }
    const std::int64_t r = model.factor.rank;
    const std::int64_t c = static_cast<std::int64_t>(model.table.size() / 4);
    const int e = factorExponent(model.G);
    // In place, and back after the run: exact both ways, unless an entry would
    // fall below the normal range when scaled down; then on a copy.
    std::vector<double> copy;
    double* Gs = model.G.data();
    if (!scalesBackExactly(model.G, e)) {
        copy = model.G;
        Gs = copy.data();
    }
    for (std::size_t k = 0; k < model.G.size(); ++k) Gs[k] = std::ldexp(Gs[k], -e);
    std::vector<double> table = model.table;
    for (std::int64_t i = 0; i < c; ++i) table[3 * c + i] = std::ldexp(table[3 * c + i], -2 * e);
    model.B.assign(static_cast<std::size_t>(r * r), 0.0);
    model.bhat.assign(static_cast<std::size_t>(c), 0.0);
    const SolverParameters params{options.thresh, options.gamma, iterationLimit(options.maxIters)};
    const auto start = std::chrono::steady_clock::now();
    model.run = runProjections({table.data(), static_cast<std::int32_t>(c)}, Gs,
                               static_cast<std::int32_t>(n), static_cast<std::int32_t>(r), params,
                               sink, model.B.data(), model.bhat.data());
    model.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    model.Z.assign(static_cast<std::size_t>(n * r), 0.0);
    const bool finite =
        multiplyMatricesFinite(Gs, model.B.data(), model.Z.data(), static_cast<std::int32_t>(n),
                               static_cast<std::int32_t>(r), static_cast<std::int32_t>(r));
    if (copy.empty())
        for (double& g : model.G) g = std::ldexp(g, e);
    for (double& z : model.Z) z = std::ldexp(z, e);
    for (double& b : model.bhat) b = std::ldexp(b, 2 * e);
    model.converged = model.run.stoppedBy != StopReason::iterationLimit;
    if (!(finite && allFinite(model.B) && allFinite(model.bhat) && allFinite(model.Z)))
        return Status::refuse(
            "kelvara:breakdown",
            "the projections broke down numerically (the learnt factor holds Inf or NaN, after "
            "%lld projections with gamma %g): try standardising (%s), a smaller %s, other %s or "
            "%s, or for the rbf kernel a larger %s.",
            static_cast<long long>(model.run.projections), options.gamma, options.terms.standardize,
            optionName(Option::gamma, options.terms.host),
            optionName(Option::bounds, options.terms.host),
            optionName(Option::percentiles, options.terms.host),
            optionName(Option::sigma, options.terms.host));
    return Status::done();
}

// Each stage's time since the last lap, told to the fit's observer.
class StageTimes {
public:
    StageTimes(FitStageObserver* observer, const FittedModel& model)
        : observer_(observer), model_(model) {}

    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return seconds;
    }

    void done(FitStage stage, double seconds) {
        if (observer_) observer_->stageDone(stage, seconds, model_);
    }

private:
    FitStageObserver* observer_;
    const FittedModel& model_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

PointMap FittedModel::pointMap() const {
    const std::int64_t r = factor.rank, d = static_cast<std::int64_t>(center.size());
    return {center.data(),         scale.data(),
            factor.kernel,         factor.center.empty() ? nullptr : factor.center.data(),
            {points.data(), r, d}, {pivotRows.data(), r, r},
            {B.data(), r, r}};
}

const char* stopName(const FittedModel& model) {
    return model.learnt ? stopReasonName(model.run.stoppedBy) : "notLearnt";
}

Status fitModel(const FitInput& input, const FitOptions& options, ProgressSink& sink,
                Interruption& interruption, const ProgressOutput& progress, FittedModel& model) {
    StageTimes times(options.stages, model);
    std::vector<double> Xs;
    Status status = standardize(input, options, Xs, model, interruption);
    if (status.ok()) times.done(FitStage::scaling, times.lap());
    if (status.ok())
        status =
            factor(options, {Xs.data(), input.X.rows, input.X.cols}, interruption, progress, model);
    if (status.ok()) times.done(FitStage::factor, times.lap());
    // The standardised points are no longer needed: the factor kept its pivots'.
    std::vector<double>().swap(Xs);
    if (status.ok()) status = constraints(input, options, interruption, model);
    if (status.ok()) times.done(FitStage::constraints, times.lap());
    if (status.ok()) status = project(options, input.X.rows, sink, model);
    if (status.ok()) {
        // project() maps the points too (Z = G·B) after timing the projections.
        const double both = times.lap();
        times.done(FitStage::projections, model.seconds);
        times.done(FitStage::map, std::max(0.0, both - model.seconds));
    }
    return status;
}

}  // namespace kelvara::pipeline
