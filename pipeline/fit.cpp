#include "pipeline/fit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "kernels/finite_values.h"
#include "kernels/kernel_dispatch.h"
#include "kernels/matrix_products.h"
#include "kernels/os_threads.h"
#include "pipeline/constraints.h"
#include "pipeline/discriminant.h"
#include "pipeline/options.h"
#include "pipeline/scaling.h"

namespace kelvara::pipeline {

namespace {

// Values per chunk of the passes over G and Z: a fixed cut, and each value
// computed on its own, so no bit depends on the threads.
constexpr std::int64_t kValuesPerChunk = std::int64_t(1) << 16;

std::int64_t chunksOf(std::size_t count) {
    return (static_cast<std::int64_t>(count) + kValuesPerChunk - 1) / kValuesPerChunk;
}

// Runs pass(begin, end) over the chunks of `count` values on the threads.
void overChunks(std::size_t count, int threads,
                const std::function<void(std::int64_t, std::int64_t)>& pass) {
    parallelChunks(static_cast<std::int64_t>(count), kValuesPerChunk, threads, noInterruption(),
                   pass);
}

// The largest |g| and the smallest nonzero one (Inf when every g is zero).
struct Magnitudes {
    double largest = 0.0;
    double smallestNonZero = std::numeric_limits<double>::infinity();
};

Magnitudes magnitudesOf(const ResultArray& G, int threads) {
    std::vector<Magnitudes> chunks(static_cast<std::size_t>(chunksOf(G.size())));
    overChunks(G.size(), threads, [&](std::int64_t begin, std::int64_t end) {
        Magnitudes& m = chunks[begin / kValuesPerChunk];
        // Comparisons rather than fmax and fmin, which are calls at -O2; a
        // NaN compares false, so it is passed over as they pass it over.
        for (std::int64_t k = begin; k < end; ++k) {
            const double a = std::fabs(G[k]);
            if (a > m.largest) m.largest = a;
            if (a != 0.0 && a < m.smallestNonZero) m.smallestNonZero = a;
        }
    });
    Magnitudes all;
    for (const Magnitudes& m : chunks) {
        all.largest = std::fmax(all.largest, m.largest);
        all.smallestNonZero = std::fmin(all.smallestNonZero, m.smallestNonZero);
    }
    return all;
}

// Whether every entry of G survives G·2^-e·2^e bit for bit: none nonzero
// falls below the normal range on the way down.
bool scalesBackExactly(const Magnitudes& G, int e) {
    return e <= 0 || G.smallestNonZero >= std::ldexp(std::numeric_limits<double>::min(), e);
}

// values·2^e in place, value by value; returns whether every result is finite.
bool scaleOnThreads(double* values, std::size_t count, int e, int threads) {
    std::vector<unsigned char> finite(static_cast<std::size_t>(chunksOf(count)), 1);
    overChunks(count, threads, [&](std::int64_t begin, std::int64_t end) {
        double* v = values + begin;
        scaleByPowerOfTwo(v, v, end - begin, e);
        finite[begin / kValuesPerChunk] = detail::allFinite(v, end - begin);
    });
    return std::all_of(finite.begin(), finite.end(), [](unsigned char f) { return f != 0; });
}

bool allFinite(const std::vector<double>& values) {
    return detail::allFinite(values.data(), static_cast<std::int64_t>(values.size()));
}

// Z = Gs·B (n×r, lower-triangular r×r B) on the fit's threads, in chunks of
// rows: each row of Z is its own sums, so any cut gives the same bits. The
// lines count the points mapped; false when the user interrupted. `finite`:
// whether every entry of Z is.
constexpr std::int64_t kRowsPerProduct = 2048;

bool multiplyOnThreads(const double* Gs, const std::vector<double>& B, ResultArray& Z,
                       std::int64_t n, std::int64_t r, int threads, Interruption& interruption,
                       const ProgressOutput& progress, bool& finite) {
    StageProgress lines(progress, "points mapped", n,
                        [](std::int64_t k) { return static_cast<double>(k); });
    std::atomic<std::int64_t> done{0};
    ProgressPolling polling(interruption, lines, done);
    std::vector<unsigned char> chunkFinite(
        static_cast<std::size_t>((n + kRowsPerProduct - 1) / kRowsPerProduct), 1);
    const auto multiplyRows = detail::activeKernelTable().multiplyRows;
    const bool completed = parallelChunks(
        n, kRowsPerProduct, threads, polling, [&](std::int64_t begin, std::int64_t end) {
            chunkFinite[begin / kRowsPerProduct] =
                multiplyRows(Gs + begin, n, B.data(), Z.data() + begin, end - begin,
                             static_cast<std::int32_t>(r), static_cast<std::int32_t>(r));
            done += end - begin;
        });
    if (completed) lines.finish(n);
    finite =
        std::all_of(chunkFinite.begin(), chunkFinite.end(), [](unsigned char f) { return f != 0; });
    return completed;
}

// values holds count zeros, written in steps within one allocation (a
// resize inside the capacity moves nothing), so that an allocation of
// gigabytes tells how far it is and answers the host's interrupt; false on
// an interrupt.
bool allocateZeros(std::vector<double>& values, std::size_t count, const char* unit,
                   Interruption& interruption, const ProgressOutput& progress) {
    constexpr std::size_t kStep = std::size_t(1) << 24;  // 128 MiB of doubles
    constexpr double kMiB = 1 << 20;
    std::vector<double>().swap(values);
    values.reserve(count);
    const std::int64_t total = static_cast<std::int64_t>(count * sizeof(double) / kMiB);
    StageProgress lines(progress, unit, total,
                        [](std::int64_t k) { return static_cast<double>(k); });
    while (values.size() < count) {
        if (interruption.poll()) return false;
        values.resize(std::min(count, values.size() + kStep), 0.0);
        lines.update(static_cast<std::int64_t>(values.size() * sizeof(double) / kMiB));
    }
    lines.finish(total);
    return true;
}

// The host could not provide a result's storage.
Status noRoomFor(const char* name, std::int64_t rows, std::int64_t cols) {
    return Status::refuse("kelvara:outOfMemory",
                          "the %lld-by-%lld result %s could not be made: the host has no room "
                          "for it; fit on fewer points or at a lower rank.",
                          static_cast<long long>(rows), static_cast<long long>(cols), name);
}

// A result's rows×cols zeros: the host's storage where it provides it (made
// there, on the calling thread), else the model's own, written in steps.
Status allocateResult(ResultArray& result, ResultStorage* storage, ResultName name,
                      std::int64_t rows, std::int64_t cols, const char* unit,
                      Interruption& interruption, const ProgressOutput& progress) {
    if (storage != nullptr)
        return result.allocate(*storage, name, rows, cols)
                   ? Status::done()
                   : noRoomFor(name == ResultName::G ? "G" : "Z", rows, cols);
    std::vector<double> zeros;
    if (!allocateZeros(zeros, static_cast<std::size_t>(rows * cols), unit, interruption, progress))
        return interruptedByUser();
    result = std::move(zeros);
    return Status::done();
}

// Z's n·r zeros, written on a second thread while the stages before the
// map run (the projections take one thread) when the fit has more than one
// and keeps Z in its own storage (a host makes its own on the calling thread).
// They are written into storage of its own, which becomes Z only after the
// join, so that nothing else sees Z change; a failed allocation there is left
// to the caller's own, which then throws as it would have.
class ZerosAhead {
public:
    ZerosAhead(std::size_t count, int threads, bool hosted)
        : count_(count), writer_([this](int) { fill(); }) {
        started_ = count > 0 && !hosted && threadCount(threads) > 1 && writer_.start(0);
    }
    // Z holds rows×cols zeros once this returns done.
    Status into(ResultArray& Z, ResultStorage* storage, std::int64_t rows, std::int64_t cols,
                Interruption& interruption, const ProgressOutput& progress) {
        writer_.joinAll();
        if (!started_ || !filled_)
            return allocateResult(Z, storage, ResultName::Z, rows, cols, "MiB of Z allocated",
                                  interruption, progress);
        Z = std::move(zeros_);
        return Status::done();
    }

private:
    void fill() {
        try {
            zeros_.assign(count_, 0.0);
            filled_ = true;
        } catch (...) {
            std::vector<double>().swap(zeros_);
        }
    }

