#include "pipeline/factor.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>

#include "kernels/finite_values.h"
#include "kernels/matrix_products.h"
#include "solver/text_format.h"

namespace kelvara::pipeline {

namespace {

// Rows per chunk of the parallel passes: fixed, so that the cut never depends
// on the thread count (no output depends on the cut either).
constexpr std::int64_t kRowsPerChunk = 512;

// printf's %.3g, in every locale alike (the formatter's set has no precision for %g).
std::string threeDigits(double value) {
    char text[32];
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 3).ptr;
    return std::string(text, end);
}

// The first largest (or smallest) value, NaN ignored as Octave's max and min
// ignore it; index -1 while none was seen.
struct Extreme {
    double value = std::nan("");
    std::int64_t index = -1;

    void considerLarger(double v, std::int64_t i) {
        if (!std::isnan(v) && (index < 0 || v > value)) value = v, index = i;
    }
    void considerSmaller(double v, std::int64_t i) {
        if (!std::isnan(v) && (index < 0 || v < value)) value = v, index = i;
    }
};

Extreme largestOf(const std::vector<double>& values) {
    Extreme best;
    for (std::size_t i = 0; i < values.size(); ++i)
        best.considerLarger(values[i], static_cast<std::int64_t>(i));
    return best;
}

double sumInOrder(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum;
}

std::int64_t chunkCount(std::int64_t n) {
    return (n + kRowsPerChunk - 1) / kRowsPerChunk;
}

// Column sums of X in row order from 0.0, divided by n: the points' mean.
std::vector<double> pointsMean(MatrixView X, int threads) {
    std::vector<double> mean(static_cast<std::size_t>(X.cols));
    parallelChunks(X.cols, 1, threads, noInterruption(), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j) {
            double sum = 0.0;
            for (std::int64_t i = 0; i < X.rows; ++i) sum += X(i, j);
            mean[j] = sum / static_cast<double>(X.rows);
        }
    });
    return mean;
}

bool anyNonZero(const std::vector<double>& values) {
    return std::any_of(values.begin(), values.end(), [](double v) { return v != 0; });
}

bool anyCentredNonZero(MatrixView X, const double* center) {
    for (std::int64_t j = 0; j < X.cols; ++j)
        for (std::int64_t i = 0; i < X.rows; ++i)
            if ((center ? X(i, j) - center[j] : X(i, j)) != 0) return true;
    return false;
}

Status checkData(MatrixView X) {
    if (X.rows < 1 || X.cols < 1)
        return Status::refuse("kelvara:badData",
                              "X must be a non-empty real full matrix, one row per point.");
    if (!detail::allFinite(X.data, X.rows * X.cols))
        return Status::refuse("kelvara:badData",
                              "X holds values that are not finite (Inf or NaN).");
    return Status::done();
}

// Everything the passes over the rows share.
struct Work {
    MatrixView X;
    const double* center;  // null: the kernel acts on X as given
    NamedKernel kernel;
    bool user;
    int threads;
    HostTerms terms;
};

// k(x, x) at every point: in closed form for the named kernels, point by point
// for a user's (which is only asked for blocks).
Status kernelDiagonal(const Work& work, Interruption& interruption, std::vector<double>& diagonal) {
    const std::int64_t n = work.X.rows;
    diagonal.assign(static_cast<std::size_t>(n), 0.0);
    if (work.user) return Status::done();  // filled by userKernelDiagonal
    std::vector<unsigned char> complex(static_cast<std::size_t>(chunkCount(n)), 0);
    const bool ran = parallelChunks(
        n, kRowsPerChunk, work.threads, interruption, [&](std::int64_t begin, std::int64_t end) {
            rowSquaredNorms(work.X, work.center, begin, end, diagonal.data());
            complex[begin / kRowsPerChunk] =
                namedKernelDiagonal(work.kernel, diagonal.data(), begin, end, diagonal.data());
        });
    if (!ran) return interruptedByUser();
    if (std::any_of(complex.begin(), complex.end(), [](unsigned char c) { return c != 0; }))
        return complexKernelValues(&work.kernel, work.terms);
    if (!detail::allFinite(diagonal.data(), n))
        return nonFiniteKernelValues(&work.kernel, work.terms);
    return Status::done();
}

