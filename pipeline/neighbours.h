// Exact k-nearest-neighbour search in bounded memory.
//
// For each query row t of T, the k rows a of A (or of a subset of them) whose
// squared distance Σ_f (t_f − a_f)², summed from 0.0 over f = 0 … d−1 in order,
// is smallest; of equally near rows the lower index first. The result is that
// of sorting every such distance, whatever the tiles, threads or kernel path.
//
// A filter in Gram form, |t−c|² + |a−c|² − 2(t−c)·(a−c) about the searched
// rows' mean c, with a proven bound on its rounding error, only picks the
// candidates; each candidate's distance is then taken from its differences, and
// only those distances decide the order (docs/architecture.md, "The neighbour
// search").
#pragma once

#include <cstdint>

#include "pipeline/parallel.h"
#include "pipeline/status.h"
#include "pipeline/views.h"
#include "solver/progress_text.h"

namespace kelvara::pipeline {

// An m×n matrix of 0-based indices (or class numbers), column-major.
struct IndexView {
    const std::int64_t* data;
    std::int64_t rows;
    std::int64_t cols;

    std::int64_t operator()(std::int64_t i, std::int64_t j) const { return data[i + j * rows]; }
};

struct MutableIndexView {
    std::int64_t* data;
    std::int64_t rows;
    std::int64_t cols;

    std::int64_t& operator()(std::int64_t i, std::int64_t j) const { return data[i + j * rows]; }
    operator IndexView() const { return {data, rows, cols}; }
};

// How the search cuts its work: queries a chunk (one thread's, and its kept
// neighbours), searched rows a tile, features a pass of the filter. Any
// positive sizes give the same result; zero takes searchTiles's.
struct SearchTiles {
    std::int64_t queries = 0;
    std::int64_t points = 0;
    std::int64_t features = 0;
};

// The default tiles: up to 512 queries a chunk (fewer where that would leave
// under 32 chunks for the threads, or where their kept neighbours would take
// over 32 MiB), 2048 points a tile and 512 features a pass. A thread then
// holds at most about 50 MiB (2 MiB at d = 50 and k = 4), whatever the sizes.
SearchTiles searchTiles(std::int64_t queries, std::int64_t points, std::int64_t features,
                        std::int64_t k);

// The working memory one thread of the search holds with these tiles, for
// points of `features` features: its packed coordinates, its filter values and
// its kept neighbours.
std::int64_t searchBytesPerThread(const SearchTiles& tiles, std::int64_t features, std::int64_t k);

struct NeighbourSearch {
    std::int64_t k = 1;
    // The rows of A searched (0-based, amongCount of them), or nullptr for all;
    // the result and `exclude` then index this list.
    const std::int64_t* among = nullptr;
    std::int64_t amongCount = 0;
    // Per query, a searched index that is never its neighbour (-1 for none),
    // as leave-one-out needs; or nullptr.
    const std::int64_t* exclude = nullptr;
    int threads = 0;  // threadCount's rule
    SearchTiles tiles;
    // Progress lines of long searches ("<name>: 2000 of 10000 points (20%) …").
    ProgressSink* progress = nullptr;
    const char* name = "";
};

// kelvara:badData when a coordinate of A or T is so large that squared
// distances could overflow double (beyond sqrt(realmax / (64·d))).
Status checkCoordinateRange(MatrixView points, MatrixView queries, int threads = 0);

// The k nearest searched rows of `points` to every row of `queries`: their
// indices (m×k, nearest first) and squared distances (m×k). The caller checks
// the data are finite. Refuses, before any work, coordinates beyond the range
// (kelvara:badData), more neighbours than rows searched or indices out of range
// (kelvara:badOption), and outputs of the wrong size (kelvara:sizeMismatch); an
// interrupt ends it with kelvara:interrupted.
Status findNearest(MatrixView points, MatrixView queries, const NeighbourSearch& search,
                   MutableIndexView indices, MutableMatrixView squared, Interruption& interruption);

}  // namespace kelvara::pipeline
