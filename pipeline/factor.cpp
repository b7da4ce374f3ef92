#include "pipeline/factor.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "kernels/finite_values.h"
#include "kernels/kernel_dispatch.h"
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

// A row's remaining diagonal, for the lists of the largest ones.
struct Candidate {
    double value;
    std::int64_t row;
};

bool before(const Candidate& a, const Candidate& b) {
    return a.value > b.value || (a.value == b.value && a.row < b.row);
}

// The `capacity` largest positive diagonals of a chunk, largest first. The
// rows come in ascending order, so a later row ties with a kept one only to
// be placed after it: one comparison with the last kept value decides.
class LargestRows {
public:
    explicit LargestRows(std::int64_t capacity)
        : capacity_(capacity),
          threshold_(capacity > 0 ? 0.0 : std::numeric_limits<double>::infinity()) {}

    void consider(double value, std::int64_t row) {
        if (value > threshold_) insert({value, row});
    }
    const std::vector<Candidate>& rows() const { return rows_; }

private:
    void insert(const Candidate& candidate) {
        if (static_cast<std::int64_t>(rows_.size()) == capacity_) rows_.pop_back();
        rows_.insert(std::upper_bound(rows_.begin(), rows_.end(), candidate, before), candidate);
        if (static_cast<std::int64_t>(rows_.size()) == capacity_) threshold_ = rows_.back().value;
    }

    std::int64_t capacity_;
    double threshold_;  // what a value must pass to be kept
    std::vector<Candidate> rows_;
};

// The `count` rows of the largest positive remaining diagonals, `p` left out
// (the pivots' diagonals are 0): the next candidates for the slots.
std::vector<std::int64_t> nextCandidates(const std::vector<double>& diagonal, std::int64_t p,
                                         std::int64_t count, int threads) {
    const std::int64_t n = static_cast<std::int64_t>(diagonal.size());
    std::vector<LargestRows> lists(static_cast<std::size_t>(chunkCount(n)), LargestRows(count + 1));
    parallelChunks(n, kRowsPerChunk, threads, noInterruption(),
                   [&](std::int64_t begin, std::int64_t end) {
                       LargestRows& list = lists[begin / kRowsPerChunk];
                       for (std::int64_t i = begin; i < end; ++i) list.consider(diagonal[i], i);
                   });
    std::vector<Candidate> all;
    for (const LargestRows& list : lists)
        all.insert(all.end(), list.rows().begin(), list.rows().end());
    std::sort(all.begin(), all.end(), before);
    std::vector<std::int64_t> rows;
    for (const Candidate& c : all)
        if (c.row != p && static_cast<std::int64_t>(rows.size()) < count) rows.push_back(c.row);
    return rows;
}

// The sums G(i, 0:r-1)·G(p, 0:r-1)ᵀ of a pivot step, taken ahead for the rows
// likely to be the next pivots. A pass over G's first r columns for one pivot
// reads n·r doubles; a full pass here also starts the sums of the rows with
// the largest remaining diagonals (one product of those columns with several
// rows of G, which reads them once), and when one of those rows becomes a
// pivot, its step reads only the columns added since. Every sum still adds
// its products in column order from 0.0 (a partial sum kept and carried on is
// the same double), so the bits are the plain step's; the candidates change
// only how much of G a step reads.
class PivotSums {
public:
    // A named kernel's feature sums are kept for the slots too, so that a
    // step whose pivot holds a slot reads neither X nor most of G.
    PivotSums(const Work& work, std::int64_t slots)
        : work_(work),
          n_(work.X.rows),
          rows_(static_cast<std::size_t>(slots), -1),
          upTo_(rows_.size(), 0) {
        if (slots == 0) return;
        partial_.resize(static_cast<std::size_t>(n_ * (1 + slots)));
        if (!work.user) {
            featureSums_.resize(static_cast<std::size_t>(n_ * slots));
            centred_.resize(static_cast<std::size_t>(work.X.cols * slots));
        }
    }

    bool holds(std::int64_t p) const { return slotOf(p) >= 0; }
    std::int64_t slots() const { return static_cast<std::int64_t>(rows_.size()); }

    // Step r with pivot p: a slot's sums carried on, or a full pass that also
    // starts sums for the candidates (at most one per slot).
    void prepare(MatrixView G, std::int64_t r, std::int64_t p,
                 const std::vector<std::int64_t>& candidates) {
        slot_ = slotOf(p);
        if (slot_ >= 0) {
            from_ = upTo_[slot_];
            rows_[slot_] = -1;
            return;
        }
        const std::int64_t count = std::min<std::int64_t>(slots(), candidates.size());
        columns_ = static_cast<std::int32_t>(1 + count);
        factorRows_.resize(static_cast<std::size_t>(r * columns_));
        for (std::int64_t s = 0; s < columns_; ++s) {
            const std::int64_t row = s == 0 ? p : candidates[s - 1];
            for (std::int64_t k = 0; k < r; ++k) factorRows_[k + s * r] = G(row, k);
            if (s > 0) rows_[s - 1] = row, upTo_[s - 1] = r;
        }
        for (std::int64_t s = count; s < slots(); ++s) rows_[s] = -1;
        const MatrixView X = work_.X;
        if (!centred_.empty())
            for (std::int64_t s = 0; s < count; ++s)
                for (std::int64_t j = 0; j < X.cols; ++j)
                    centred_[j + s * X.cols] =
                        work_.center ? X(rows_[s], j) - work_.center[j] : X(rows_[s], j);
    }