Status userKernelDiagonal(const Work& work, UserKernel& kernel, std::vector<double>& diagonal) {
    for (std::int64_t i = 0; i < work.X.rows; ++i) {
        const RowSet point = RowSet::list(&i, 1);
        const Status status = kernel.evaluate(point, point, {&diagonal[i], 1, 1});
        if (!status.ok()) return status;
        if (!detail::allFinite(&diagonal[i], 1)) return nonFiniteKernelValues(nullptr, work.terms);
    }
    return Status::done();
}

Status checkDiagonal(const std::vector<double>& diagonal, const HostTerms& terms) {
    Extreme lowest;
    for (std::size_t i = 0; i < diagonal.size(); ++i)
        lowest.considerSmaller(diagonal[i], static_cast<std::int64_t>(i));
    if (lowest.value < 0)
        return Status::refuse(
            "kelvara:badKernel",
            "the kernel is not positive semi-definite: k(x, x) = %s < 0 at point %lld.",
            threeDigits(lowest.value).c_str(),
            static_cast<long long>(lowest.index + terms.indexBase));
    return Status::done();
}

// What one chunk of a pivot's pass found.
struct ChunkResult {
    bool complex = false;
    bool nonFinite = false;
    Extreme largest;
    Extreme smallest;
};

// The pivot step of column r for the rows of one chunk: the kernel column
// (unless the user's kernel filled it), then g = (column - G(:, 0:r-1)·G(p,
// 0:r-1)ᵀ) / pivot with the products summed in column order from 0.0, the
// earlier pivots' entries exactly 0 and the pivot's the pivot itself, and the
// remaining diagonal less g², 0 at every pivot.
ChunkResult pivotStep(const Work& work, MutableMatrixView G, std::int64_t r, std::int64_t p,
                      double pivot, const std::vector<double>& pivotRow,
                      const std::vector<double>& pivotCentred,
                      const std::vector<unsigned char>& isPivot, std::vector<double>& diagonal,
                      std::int64_t begin, std::int64_t end) {
    ChunkResult result;
    double* g = G.column(r);
    if (!work.user)
        result.complex =
            namedKernelColumn(work.kernel, work.X, work.center, pivotCentred.data(), begin, end, g);
    result.nonFinite = !detail::allFinite(g + begin, end - begin);
    std::vector<double> sum(static_cast<std::size_t>(end - begin), 0.0);
    sumRows(RowSum::products, G.column(0) + begin, G.rows, end - begin, r, nullptr, pivotRow.data(),
            sum.data());
    for (std::int64_t i = begin; i < end; ++i) {
        if (i == p || isPivot[i]) {
            g[i] = i == p ? pivot : 0.0;
            diagonal[i] = 0;
        } else {
            g[i] = (g[i] - sum[i - begin]) / pivot;
            diagonal[i] = diagonal[i] - g[i] * g[i];
        }
        result.largest.considerLarger(diagonal[i], i);
        result.smallest.considerSmaller(diagonal[i], i);
    }
    return result;
}

std::string droppedTraceText(const Factor& factor, const HostTerms& terms) {
    const double percent = 100 * factor.residual / factor.trace;
    char text[256];
    formatLocaleIndependent(text, sizeof text,
                            "the factor of rank %lld leaves %.1f%s of the kernel's trace; raise %s "
                            "(or, for 'rbf', %s) for a closer factor.",
                            static_cast<long long>(factor.rank), percent, "%",
                            optionName(terms, "Rank").c_str(), optionName(terms, "Sigma").c_str());
    return text;
}

}  // namespace

bool isNumberOption(double value, NumberKind kind) {
    if (!std::isfinite(value)) return false;
    switch (kind) {
        case NumberKind::positive:
            return value > 0;
        case NumberKind::nonnegative:
            return value >= 0;
        case NumberKind::whole:
            return value >= 1 && value == std::floor(value);
        default:
            return true;
    }
}

Status numberOptionRefusal(const char* name, NumberKind kind, const HostTerms& terms) {
    const char* what = kind == NumberKind::positive      ? "a finite positive number"
                       : kind == NumberKind::nonnegative ? "a finite number, 0 or more"
                       : kind == NumberKind::whole       ? "a positive whole number"
                                                         : "a finite number";
    return Status::refuse("kelvara:badOption", "%s must be %s (a real numeric scalar).",
                          optionName(terms, name).c_str(), what);
}

