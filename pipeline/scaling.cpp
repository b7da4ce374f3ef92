/*
 * Refuses data the kernel cannot work with, and computes and applies the centre and scale that
 * standardise each feature. The loops over columns go through parallelChunks one feature at a
 * time, each writing only its own column's slots, and whatever compares columns runs afterwards on
 * the calling thread in ascending order, so the thread count cannot change a result.
 * featureScaling fills the center and scale arrays that standardizePoints then reads. The
 * magnitude scans pass over NaN, which only checkFinite reports.
 */
#include "pipeline/scaling.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace kelvara::pipeline {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kSmallestNormal = std::numeric_limits<double>::min();

// The spacing of doubles at |x|, as the hosts' eps(x).
double spacingAt(double x) {
    const double denormMin = std::numeric_limits<double>::denorm_min();
    // The negated test also sends zero, subnormals and NaN here. A normal x such as 3 = 0.75·2^2
    // has e = 2 and spacing 2^(2-53) = 2^-51.
    if (!(x >= kSmallestNormal)) return denormMin;
    int e = 0;
    std::frexp(x, &e);
    return std::ldexp(1.0, e - 53);
}

// fmax returns its other operand when one is NaN, so a NaN never becomes the largest; an empty
// column gives 0.
double columnLargest(const double* x, std::int64_t n) {
    double largest = 0.0;
    for (std::int64_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(x[i]));
    return largest;
}

// The largest distance of a feature's values from its first.
double columnSpread(const double* x, std::int64_t n) {
    // The full range is at least this and at most twice it, so a single pass against x[0] settles
    // its order of magnitude.
    double spread = 0.0;
    for (std::int64_t i = 0; i < n; ++i) spread = std::fmax(spread, std::fabs(x[i] - x[0]));
    return spread;
}

// One feature's centre and scale (featureScaling's rule); `scaled` holds n
// doubles of room for the feature divided by a power of two.
void scaleFeature(const double* x, std::int64_t n, bool standardize, double* scaled, double& center,
                  double& scale) {
    center = 0.0;
    scale = 1.0;
    if (!standardize) return;
    const double largest = columnLargest(x, n);
    // Dividing by 2^e brings every magnitude below 1, so the sum cannot overflow. For 1, 2, 3: e =
    // 2, the scaled sum is 0.25 + 0.5 + 0.75 = 1.5, and 1.5/3·2^2 gives the centre 2.
    const int e = binadeExponent(largest);
    scaleByPowerOfTwo(x, scaled, n, -e);
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) sum = sum + scaled[i];
    center = std::ldexp(sum / static_cast<double>(n), e);
    double s = 0.0;
    if (n > 1) {
        double widest = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            scaled[i] = x[i] - center;
            widest = std::fmax(widest, std::fabs(scaled[i]));
        }
        // The deviations need an exponent of their own: they can be far smaller than the values,
        // and their squares would underflow. For 1, 2, 3 they are -1, 0, 1, so f = 1, the squares
        // sum to 0.5, and sqrt(0.5/2)·2 gives 1.
        const int f = binadeExponent(widest);
        scaleByPowerOfTwo(scaled, scaled, n, -f);
        double squares = 0.0;
        for (std::int64_t i = 0; i < n; ++i) squares = squares + scaled[i] * scaled[i];
        s = std::ldexp(std::sqrt(squares / static_cast<double>(n - 1)), f);
    }
    // A constant column can leave a tiny s made of rounding error alone; dividing by it would blow
    // noise up to unit size. Such a column, like a single point with s = 0, keeps scale 1.
    if (s > static_cast<double>(n) * spacingAt(largest)) scale = s;
}

}  // namespace

int binadeExponent(double largest) {
    // Catches NaN as well as zero. An exact power of two moves up one binade: 4 = 0.5·2^3 gives 3,
    // which keeps 4/2^3 strictly below 1.
    if (!(largest > 0)) return 0;
    int e = 0;
    std::frexp(largest, &e);
    return e;
}

Status checkFinite(MatrixView X, const char* name) {
    // Reads the matrix as one run of rows·cols values, which relies on the columns lying back to
    // back; an empty matrix passes.
    const std::int64_t count = X.rows * X.cols;
    for (std::int64_t k = 0; k < count; ++k)
        if (!std::isfinite(X.data[k]))
            return Status::refuse("kelvara:badData",
                                  "%s holds values that are not finite (Inf or NaN).", name);
    return Status::done();
}

