#include "pipeline/neighbours.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/panel_products.h"
#include "pipeline/search_progress.h"

namespace kelvara::pipeline {

namespace {

constexpr double kEps = 0x1p-52;  // the spacing of doubles at 1
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Default tiles: chunks of queries large enough that each pass over the points
// serves many of them, tiles whose columns are read in long runs, the filter
// values of a group of queries at a time (so that they stay in a core's
// second-level cache while scanned), and kept neighbours of at most kKeptBytes
// a thread.
constexpr std::int64_t kQueriesPerChunk = 512;
constexpr std::int64_t kPointsPerTile = 2048;
constexpr std::int64_t kFeaturesPerPass = 512;
constexpr std::int64_t kQueriesPerGroup = 64;  // a multiple of kPanelWidth
constexpr std::int64_t kKeptBytes = std::int64_t{32} << 20;

std::int64_t roundUp(std::int64_t count, std::int64_t multiple) {
    return (count + multiple - 1) / multiple * multiple;
}

struct Neighbour {
    double squared;
    std::int64_t index;
};

// Nearer first, of equal distances the lower index: the order of the result,
// and of the max-heap of each query's kept neighbours.
bool nearer(const Neighbour& a, const Neighbour& b) {
    return a.squared < b.squared || (a.squared == b.squared && a.index < b.index);
}

// The rows searched: all of A's, or the listed ones, without a copy.
struct SearchedRows {
    const std::int64_t* among;
    std::int64_t count;

    std::int64_t row(std::int64_t j) const { return among ? among[j] : j; }
};

// Σ_f (t_f − a_f)² from 0.0 in ascending f: the distance that decides.
double exactSquared(MatrixView queries, std::int64_t i, MatrixView points, std::int64_t row) {
    double sum = 0.0;
    for (std::int64_t f = 0; f < points.cols; ++f) {
        const double x = queries(i, f) - points(row, f);
        sum = sum + x * x;
    }
    return sum;
}

// The filter's error bound. With u = t − c and v = a − c computed, G = |u|² +
// (|v|² − 2u·v) from sums in ascending order, and D the decisive distance, both
// as computed: each subtraction, product and sum rounds by at most ε = eps/2
// relative (plus 2^-1075 absolute where it underflows), so by the standard
// bounds of sums and dot products |G − D| ≤ γ(2d+6)·s² + 10d·2^-1075 with
// s = |t−c| + |a−c| in exact arithmetic. margin = 4(d+4)·eps = 8(d+4)·ε bounds
// that over the computed norms, the bound's own roundings included, for any d
// with d·eps ≪ 1; tiny covers the underflow terms.
struct FilterBound {
    double margin;
    double tiny;

    explicit FilterBound(std::int64_t features)
        : margin(4.0 * static_cast<double>(features + 4) * kEps),
          tiny(4.0 * static_cast<double>(features + 4) * std::numeric_limits<double>::min()) {}

    double error(double queryNorm, double largestPointNorm) const {
        const double s = std::sqrt(queryNorm) + largestPointNorm;
        return margin * (s * s) + tiny;
    }
};

// The next double above x (x itself for +inf): the bits one step away from zero
// for a positive x, towards zero for a negative one.
double nextAbove(double x) {
    if (x == kInfinity) return x;
    if (x == 0.0) return std::numeric_limits<double>::denorm_min();
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = x > 0.0 ? bits + 1 : bits - 1;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

// The filter value F = |v|² − 2u·v above which a point cannot come before the
// kept k-th (distance kth): F + |u|² − E ≤ kth, each rounding of the threshold
// taken upwards (the next double above a rounded sum is above the exact sum).
double filterThreshold(double kth, double error, double queryNorm) {
    return nextAbove(nextAbove(kth + error) - queryNorm);
}

class SearchMonitor;

// The monitor of the search the calling thread runs (no other thread's is set),
// so that only it polls. Thread identity alone would need std::thread, which a
// C++ library without threads lacks.
thread_local SearchMonitor* callingThreadsMonitor = nullptr;

// Stops every thread at its next tile once the user interrupted, and prints
// the progress lines: both only from the calling thread, as parallelChunks
// polls.
class SearchMonitor final : public Interruption {
public:
    SearchMonitor(Interruption& host, ProgressSink* sink, const char* name, std::int64_t total)
        : host_(host),
          progress_(sink, name, total),
          start_(std::chrono::steady_clock::now()),
          outer_(callingThreadsMonitor) {
        callingThreadsMonitor = this;
    }
    ~SearchMonitor() { callingThreadsMonitor = outer_; }
    SearchMonitor(const SearchMonitor&) = delete;
    SearchMonitor& operator=(const SearchMonitor&) = delete;

    bool poll() override {
        if (stopped_.load(std::memory_order_relaxed)) return true;
        try {
            if (host_.poll()) {
                stopped_.store(true);
                return true;
            }
        } catch (...) {
            stopped_.store(true);
            throw;
        }
        progress_.report(done_.load(std::memory_order_relaxed), elapsed());
        return false;
    }

    // Between tiles: the calling thread polls about every 20 ms; every thread
    // learns whether to stop.
    bool keepGoing() {
        if (callingThreadsMonitor == this) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPoll_ >= std::chrono::milliseconds(20)) {
                lastPoll_ = now;
                poll();
            }
        }
        return !stopped_.load(std::memory_order_relaxed);
    }