Status checkFactorOptions(const FactorOptions& options) {
    const struct {
        const char* name;
        std::optional<double> value;
        NumberKind kind;
    } numbers[] = {{"Degree", options.degree, NumberKind::positive},
                   {"Offset", options.offset, NumberKind::finite},
                   {"Rank", options.rank, NumberKind::whole},
                   {"Tol", options.tol, NumberKind::nonnegative},
                   {"Sigma", options.sigma, NumberKind::positive}};
    for (const auto& number : numbers)
        if (number.value && !isNumberOption(*number.value, number.kind))
            return numberOptionRefusal(number.name, number.kind, options.terms);
    if (options.kernel == KernelKind::user && !options.userKernel) return badKernelOption();
    return Status::done();
}

// The default rank: past 100 columns the factor goes on while it leaves
// more than 1% of the trace, up to 400 columns (the projections cost r² each)
// and a G of 256 MiB, but never fewer than 100.
constexpr std::int64_t kDefaultRank = 100;
constexpr std::int64_t kLargestDefaultRank = 400;
constexpr std::int64_t kDefaultFactorDoubles = std::int64_t{1} << 25;
constexpr double kDefaultTraceLeft = 0.01;

std::int64_t factorColumnLimit(std::int64_t n, const FactorOptions& options) {
    if (options.rank)
        return *options.rank < static_cast<double>(n) ? static_cast<std::int64_t>(*options.rank)
                                                      : n;
    const std::int64_t budget = std::max(
        kDefaultRank,
        std::min(kLargestDefaultRank, kDefaultFactorDoubles / std::max<std::int64_t>(n, 1)));
    return std::min(n, budget);
}

namespace {

// Whether a factor of default rank has kept the trace to the default's tolerance.
bool keptEnoughTrace(const FactorOptions& options, std::int64_t r,
                     const std::vector<double>& diagonal, double trace) {
    return !options.rank && r >= kDefaultRank && sumInOrder(diagonal) <= kDefaultTraceLeft * trace;
}

}  // namespace