void scaleByPowerOfTwo(const double* in, double* out, std::int64_t count, int e) {
    // Every power of two from 2^-1074 up is a double: one multiply by it is the
    // one rounding of x·2^e that ldexp gives. Beyond that range, two steps
    // could round twice, so ldexp it is.
    if (e < -1074 || e > 1023) {
        for (std::int64_t i = 0; i < count; ++i) out[i] = std::ldexp(in[i], e);
        return;
    }
    const double factor = std::ldexp(1.0, e);
    for (std::int64_t i = 0; i < count; ++i) out[i] = in[i] * factor;
}

void featureScaling(MatrixView X, bool standardize, double* center, double* scale, int threads) {
    const std::int64_t n = X.rows;
    // Each feature on its own, so the threads change no bit.
    parallelChunks(X.cols, 1, threads, noInterruption(), [&](std::int64_t begin, std::int64_t end) {
        // Allocated inside the chunk so that no two threads share it. Without standardize it stays
        // empty, because scaleFeature returns before touching it.
        std::vector<double> scaled(static_cast<std::size_t>(standardize ? n : 0));
        for (std::int64_t j = begin; j < end; ++j)
            scaleFeature(X.column(j), n, standardize, scaled.data(), center[j], scale[j]);
    });
}

bool standardizePoints(MatrixView X, const double* center, const double* scale,
                       MutableMatrixView out, int threads, Interruption& interruption,
                       const ProgressOutput& progress) {
    StageProgress lines(progress, "features standardised", X.cols,
                        [](std::int64_t k) { return static_cast<double>(k); });
    // Atomic because the threads running chunks raise it while the calling thread reads it through
    // polling, which holds only a reference.
    std::atomic<std::int64_t> done{0};
    ProgressPolling polling(interruption, lines, done);
    const bool completed =
        parallelChunks(X.cols, 1, threads, polling, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t j = begin; j < end; ++j) {
                const double* x = X.column(j);
                double* y = out.column(j);
                for (std::int64_t i = 0; i < X.rows; ++i) y[i] = (x[i] - center[j]) / scale[j];
                ++done;
            }
        });
    if (completed) lines.finish(X.cols);
    return completed;
}

ScaleFit scaleFit(MatrixView X, int threads) {
    std::vector<double> largest(static_cast<std::size_t>(X.cols));
    parallelChunks(X.cols, 1, threads, noInterruption(), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j) largest[j] = columnLargest(X.column(j), X.rows);
    });
    ScaleFit fit{true, 0, 0.0};
    // The strict comparison gives ties to the lowest column and keeps the reported feature fixed.
    for (std::int64_t j = 0; j < X.cols; ++j)
        if (largest[j] > fit.largest) {
            fit.largest = largest[j];
            fit.feature = j;
        }
    // With every |x| at most L = sqrt(max/(64 d)), a difference is at most 2L, its square max/(16
    // d), and the sum over d features max/16. For d = 4, L is about 8.4e152.
    if (X.cols > 0)
        fit.fits = !(fit.largest > std::sqrt(kLargest / (64.0 * static_cast<double>(X.cols))));
    return fit;
}

Status checkScale(MatrixView X, const HostTerms& terms, int threads) {
    const long long base = terms.indexBase;
    const ScaleFit fit = scaleFit(X, threads);
    // Overflow is settled first, so the differences taken for the spreads below stay finite.
    if (!fit.fits)
        return Status::refuse(
            "kelvara:badScale",
            "feature %lld of X reaches %g, so large that squared distances overflow double: "
            "rescale X (divide it by a power of ten) or standardise it (%s).",
            static_cast<long long>(fit.feature) + base, fit.largest, terms.standardize);
    std::vector<double> spreads(static_cast<std::size_t>(X.cols), 0.0);
    if (X.rows > 0)
        parallelChunks(X.cols, 1, threads, noInterruption(),
                       [&](std::int64_t begin, std::int64_t end) {
                           for (std::int64_t j = begin; j < end; ++j)
                               spreads[j] = columnSpread(X.column(j), X.rows);
                       });
    double widest = 0.0;
    std::int64_t feature = 0;
    for (std::int64_t j = 0; j < X.cols; ++j)
        if (spreads[j] > widest) {
            widest = spreads[j];
            feature = j;
        }
    // Tests whether even the widest feature's square drops below the normal range: a spread of
    // 1e-160 squares to 1e-320 and is refused, 1e-150 squares to 1e-300 and passes. A zero spread,
    // from identical rows or none, is let through.
    if (widest > 0 && !(widest * widest >= kSmallestNormal))
        return Status::refuse(
            "kelvara:badScale",
            "X's values are so close together (feature %lld, the widest, spans %g) that their "
            "squared differences underflow double: rescale X (multiply it by a power of ten) or "
            "standardise it (%s).",
            static_cast<long long>(feature) + base, widest, terms.standardize);
    return Status::done();
}

}  // namespace kelvara::pipeline