    bool stopped() const { return stopped_.load(); }
    void add(std::int64_t queries) { done_.fetch_add(queries, std::memory_order_relaxed); }
    void finish() { progress_.finish(elapsed()); }

private:
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    Interruption& host_;
    SearchProgress progress_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastPoll_{};
    SearchMonitor* outer_;
    std::atomic<std::int64_t> done_{0};
    std::atomic<bool> stopped_{false};
};

// What the search shares between its threads, read only.
struct SearchInput {
    MatrixView points;
    MatrixView queries;
    SearchedRows rows;
    const std::int64_t* exclude;
    std::int64_t k;
    SearchTiles tiles;
    std::vector<double> center;
    FilterBound bound;
};

// One thread's chunk of queries, over every tile of searched rows.
class QueryChunk {
public:
    QueryChunk(const SearchInput& in, std::int64_t first, std::int64_t last)
        : in_(in),
          first_(first),
          count_(last - first),
          queryPanels_(roundUp(count_, kPanelWidth) / kPanelWidth),
          featuresPerPass_(std::min(in.tiles.features, in.points.cols)),
          packedQueries_(static_cast<std::size_t>(queryPanels_ * kPanelWidth * featuresPerPass_)),
          packedPoints_(
              static_cast<std::size_t>(roundUp(in.tiles.points, kPanelWidth) * featuresPerPass_)),
          pointNorms_(static_cast<std::size_t>(roundUp(in.tiles.points, kPanelWidth))),
          filter_(
              pointNorms_.size() *
              static_cast<std::size_t>(featuresPerPass_ >= in.points.cols
                                           ? std::min(kQueriesPerGroup, queryPanels_ * kPanelWidth)
                                           : queryPanels_ * kPanelWidth)),
          queryNorms_(static_cast<std::size_t>(count_)),
          kept_(static_cast<std::size_t>(count_ * in.k)),
          keptCount_(static_cast<std::size_t>(count_), 0) {}

    // False when stopped by the monitor before the last tile.
    bool run(SearchMonitor& monitor) {
        computeQueryNorms();
        const std::int64_t d = in_.points.cols;
        const bool onePass = featuresPerPass_ >= d;
        if (onePass) packQueries(0, d);
        for (std::int64_t t0 = 0; t0 < in_.rows.count; t0 += in_.tiles.points) {
            const std::int64_t t1 = std::min(in_.rows.count, t0 + in_.tiles.points);
            if (onePass) {
                prefetchTile(t1, std::min(in_.rows.count, t1 + in_.tiles.points));
                filterGroups(t0, t1);
            } else {
                filterTile(t0, t1);
                for (std::int64_t q = 0; q < count_; ++q)
                    scanTile(q, t0, t1, filter_.data() + q * roundUp(t1 - t0, kPanelWidth));
            }
            if (!monitor.keepGoing()) return false;
        }
        return true;
    }