Status factorKernel(MatrixView X, const FactorOptions& options, MutableMatrixView G, Factor& factor,
                    Interruption& interruption, const ProgressOutput& progress) {
    Status status = checkData(X);
    if (status.ok()) status = checkFactorOptions(options);
    if (!status.ok()) return status;
    const std::int64_t n = X.rows, d = X.cols;
    const std::int64_t limit = factorColumnLimit(n, options);
    if (G.rows != n || G.cols < limit)
        return Status::refuse("kelvara:badArgument", "G must be %lld-by-%lld (or wider).",
                              static_cast<long long>(n), static_cast<long long>(limit));

    factor = Factor();
    Work work{X,
              nullptr,
              NamedKernel{options.kernel, 1, options.degree, options.offset},
              options.kernel == KernelKind::user,
              threadCount(options.threads),
              options.terms};
    factor.center.assign(static_cast<std::size_t>(d), 0.0);
    if (options.kernel == KernelKind::linear || options.kernel == KernelKind::rbf)
        factor.center = pointsMean(X, work.threads);
    if (anyNonZero(factor.center)) work.center = factor.center.data();
    factor.sigma = options.sigma;
    if (options.kernel == KernelKind::rbf && !factor.sigma) {
        double sigma = 0;
        status = medianDistance(X, work.center, options.terms, sigma);
        if (!status.ok()) return status;
        factor.sigma = sigma;
    }
    if (factor.sigma) work.kernel.sigma = *factor.sigma;
    factor.kernel = work.kernel;

    std::vector<double> diagonal;
    status = kernelDiagonal(work, interruption, diagonal);
    if (status.ok() && work.user) status = userKernelDiagonal(work, *options.userKernel, diagonal);
    if (status.ok()) status = checkDiagonal(diagonal, options.terms);
    if (!status.ok()) return status;
    factor.trace = sumInOrder(diagonal);
    const double largestDiagonal = largestOf(diagonal).value;
    if (options.kernel == KernelKind::linear && !(largestDiagonal >= DBL_MIN) &&
        anyCentredNonZero(X, work.center))
        // Squares below DBL_MIN lose their digits (or vanish): nothing sound to factor.
        return Status::refuse(
            "kelvara:badData",
            "X's spread is so small that its squares underflow double (below %g): rescale X.",
            DBL_MIN);
    if (!(largestDiagonal > 0)) {
        if (options.kernel == KernelKind::linear)
            return Status::refuse("kelvara:badData",
                                  "X has no spread: every row is the same point, so the kernel is "
                                  "zero; give points that differ.");
        return Status::refuse(
            "kelvara:badKernel",
            "the kernel is zero at every point (k(x, x) = 0): nothing to factor.");
    }
    const double tol = options.tol ? *options.tol : 1e-10 * largestDiagonal;
    // A positive semi-definite kernel keeps every remaining diagonal at or above
    // zero; rounding alone stays far inside this.
    const double slack = 1e-10 * largestDiagonal;

    // A pivot costs a kernel column (about 2d per point) and a product with
    // the r columns so far (r per point).
    StageProgress lines(progress, "pivots", limit, [d](std::int64_t k) {
        return static_cast<double>(k) * (2 * static_cast<double>(d) + static_cast<double>(k) / 2);
    });
    std::vector<unsigned char> isPivot(static_cast<std::size_t>(n), 0);
    std::vector<double> pivotRow, pivotCentred(static_cast<std::size_t>(d));
    std::vector<ChunkResult> chunks(static_cast<std::size_t>(chunkCount(n)));
    Extreme next = largestOf(diagonal);
    std::int64_t r = 0;
    while (r < limit) {
        const std::int64_t p = next.index < 0 ? 0 : next.index;
        if (!(next.value > tol) || keptEnoughTrace(options, r, diagonal, factor.trace)) break;
        const double pivot = std::sqrt(next.value);
        pivotRow.resize(static_cast<std::size_t>(r));
        for (std::int64_t k = 0; k < r; ++k) pivotRow[k] = G(p, k);
        for (std::int64_t j = 0; j < d; ++j)
            pivotCentred[j] = work.center ? X(p, j) - work.center[j] : X(p, j);
        if (work.user) {
            status = options.userKernel->evaluate(RowSet::all(n), RowSet::list(&p, 1),
                                                  {G.column(r), n, 1});
            if (!status.ok()) return status;
        }
        const bool ran = parallelChunks(n, kRowsPerChunk, work.threads, interruption,
                                        [&](std::int64_t begin, std::int64_t end) {
                                            chunks[begin / kRowsPerChunk] = pivotStep(
                                                work, G, r, p, pivot, pivotRow, pivotCentred,
                                                isPivot, diagonal, begin, end);
                                        });
        if (!ran) return interruptedByUser();
        bool complex = false, nonFinite = false;
        Extreme largest, smallest;
        for (const ChunkResult& chunk : chunks) {
            complex = complex || chunk.complex;
            nonFinite = nonFinite || chunk.nonFinite;
            largest.considerLarger(chunk.largest.value, chunk.largest.index);
            smallest.considerSmaller(chunk.smallest.value, chunk.smallest.index);
        }
        if (complex) return complexKernelValues(&work.kernel, options.terms);
        if (nonFinite)
            return nonFiniteKernelValues(work.user ? nullptr : &work.kernel, options.terms);
        isPivot[p] = 1;
        factor.pivots.push_back(p);
        ++r;
        if (smallest.value < -slack)
            return Status::refuse(
                "kelvara:badKernel",
                "the kernel is not positive semi-definite on these points: after %lld pivots point "
                "%lld keeps a diagonal of %s, beyond the rounding allowance %s (%s times the "
                "largest "
                "diagonal); use a kernel that is (for 'poly', %s >= 0 and a whole %s).",
                static_cast<long long>(r),
                static_cast<long long>(smallest.index + options.terms.indexBase),
                threeDigits(smallest.value).c_str(), threeDigits(slack).c_str(),
                threeDigits(-smallest.value / largestDiagonal).c_str(),
                optionName(options.terms, "Offset").c_str(),
                optionName(options.terms, "Degree").c_str());
        next = largest;
        lines.update(r);
    }
    lines.finish(r);
    factor.rank = r;
    factor.residual = sumInOrder(diagonal);
    if (!options.rank && !options.tol && factor.residual > kDefaultTraceLeft * factor.trace)
        factor.droppedTrace = droppedTraceText(factor, options.terms);
    return Status::done();
}

void gatherRows(MatrixView X, const std::vector<std::int64_t>& rows, MutableMatrixView out) {
    for (std::int64_t j = 0; j < X.cols; ++j)
        for (std::size_t k = 0; k < rows.size(); ++k)
            out(static_cast<std::int64_t>(k), j) = X(rows[k], j);
}

}  // namespace kelvara::pipeline
