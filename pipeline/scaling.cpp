#include "pipeline/scaling.h"

#include <cmath>
#include <limits>

namespace kelvara::pipeline {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kSmallestNormal = std::numeric_limits<double>::min();

// The spacing of doubles at |x|, as the hosts' eps(x).
double spacingAt(double x) {
    const double denormMin = std::numeric_limits<double>::denorm_min();
    if (!(x >= kSmallestNormal)) return denormMin;
    int e = 0;
    std::frexp(x, &e);
    return std::ldexp(1.0, e - 53);
}

double columnLargest(const double* x, std::int64_t n) {
    double largest = 0.0;
    for (std::int64_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(x[i]));
    return largest;
}

}  // namespace

int binadeExponent(double largest) {
    if (!(largest > 0)) return 0;
    int e = 0;
    std::frexp(largest, &e);
    return e;
}

Status checkFinite(MatrixView X, const char* name) {
    const std::int64_t count = X.rows * X.cols;
    for (std::int64_t k = 0; k < count; ++k)
        if (!std::isfinite(X.data[k]))
            return Status::refuse("kelvara:badData",
                                  "%s holds values that are not finite (Inf or NaN).", name);
    return Status::done();
}

void featureScaling(MatrixView X, bool standardize, double* center, double* scale) {
    const std::int64_t n = X.rows;
    for (std::int64_t j = 0; j < X.cols; ++j) {
        center[j] = 0.0;
        scale[j] = 1.0;
        if (!standardize) continue;
        const double* x = X.column(j);
        const double largest = columnLargest(x, n);
        const int e = binadeExponent(largest);
        double sum = 0.0;
        for (std::int64_t i = 0; i < n; ++i) sum = sum + std::ldexp(x[i], -e);
        center[j] = std::ldexp(sum / static_cast<double>(n), e);
        double s = 0.0;
        if (n > 1) {
            double widest = 0.0;
            for (std::int64_t i = 0; i < n; ++i)
                widest = std::fmax(widest, std::fabs(x[i] - center[j]));
            const int f = binadeExponent(widest);
            double squares = 0.0;
            for (std::int64_t i = 0; i < n; ++i) {
                const double v = std::ldexp(x[i] - center[j], -f);
                squares = squares + v * v;
            }
            s = std::ldexp(std::sqrt(squares / static_cast<double>(n - 1)), f);
        }
        if (s > static_cast<double>(n) * spacingAt(largest)) scale[j] = s;
    }
}

void standardizePoints(MatrixView X, const double* center, const double* scale,
                       MutableMatrixView out, int threads, Interruption& interruption) {
    parallelChunks(X.cols, 1, threads, interruption, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j) {
            const double* x = X.column(j);
            double* y = out.column(j);
            for (std::int64_t i = 0; i < X.rows; ++i) y[i] = (x[i] - center[j]) / scale[j];
        }
    });
}

ScaleFit scaleFit(MatrixView X) {
    ScaleFit fit{true, 0, 0.0};
    for (std::int64_t j = 0; j < X.cols; ++j) {
        const double largest = columnLargest(X.column(j), X.rows);
        if (largest > fit.largest) {
            fit.largest = largest;
            fit.feature = j;
        }
    }
    if (X.cols > 0)
        fit.fits = !(fit.largest > std::sqrt(kLargest / (64.0 * static_cast<double>(X.cols))));
    return fit;
}

Status checkScale(MatrixView X, const HostTerms& terms) {
    const long long base = terms.indexBase;
    const ScaleFit fit = scaleFit(X);
    if (!fit.fits)
        return Status::refuse(
            "kelvara:badScale",
            "feature %lld of X reaches %g, so large that squared distances overflow double: "
            "rescale X (divide it by a power of ten) or standardise it (%s).",
            static_cast<long long>(fit.feature) + base, fit.largest, terms.standardize);
    double widest = 0.0;
    std::int64_t feature = 0;
    for (std::int64_t j = 0; j < X.cols && X.rows > 0; ++j) {
        const double* x = X.column(j);
        double spread = 0.0;
        for (std::int64_t i = 0; i < X.rows; ++i)
            spread = std::fmax(spread, std::fabs(x[i] - x[0]));
        if (spread > widest) {
            widest = spread;
            feature = j;
        }
    }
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