    void write(MutableIndexView indices, MutableMatrixView squared) {
        for (std::int64_t q = 0; q < count_; ++q) {
            Neighbour* kept = kept_.data() + q * in_.k;
            std::sort_heap(kept, kept + in_.k, nearer);
            for (std::int64_t t = 0; t < in_.k; ++t) {
                indices(first_ + q, t) = kept[t].index;
                squared(first_ + q, t) = kept[t].squared;
            }
        }
    }

private:
    double centred(MatrixView view, std::int64_t row, std::int64_t f) const {
        return view(row, f) - in_.center[static_cast<std::size_t>(f)];
    }

    void computeQueryNorms() {
        for (std::int64_t q = 0; q < count_; ++q) {
            double sum = 0.0;
            for (std::int64_t f = 0; f < in_.queries.cols; ++f) {
                const double u = centred(in_.queries, first_ + q, f);
                sum = sum + u * u;
            }
            queryNorms_[static_cast<std::size_t>(q)] = sum;
        }
    }

    // The queries' −2(t − c) over features f0 … f1 − 1, in panels; the pad is 0.
    void packQueries(std::int64_t f0, std::int64_t f1) {
        const std::int64_t features = f1 - f0;
        std::fill(packedQueries_.begin(), packedQueries_.end(), 0.0);
        for (std::int64_t q = 0; q < count_; ++q) {
            double* panel =
                packedQueries_.data() + q / kPanelWidth * kPanelWidth * features + q % kPanelWidth;
            for (std::int64_t f = f0; f < f1; ++f)
                panel[(f - f0) * kPanelWidth] = -2.0 * centred(in_.queries, first_ + q, f);
        }
    }

    // The points' a − c over features f0 … f1 − 1, in panels, their squares
    // added onto the points' norms in ascending feature order.
    void packPoints(std::int64_t t0, std::int64_t t1, std::int64_t f0, std::int64_t f1) {
        const std::int64_t features = f1 - f0;
        const std::int64_t padded = roundUp(t1 - t0, kPanelWidth);
        const std::int64_t whole = (t1 - t0) / kPanelWidth;
        if (padded > whole * kPanelWidth)
            std::fill(packedPoints_.begin() + whole * kPanelWidth * features,
                      packedPoints_.begin() + padded * features, 0.0);
        for (std::int64_t f = f0; f < f1; ++f) {
            const double c = in_.center[static_cast<std::size_t>(f)];
            const double* column = in_.points.column(f);
            double* packed = packedPoints_.data() + (f - f0) * kPanelWidth;
            double* norms = pointNorms_.data();
            // Whole panels of consecutive rows: eight contiguous values each.
            for (std::int64_t panel = 0; !in_.rows.among && panel < whole; ++panel) {
                const double* source = column + t0 + panel * kPanelWidth;
                double* target = packed + panel * kPanelWidth * features;
                double* norm = norms + panel * kPanelWidth;
                for (int l = 0; l < kPanelWidth; ++l) {
                    const double v = source[l] - c;
                    target[l] = v;
                    norm[l] = norm[l] + v * v;
                }
            }
            for (std::int64_t p = in_.rows.among ? 0 : whole * kPanelWidth; p < t1 - t0; ++p) {
                const double v = column[in_.rows.row(t0 + p)] - c;
                packed[p / kPanelWidth * kPanelWidth * features + p % kPanelWidth] = v;
                norms[p] = norms[p] + v * v;
            }
        }
    }

    // Asks for the next tile's coordinates while this one is filtered: read
    // column by column, they are too many streams for the processor to foresee.
    void prefetchTile(std::int64_t t0, std::int64_t t1) const {
#if defined(__GNUC__) || defined(__clang__)
        if (in_.rows.among || t0 >= t1) return;
        constexpr std::int64_t kLine = 8;  // doubles a cache line
        for (std::int64_t f = 0; f < in_.points.cols; ++f) {
            const double* column = in_.points.column(f);
            for (std::int64_t i = t0; i < t1; i += kLine) __builtin_prefetch(column + i, 0, 1);
            __builtin_prefetch(column + t1 - 1, 0, 1);
        }
#else
        (void)t0;
        (void)t1;
#endif
    }