    // The kernel column of this step's pivot (yCentred) for rows [begin, end)
    // into column (absolute rows); true when a value is complex. A full pass
    // also sums the features for every slot's row.
    bool kernelColumn(const double* yCentred, std::int64_t begin, std::int64_t end,
                      double* column) {
        if (slot_ >= 0 && !featureSums_.empty()) {
            const double* kept = featureSums_.data() + slot_ * n_;
            std::copy(kept + begin, kept + end, column + begin);
        } else {
            namedKernelSums(work_.kernel, work_.X, work_.center, yCentred, begin, end, column);
        }
        if (slot_ < 0 && !featureSums_.empty())
            for (std::int64_t s = 0; s + 1 < columns_; ++s)
                namedKernelSums(work_.kernel, work_.X, work_.center,
                                centred_.data() + s * work_.X.cols, begin, end,
                                featureSums_.data() + s * n_);
        return finishNamedKernel(work_.kernel, begin, end, column);
    }

    // The sums of rows [begin, end) of this step into sum.
    void sums(MatrixView G, std::int64_t r, const double* pivotRow, std::int64_t begin,
              std::int64_t end, double* sum) {
        const std::int64_t rows = end - begin;
        if (slot_ < 0 && (r == 0 || partial_.empty())) {
            std::fill(sum, sum + rows, 0.0);
            if (r > 0)
                sumRows(RowSum::products, G.column(0) + begin, G.rows, rows, r, nullptr, pivotRow,
                        sum);
            return;
        }
        if (slot_ < 0) {
            double* out = partial_.data() + begin;
            detail::activeKernelTable().multiplyRows(G.column(0) + begin, n_, factorRows_.data(),
                                                     out, rows, static_cast<std::int32_t>(r),
                                                     columns_);
            std::copy(out, out + rows, sum);
            return;
        }
        const double* kept = partial_.data() + (1 + slot_) * n_ + begin;
        for (std::int64_t i = 0; i < rows; ++i) sum[i] = from_ > 0 ? kept[i] : 0.0;
        for (std::int64_t k = from_; k < r; ++k) {
            const double* column = G.column(k) + begin;
            const double x = pivotRow[k];
            for (std::int64_t i = 0; i < rows; ++i) sum[i] = sum[i] + column[i] * x;
        }
    }

private:
    std::int64_t slotOf(std::int64_t p) const {
        for (std::size_t s = 0; s < rows_.size(); ++s)
            if (rows_[s] == p) return static_cast<std::int64_t>(s);
        return -1;
    }

    const Work& work_;
    std::int64_t n_;
    std::vector<std::int64_t> rows_;   // each slot's row, -1 for none
    std::vector<std::int64_t> upTo_;   // a slot's sums cover columns 0 … upTo - 1
    std::vector<double> partial_;      // n × (1 + slots): the pivot's sums, then each slot's
    std::vector<double> factorRows_;   // a full pass's rows of G, r × columns_
    std::vector<double> featureSums_;  // n × slots: each slot's sums over the features
    std::vector<double> centred_;      // d × slots: each slot's point, centred
    std::int64_t slot_ = -1;           // this step's slot; -1: a full pass
    std::int64_t from_ = 0;
    std::int32_t columns_ = 1;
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
                      PivotSums& pivotSums, std::int64_t begin, std::int64_t end) {
    ChunkResult result;
    double* g = G.column(r);
    if (!work.user) result.complex = pivotSums.kernelColumn(pivotCentred.data(), begin, end, g);
    result.nonFinite = !detail::allFinite(g + begin, end - begin);
    std::vector<double> sum(static_cast<std::size_t>(end - begin));
    pivotSums.sums(G, r, pivotRow.data(), begin, end, sum.data());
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

// Rows whose sums are taken ahead: at most Lookahead, and their n·(1 + 2·slots)
// sums at most an eighth of G's storage.
std::int64_t lookaheadSlots(const FactorOptions& options, std::int64_t limit) {
    return std::max<std::int64_t>(0,
                                  std::min<std::int64_t>(options.lookahead, (limit / 8 - 1) / 2));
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
    PivotSums pivotSums(work, lookaheadSlots(options, limit));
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
        pivotSums.prepare(G, r, p,
                          pivotSums.holds(p) || pivotSums.slots() == 0
                              ? std::vector<std::int64_t>()
                              : nextCandidates(diagonal, p, pivotSums.slots(), work.threads));
        const bool ran = parallelChunks(n, kRowsPerChunk, work.threads, interruption,
                                        [&](std::int64_t begin, std::int64_t end) {
                                            chunks[begin / kRowsPerChunk] = pivotStep(
                                                work, G, r, p, pivot, pivotRow, pivotCentred,
                                                isPivot, diagonal, pivotSums, begin, end);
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