    std::size_t count_;
    std::vector<double> zeros_;
    bool started_ = false;
    bool filled_ = false;  // written by the writer, read after its join
    ThreadGroup writer_;
};

Status standardize(const FitInput& input, const FitOptions& options, std::vector<double>& Xs,
                   FittedModel& model, Interruption& interruption, const ProgressOutput& progress) {
    const MatrixView X = input.X;
    const bool named = options.factor.kernel != KernelKind::user;
    if (named && !options.standardize) {
        const Status scale = checkScale(X, options.terms, options.threads);
        if (!scale.ok()) return scale;
    }
    model.center.assign(static_cast<std::size_t>(X.cols), 0.0);
    model.scale.assign(static_cast<std::size_t>(X.cols), 1.0);
    featureScaling(X, options.standardize, model.center.data(), model.scale.data(),
                   options.threads);
    Xs.assign(static_cast<std::size_t>(X.rows * X.cols), 0.0);
    if (!standardizePoints(X, model.center.data(), model.scale.data(), {Xs.data(), X.rows, X.cols},
                           options.threads, interruption, progress))
        return interruptedByUser();
    if (named) return checkScale({Xs.data(), X.rows, X.cols}, options.terms, options.threads);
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
    const Status room = allocateResult(model.G, options.storage, ResultName::G, Xs.rows, columns,
                                       "MiB of G allocated", interruption, progress);
    if (!room.ok()) return room;
    const Status status = factorKernel(Xs, factorOptions, {model.G.data(), Xs.rows, columns},
                                       model.factor, interruption, progress);
    if (!status.ok()) return status;
    // Column-major: the first r columns are the factor.
    model.G.keepColumns(Xs.rows, model.factor.rank);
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

// No projections run: the starting metric kept (B the identity, Z = G,
// exact) or, with options.discriminant, the within-class discriminant metric
// of the labelled rows (Z = G·B; the starting metric where the labels give
// none); the bounds as the table holds them.
Status keepStartingMetric(const FitOptions& options, const double* classIndex, std::int64_t n,
                          Interruption& interruption, const ProgressOutput& progress,
                          ZerosAhead& zeros, FittedModel& model) {
    const std::int64_t r = model.factor.rank;
    const std::int64_t c = static_cast<std::int64_t>(model.table.size() / 4);
    model.B.assign(static_cast<std::size_t>(r * r), 0.0);
    for (std::int64_t k = 0; k < r; ++k) model.B[k + k * r] = 1.0;
    const bool discriminant =
        options.discriminant && discriminantFactor(model.G.data(), n, r, classIndex, model.B);
    model.bhat.assign(model.table.begin() + 3 * c, model.table.end());
    const Status zeroed = zeros.into(model.Z, options.storage, n, r, interruption, progress);
    if (!zeroed.ok()) return zeroed;
    if (discriminant) {
        bool finite = true;
        if (!multiplyOnThreads(model.G.data(), model.B, model.Z, n, r, options.threads,
                               interruption, progress, finite))
            return interruptedByUser();
        if (!finite)
            return Status::refuse("kelvara:breakdown",
                                  "the within-class discriminant metric maps the points to Inf "
                                  "or NaN: give %s (a number) to learn instead.",
                                  optionName(Option::gamma, options.terms.host));
    } else {
        std::copy(model.G.begin(), model.G.begin() + n * r, model.Z.begin());
    }
    model.run = ProjectionResult{0, 0, 0.0, false, StopReason::threshold};
    model.seconds = 0;
    model.converged = true;
    model.learnt = false;
    return Status::done();
}

// The projections on G divided by a power of two of its largest entry, the
// bounds by its square: exact, so B has the bits it has in units where G is
// near 1, whatever the units of X; Z and the bounds are scaled back.
Status project(const FitOptions& options, const double* classIndex, std::int64_t n,
               ProgressSink& sink, Interruption& interruption, const ProgressOutput& progress,
               ZerosAhead& zeros, FittedModel& model) {
    if (!options.learn)
        return keepStartingMetric(options, classIndex, n, interruption, progress, zeros, model);
    const std::int64_t r = model.factor.rank;
    const std::int64_t c = static_cast<std::int64_t>(model.table.size() / 4);
    const int threads = options.threads;
    const Magnitudes magnitudes = magnitudesOf(model.G, threads);
    const int e = binadeExponent(magnitudes.largest);
    // In place, and back after the run: exact both ways, unless an entry would
    // fall below the normal range when scaled down; then on a copy.
    std::vector<double> copy;
    double* Gs = model.G.data();
    if (!scalesBackExactly(magnitudes, e)) {
        copy.assign(model.G.begin(), model.G.end());
        Gs = copy.data();
    }
    scaleOnThreads(Gs, model.G.size(), -e, threads);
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
    const Status zeroed = zeros.into(model.Z, options.storage, n, r, interruption, progress);
    bool finite = true;
    const bool mapped = zeroed.ok() && multiplyOnThreads(Gs, model.B, model.Z, n, r, threads,
                                                         interruption, progress, finite);
    if (copy.empty()) scaleOnThreads(model.G.data(), model.G.size(), e, threads);
    if (!zeroed.ok()) return zeroed;
    if (!mapped) return interruptedByUser();
    const bool finiteZ = scaleOnThreads(model.Z.data(), model.Z.size(), e, threads);
    for (double& b : model.bhat) b = std::ldexp(b, 2 * e);
    model.converged = model.run.stoppedBy != StopReason::iterationLimit;
    if (!(finite && finiteZ && allFinite(model.B) && allFinite(model.bhat)))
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
    Status status = standardize(input, options, Xs, model, interruption, progress);
    if (status.ok()) times.done(FitStage::scaling, times.lap());
    if (status.ok())
        status =
            factor(options, {Xs.data(), input.X.rows, input.X.cols}, interruption, progress, model);
    if (status.ok()) times.done(FitStage::factor, times.lap());
    // The standardised points are no longer needed: the factor kept its pivots'.
    std::vector<double>().swap(Xs);
    // Z's zeros while the constraints and the projections run.
    ZerosAhead zeros(status.ok() ? static_cast<std::size_t>(input.X.rows * model.factor.rank) : 0,
                     options.threads, options.storage != nullptr);
    if (status.ok()) status = constraints(input, options, interruption, model);
    if (status.ok()) times.done(FitStage::constraints, times.lap());
    if (status.ok())
        status = project(options, input.classIndex, input.X.rows, sink, interruption, progress,
                         zeros, model);
    if (status.ok()) {
        // project() maps the points too (Z = G·B) after timing the projections.
        const double both = times.lap();
        times.done(FitStage::projections, model.seconds);
        times.done(FitStage::map, std::max(0.0, both - model.seconds));
    }
    return status;
}

}  // namespace kelvara::pipeline