    // With every feature in one pass: the tile packed once, and the filter
    // values of a group of queries at a time scanned while they are in cache.
    void filterGroups(std::int64_t t0, std::int64_t t1) {
        const std::int64_t d = in_.points.cols;
        const std::int64_t padded = roundUp(t1 - t0, kPanelWidth);
        std::fill(pointNorms_.begin(), pointNorms_.begin() + padded, 0.0);
        packPoints(t0, t1, 0, d);
        findLargestPointNorm(t1 - t0);
        for (std::int64_t g0 = 0; g0 < count_; g0 += kQueriesPerGroup) {
            const std::int64_t g1 = std::min(count_, g0 + kQueriesPerGroup);
            multiplyPanels(packedPoints_.data(), padded / kPanelWidth,
                           packedQueries_.data() + g0 * d,
                           roundUp(g1 - g0, kPanelWidth) / kPanelWidth, d, false,
                           pointNorms_.data(), filter_.data(), padded);
            for (std::int64_t q = g0; q < g1; ++q)
                scanTile(q, t0, t1, filter_.data() + (q - g0) * padded);
        }
    }

    // F = |a−c|² − 2(t−c)·(a−c) for every point of the tile and query of the
    // chunk, over passes of the features, each pass's sums continuing the last.
    void filterTile(std::int64_t t0, std::int64_t t1) {
        const std::int64_t d = in_.points.cols;
        const std::int64_t padded = roundUp(t1 - t0, kPanelWidth);
        std::fill(pointNorms_.begin(), pointNorms_.begin() + padded, 0.0);
        for (std::int64_t f0 = 0; f0 < d; f0 += featuresPerPass_) {
            const std::int64_t f1 = std::min(d, f0 + featuresPerPass_);
            packPoints(t0, t1, f0, f1);
            packQueries(f0, f1);
            multiplyPanels(packedPoints_.data(), padded / kPanelWidth, packedQueries_.data(),
                           queryPanels_, f1 - f0, f0 > 0, f1 == d ? pointNorms_.data() : nullptr,
                           filter_.data(), padded);
        }
        findLargestPointNorm(t1 - t0);
    }

    // The largest |a−c| of the tile, for the bound.
    void findLargestPointNorm(std::int64_t count) {
        largestPointNorm_ = 0.0;
        for (std::int64_t p = 0; p < count; ++p)
            largestPointNorm_ =
                std::max(largestPointNorm_, std::sqrt(pointNorms_[static_cast<std::size_t>(p)]));
    }

    // Query q's candidates of the tile, in ascending index, each rechecked
    // from its differences and kept if it is among the k nearest so far; the
    // threshold follows the kept k-th.
    void scanTile(std::int64_t q, std::int64_t t0, std::int64_t t1, const double* values) {
        const double queryNorm = queryNorms_[static_cast<std::size_t>(q)];
        const double error = in_.bound.error(queryNorm, largestPointNorm_);
        Neighbour* kept = kept_.data() + q * in_.k;
        std::int64_t& size = keptCount_[static_cast<std::size_t>(q)];
        const std::int64_t excluded = in_.exclude ? in_.exclude[first_ + q] : -1;
        const std::int64_t count = t1 - t0;
        double tileThreshold = kInfinity;
        double threshold =
            size < in_.k ? kInfinity : filterThreshold(kept[0].squared, error, queryNorm);
        std::int64_t rechecked = 0;
        for (std::int64_t p = firstAtMost(values, count, threshold); p < count;
             p = p + 1 + firstAtMost(values + p + 1, count - p - 1, threshold)) {
            const std::int64_t index = t0 + p;
            if (index == excluded) continue;
            if (++rechecked == 2 * in_.k + 16) {
                tileThreshold = tileKthThreshold(values, count, excluded - t0, error, queryNorm);
                threshold = std::min(threshold, tileThreshold);
                if (!(values[p] <= threshold)) continue;
            }
            const Neighbour candidate{
                exactSquared(in_.queries, first_ + q, in_.points, in_.rows.row(index)), index};
            if (size < in_.k) {
                kept[size++] = candidate;
                std::push_heap(kept, kept + size, nearer);
            } else if (nearer(candidate, kept[0])) {
                std::pop_heap(kept, kept + size, nearer);
                kept[size - 1] = candidate;
                std::push_heap(kept, kept + size, nearer);
            } else {
                continue;
            }
            if (size == in_.k)
                threshold =
                    std::min(tileThreshold, filterThreshold(kept[0].squared, error, queryNorm));
        }
    }

    // Where points come nearer and nearer in index order, each would be kept
    // and rechecked in turn. So after a few rechecks a tile bounds the k-th
    // distance itself: its k smallest filter values F (of points other than
    // the excluded one) belong to k points each within F + |u|² + E, so no
    // point whose lower bound exceeds the k-th of those can be among the k
    // nearest. kInfinity when the tile holds fewer than k such points.
    double tileKthThreshold(const double* values, std::int64_t count, std::int64_t excluded,
                            double error, double queryNorm) {
        scratch_.clear();
        for (std::int64_t p = 0; p < count; ++p)
            if (p != excluded) scratch_.push_back(values[p]);
        if (static_cast<std::int64_t>(scratch_.size()) < in_.k) return kInfinity;
        std::nth_element(scratch_.begin(), scratch_.begin() + (in_.k - 1), scratch_.end());
        const double kth = scratch_[static_cast<std::size_t>(in_.k - 1)];
        const double bound = nextAbove(nextAbove(kth + queryNorm) + error);
        return filterThreshold(bound, error, queryNorm);
    }

    const SearchInput& in_;
    std::int64_t first_;
    std::int64_t count_;
    std::int64_t queryPanels_;
    std::int64_t featuresPerPass_;
    std::vector<double> packedQueries_;
    std::vector<double> packedPoints_;
    std::vector<double> pointNorms_;
    std::vector<double> filter_;
    std::vector<double> queryNorms_;
    std::vector<Neighbour> kept_;
    std::vector<double> scratch_;
    std::vector<std::int64_t> keptCount_;
    double largestPointNorm_ = 0.0;
};

// The largest magnitude of each column of a matrix, on threads.
double largestMagnitude(MatrixView view, int threads, Interruption& interruption) {
    std::vector<double> largest(static_cast<std::size_t>(view.cols), 0.0);
    parallelChunks(view.cols, 1, threads, interruption, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t f = begin; f < end; ++f) {
            double m = 0.0;
            const double* column = view.column(f);
            for (std::int64_t i = 0; i < view.rows; ++i) m = std::max(m, std::fabs(column[i]));
            largest[static_cast<std::size_t>(f)] = m;
        }
    });
    double m = 0.0;
    for (double x : largest) m = std::max(m, x);
    return m;
}

// The mean of the searched rows, a feature a thread at a time; its only use is
// to centre the filter, whose bound holds about any point.
std::vector<double> searchedMean(MatrixView points, SearchedRows rows, int threads,
                                 Interruption& interruption) {
    std::vector<double> center(static_cast<std::size_t>(points.cols), 0.0);
    parallelChunks(
        points.cols, 1, threads, interruption, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t f = begin; f < end; ++f) {
                const double* column = points.column(f);
                double sum = 0.0;
                for (std::int64_t j = 0; j < rows.count; ++j) sum = sum + column[rows.row(j)];
                center[static_cast<std::size_t>(f)] = sum / static_cast<double>(rows.count);
            }
        });
    return center;
}

// Every listed row a row of A, every excluded one a searched index or none.
bool validIndices(const NeighbourSearch& search, SearchedRows rows, std::int64_t pointCount,
                  std::int64_t queryCount) {
    for (std::int64_t j = 0; search.among && j < rows.count; ++j)
        if (search.among[j] < 0 || search.among[j] >= pointCount) return false;
    for (std::int64_t i = 0; search.exclude && i < queryCount; ++i)
        if (search.exclude[i] < -1 || search.exclude[i] >= rows.count) return false;
    return true;
}

SearchTiles completeTiles(SearchTiles given, std::int64_t m, std::int64_t n, std::int64_t d,
                          std::int64_t k) {
    const SearchTiles defaults = searchTiles(m, n, d, k);
    if (given.queries <= 0) given.queries = defaults.queries;
    if (given.points <= 0) given.points = defaults.points;
    if (given.features <= 0) given.features = defaults.features;
    return given;
}

}  // namespace

SearchTiles searchTiles(std::int64_t queries, std::int64_t points, std::int64_t features,
                        std::int64_t k) {
    SearchTiles tiles;
    // Sixteen chunks or more where the queries allow, for the threads.
    const std::int64_t spread = roundUp((queries + 31) / 32, kPanelWidth);
    const std::int64_t keptLimit =
        std::max<std::int64_t>(1, kKeptBytes / (16 * std::max<std::int64_t>(k, 1)));
    tiles.queries = std::max<std::int64_t>(
        1, std::min({kQueriesPerChunk, spread, keptLimit, std::max<std::int64_t>(queries, 1)}));
    tiles.points = std::max<std::int64_t>(1, std::min(kPointsPerTile, points));
    tiles.features = std::max<std::int64_t>(1, std::min(kFeaturesPerPass, features));
    return tiles;
}

std::int64_t searchBytesPerThread(const SearchTiles& tiles, std::int64_t features, std::int64_t k) {
    const std::int64_t queries = roundUp(tiles.queries, kPanelWidth);
    const std::int64_t points = roundUp(tiles.points, kPanelWidth);
    const std::int64_t perPass = std::min(tiles.features, features);
    const std::int64_t filtered =
        perPass >= features ? std::min(kQueriesPerGroup, queries) : queries;
    const std::int64_t doubles = (queries + points) * perPass  // packed coordinates
                                 + points * filtered           // filter values
                                 + points + tiles.queries      // norms
                                 + points;                     // a tile's k-th's selection
    return 8 * doubles + tiles.queries * (16 * k + 8);
}

Status checkCoordinateRange(MatrixView points, MatrixView queries, int threads) {
    const double limit =
        std::sqrt(std::numeric_limits<double>::max() / (64.0 * static_cast<double>(points.cols)));
    const double largest = std::max(largestMagnitude(points, threads, noInterruption()),
                                    largestMagnitude(queries, threads, noInterruption()));
    if (largest > limit)
        return Status::refuse("kelvara:badData",
                              "the points hold coordinates of magnitude %g, beyond %g, whose "
                              "squared distances overflow double; scale the points down.",
                              largest, limit);
    return Status::done();
}

Status findNearest(MatrixView points, MatrixView queries, const NeighbourSearch& search,
                   MutableIndexView indices, MutableMatrixView squared,
                   Interruption& interruption) {
    const SearchedRows rows{search.among, search.among ? search.amongCount : points.rows};
    const std::int64_t m = queries.rows;
    const std::int64_t k = search.k;
    if (queries.cols != points.cols || indices.rows != m || indices.cols != k ||
        squared.rows != m || squared.cols != k)
        return Status::refuse("kelvara:sizeMismatch",
                              "the points, the queries and the outputs do not agree in size.");
    const std::int64_t available = rows.count - (search.exclude ? 1 : 0);
    if (k < 1 || k > available)
        return Status::refuse("kelvara:badOption",
                              "K (%lld) must be from 1 to the %lld points searched.",
                              static_cast<long long>(k), static_cast<long long>(available));
    if (!validIndices(search, rows, points.rows, m))
        return Status::refuse("kelvara:badOption",
                              "the rows searched and the rows left out must be indices of the "
                              "points searched.");
    const Status range = checkCoordinateRange(points, queries, search.threads);
    if (!range.ok()) return range;
    if (m == 0) return Status::done();

    SearchMonitor monitor(interruption, search.progress, search.name, m);
    SearchInput in{points, queries,
                   rows,   search.exclude,
                   k,      completeTiles(search.tiles, m, rows.count, points.cols, k),
                   {},     FilterBound(points.cols)};
    in.center = searchedMean(points, rows, search.threads, monitor);
    const bool finished = parallelChunks(m, in.tiles.queries, search.threads, monitor,
                                         [&](std::int64_t begin, std::int64_t end) {
                                             QueryChunk chunk(in, begin, end);
                                             if (!chunk.run(monitor)) return;
                                             chunk.write(indices, squared);
                                             monitor.add(end - begin);
                                         });
    if (!finished || monitor.stopped()) return interruptedByUser();
    monitor.finish();
    return Status::done();
}

}  // namespace kelvara::pipeline
