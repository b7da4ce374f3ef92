// The exact neighbour search against a sort of every exact distance, on data
// with many ties and copies, in tiles of every shape, on every thread count
// and kernel path.
#include "pipeline/neighbours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernel_dispatch.h"
#include "pipeline/search_progress.h"
#include "tests/pipeline/neighbour_fixtures.h"
#include "tests/support/test_support.h"

namespace kelvara::pipeline {
namespace {

using testing::Matrix;
using testing::SearchResult;

// Every distance from its differences, sorted by distance and then by index.
SearchResult bruteForce(const Matrix& A, const Matrix& T, std::int64_t k,
                        const std::vector<std::int64_t>& among = {},
                        const std::vector<std::int64_t>& exclude = {}) {
    // An empty among means all rows of A. Otherwise j counts positions in among, and the result
    // reports those positions, not rows: with among = {4, 9}, a nearest row 9 comes out as index
    // 1.
    const std::int64_t n = among.empty() ? A.rows : static_cast<std::int64_t>(among.size());
    SearchResult r(T.rows, k);
    for (std::int64_t i = 0; i < T.rows; ++i) {
        std::vector<std::pair<double, std::int64_t>> all;
        for (std::int64_t j = 0; j < n; ++j) {
            // One entry for each query, in the same numbering as j. An entry of -1 equals no j, so
            // that query leaves nothing out.
            if (!exclude.empty() && exclude[static_cast<std::size_t>(i)] == j) continue;
            const std::int64_t row = among.empty() ? j : among[static_cast<std::size_t>(j)];
            double sum = 0.0;
            for (std::int64_t f = 0; f < A.cols; ++f) {
                const double x = T(i, f) - A(row, f);
                // Added one feature at a time from the first to the last: the order of the
                // additions fixes how the sum rounds, and so which points tie.
                sum = sum + x * x;
            }
            all.emplace_back(sum, j);
        }
        // Pairs compare by distance first and by index second, so (1, 2), (0, 5), (1, 0) becomes
        // (0, 5), (1, 0), (1, 2) and the lower index wins a tie.
        std::sort(all.begin(), all.end());
        // Nothing checks k here: at least k candidates must remain after the exclusion, or this
        // reads past the end of the list.
        for (std::int64_t t = 0; t < k; ++t) {
            // Results lie by columns, one column for each rank: with 9 queries, the second
            // neighbour (t = 1) of query 4 is at 4 + 1 * 9 = 13.
            r.indices[static_cast<std::size_t>(i + t * T.rows)] =
                all[static_cast<std::size_t>(t)].second;
            r.squared[static_cast<std::size_t>(i + t * T.rows)] =
                all[static_cast<std::size_t>(t)].first;
        }
    }
    return r;
}

// Runs findNearest on one thread count, tiling and k, all taken from options. The options come by
// value, so the pointers set here end with the call and a caller can reuse its own copy. An empty
// vector leaves its option untouched, and a refused search fails the test but still returns the
// result.
SearchResult search(const Matrix& A, const Matrix& T, NeighbourSearch options,
                    const std::vector<std::int64_t>& among = {},
                    const std::vector<std::int64_t>& exclude = {}) {
    if (!among.empty()) {
        options.among = among.data();
        options.amongCount = static_cast<std::int64_t>(among.size());
    }
    if (!exclude.empty()) options.exclude = exclude.data();
    SearchResult r(T.rows, options.k);
    const Status status =
        findNearest(A.view(), T.view(), options, r.indexView(), r.squaredView(), noInterruption());
    EXPECT_TRUE(status.ok()) << status.message();
    return r;
}

// Points of few distinct coordinates (-1, 0, 1: ties and copies everywhere),
// as they are, far from the origin, or at scales whose sums round.
Matrix tiedPoints(std::int64_t rows, std::int64_t cols, int variant, std::mt19937_64& gen) {
    Matrix M(rows, cols);
    std::uniform_int_distribution<int> pick(-1, 1);
    for (double& x : M.values) {
        x = pick(gen);
        // Doubles near 1.6e9 are about 2.4e-7 apart, so the offsets of -1, 0 and 1 survive
        // exactly. The squares, near 2.56e18, are 512 apart, far coarser than a squared difference
        // of at most 4 in a coordinate.
        if (variant == 1) x += 1.6e9;
        // Thirds have no exact double, so differences and sums round, and ties depend on that
        // rounding.
        if (variant == 2) x /= 3.0;
        if (variant == 3) x = x / 7.0 + 0.1;
    }
    return M;
}

// The empty shape stands for the default tiles. Sizes such as 5 and 7 seldom divide the random row
// counts, so part-filled tiles at the edges are met too.
const SearchTiles kTileShapes[] = {{}, {3, 8, 2}, {1, 1, 1}, {7, 64, 1}, {16, 5, 3}};

// The seed is fixed, so a failing trial number can be run again with the same data. The trial
// number picks both the size and the variant: odd trials, with up to 300 points, get variants 1
// and 3, while even ones, with at most 40, get 0 and 2. Adding or removing a call of gen() changes
// the data of the trials that follow.
TEST(NearestNeighbours, AreTheSortOfEveryExactDistanceInTilesOfEveryShape) {
    std::mt19937_64 gen(5);
    for (int trial = 0; trial < 60; ++trial) {
        const std::int64_t n = 1 + static_cast<std::int64_t>(gen() % (trial % 2 ? 300 : 40));
        const std::int64_t m = 1 + static_cast<std::int64_t>(gen() % 40);
        const std::int64_t d = 1 + static_cast<std::int64_t>(gen() % 5);
        // Between 1 and the smaller of n and 12, so the brute force has enough rows to fill k
        // places.
        const std::int64_t k = 1 + static_cast<std::int64_t>(gen() % std::min<std::int64_t>(n, 12));
        const Matrix A = tiedPoints(n, d, trial % 4, gen);
        const Matrix T = tiedPoints(m, d, trial % 4, gen);
        const SearchResult expected = bruteForce(A, T, k);
        for (const SearchTiles& tiles : kTileShapes) {
            NeighbourSearch options;
            options.k = k;
            options.tiles = tiles;
            EXPECT_EQ(search(A, T, options), expected)
                << "trial " << trial << " tiles " << tiles.queries << "x" << tiles.points;
        }
        // A subset of the rows, searched in place, and leave-one-out over it.
        std::vector<std::int64_t> among;
        // Keeps about seven rows in ten, in rising order, so a tie broken by position in among is
        // also broken by row.
        for (std::int64_t j = 0; j < n; ++j)
            if (gen() % 10 < 7) among.push_back(j);
        const std::int64_t searched = static_cast<std::int64_t>(among.size());
        // Strictly more than k, because a query may leave one row out: 5 kept rows with k = 5
        // would leave only 4 candidates.
        if (searched > k) {
            std::vector<std::int64_t> exclude(static_cast<std::size_t>(m));
            // About a third of the queries leave nothing out. The others name a position in among,
            // below searched, and not a row of A.
            for (std::int64_t& e : exclude)
                e = gen() % 3 == 0 ? -1 : static_cast<std::int64_t>(gen() % searched);
            for (const SearchTiles& tiles : {SearchTiles{}, SearchTiles{5, 16, 2}}) {
                NeighbourSearch options;
                options.k = k;
                options.tiles = tiles;
                EXPECT_EQ(search(A, T, options, among), bruteForce(A, T, k, among))
                    << "trial " << trial << ", a subset";
                EXPECT_EQ(search(A, T, options, among, exclude),
                          bruteForce(A, T, k, among, exclude))
                    << "trial " << trial << ", a subset, some rows left out";
            }
        }
    }
}

// Runs k up to all 37 points, where the answer is the complete ordering and no candidate can be
// dropped. The single query covers a result of one row, where a neighbour's place is simply its
// rank.
TEST(NearestNeighbours, EveryKFromOneToAllAndOneQuery) {
    std::mt19937_64 gen(7);
    const Matrix A = tiedPoints(37, 3, 2, gen);
    const Matrix one = tiedPoints(1, 3, 2, gen);
    const Matrix T = tiedPoints(9, 3, 2, gen);
    for (std::int64_t k = 1; k <= A.rows; ++k) {
        for (const Matrix* queries : {&one, &T}) {
            for (const SearchTiles& tiles : {SearchTiles{}, SearchTiles{2, 8, 1}}) {
                NeighbourSearch options;
                options.k = k;
                options.tiles = tiles;
                EXPECT_EQ(search(A, *queries, options), bruteForce(A, *queries, k)) << k;
            }
        }
    }
    // Leave-one-out of a set against itself, down to the last other point.
    std::vector<std::int64_t> self(static_cast<std::size_t>(A.rows));
    // Query i is point i, so leaving out position i removes the point itself.
    for (std::int64_t i = 0; i < A.rows; ++i) self[static_cast<std::size_t>(i)] = i;
    // 36 is the largest k possible here: 37 points less the one left out.
    for (std::int64_t k : {1, 5, 36}) {
        NeighbourSearch options;
        options.k = k;
        const SearchResult r = search(A, A, options, {}, self);
        EXPECT_EQ(r, bruteForce(A, A, k, {}, self));
        // Only the query's own index is banned. A copy of it elsewhere in the set may still come
        // first, at distance zero.
        for (std::int64_t i = 0; i < A.rows; ++i)
            for (std::int64_t t = 0; t < k; ++t)
                EXPECT_NE(r.indices[static_cast<std::size_t>(i + t * A.rows)], i);
    }
}

TEST(NearestNeighbours, PointsComingNearerInIndexOrder) {
    // Each point nearer to the queries than every one before it: the tile's own
    // k-th then bounds the rechecks, with copies and a row left out too.
    const std::int64_t n = 300;
    Matrix A(n, 2), copies(n, 2);
    for (std::int64_t j = 0; j < n; ++j) {
        // Runs from 300 / 8 = 37.5 down to 0.125, while the queries lie at -0.5 and 0, so each new
        // point displaces the ones kept so far. Eighths are exact in double.
        A(j, 0) = static_cast<double>(n - j) / 8.0;
        A(j, 1) = 1.0;
        // Integer division makes the copies: j = 1 gives 299 / 2 = 149 and j = 2 gives 298 / 2 =
        // 149. Only the first point, at 150, and the last, at 0, have no twin.
        copies(j, 0) = static_cast<double>((n - j) / 2);
        copies(j, 1) = -1.0;
    }
    const Matrix T{2, 2, {-0.5, 0.0, 0.0, 0.0}};
    // The first query loses the last point, which is its nearest, and the second loses nothing.
    const std::vector<std::int64_t> exclude = {n - 1, -1};
    for (const Matrix* points : {&A, &copies}) {
        for (std::int64_t k : {1, 3, 40}) {
            for (const SearchTiles& tiles : {SearchTiles{}, SearchTiles{1, 64, 0}}) {
                NeighbourSearch options;
                options.k = k;
                options.tiles = tiles;
                EXPECT_EQ(search(*points, T, options), bruteForce(*points, T, k)) << k;
                EXPECT_EQ(search(*points, T, options, {}, exclude),
                          bruteForce(*points, T, k, {}, exclude))
                    << k;
            }
        }
    }
}

TEST(NearestNeighbours, TheExactDifferencesDecideWhereTheGramFormCannot) {
    // 0.2 − 0.3 is nearer zero than 0.2 − 0.1 in double; far from the origin
    // the Gram form loses every digit of the distances.
    const Matrix A{2, 1, {0.3, 0.1}};
    const Matrix T{1, 1, {0.2}};
    NeighbourSearch options;
    options.k = 1;
    EXPECT_EQ(search(A, T, options).indices[0], 0);
    const double offset = 1.6e9;
    // The last point is at a squared distance of about 0.1 from the query and the next nearest at
    // about 1.45, a gap that vanishes among squares near 2.56e18.
    const Matrix far{3, 2, {offset, offset + 3, offset, offset, offset, offset + 1.5}};
    const Matrix query{1, 2, {offset + 0.1, offset + 1.2}};
    EXPECT_EQ(search(far, query, options).indices[0], 2);
    // Near copies a rounding apart, and exact copies: the lower index first.
    const double a = 1.0, b = std::nextafter(1.0, 2.0);
    // The two copies of a are at distance zero. The two of b are 2^-52 away, a square of about
    // 4.9e-32 that must still rank behind zero, and 1.5 comes last.
    const Matrix copies{5, 1, {b, a, b, a, 1.5}};
    options.k = 5;
    const SearchResult r = search(copies, Matrix{1, 1, {a}}, options);
    EXPECT_EQ(r.indices, (std::vector<std::int64_t>{1, 3, 0, 2, 4}));
}

TEST(NearestNeighbours, TheSameBitsAtEveryThreadCountAndKernelPath) {
    std::mt19937_64 gen(9);
    std::normal_distribution<double> normal;
    Matrix A(3000, 20), T(300, 20);
    // Rounding to quarters makes squared distances multiples of 1/16, which double holds exactly,
    // so equal distances are common and the index has to decide them.
    for (double& x : A.values) x = std::round(normal(gen) * 4.0) / 4.0;
    for (double& x : T.values) x = std::round(normal(gen) * 4.0) / 4.0;
    NeighbourSearch options;
    options.k = 7;
    const SearchResult expected = bruteForce(A, T, options.k);
    // The default tiles, chunks of several groups of queries, and passes.
    for (const SearchTiles& tiles :
         {SearchTiles{}, SearchTiles{150, 700, 0}, SearchTiles{150, 700, 7}}) {
        options.tiles = tiles;
        for (int threads : {1, 2, 4, threadCount(0)}) {
            options.threads = threads;
            EXPECT_EQ(search(A, T, options), expected) << threads << " threads";
        }
    }
    // The kernel paths run on the default tiles, with the thread count the loop above left behind,
    // threadCount(0).
    options.tiles = {};
    const KernelPath best = activeKernelPath();
    for (KernelPath path :
         {KernelPath::scalar, KernelPath::sse2, KernelPath::avx2, KernelPath::avx512}) {
        // A path that cannot be selected is passed over, so how many paths this covers depends on
        // the machine.
        if (!selectKernelPath(path)) continue;
        EXPECT_EQ(search(A, T, options), expected) << kernelPathName(path);
    }
    // The choice of path outlasts the test, so without this later tests in the same process would
    // run on the last path selected above.
    selectKernelPath(best);
}

// Checks the tile sizes alone, without searching, so the cases can be far larger than any data a
// test could hold. The bound of 31 chunks means that 10000 queries are cut into tiles of at most
// 322, as 10000 / 323 is already 30.
TEST(NearestNeighbours, TilesStayWithinTheirMemoryAndAreAsLargeAsItAllows) {
    // Queries, points and features come first, then a fourth argument that searchBytesPerThread
    // takes as well. The rows go to extremes: one query, one point, ten million features, and a
    // fourth argument larger than the number of points.
    const std::int64_t cases[][4] = {{10000, 1000000, 50, 4},  {1, 1000000000, 3, 1},
                                     {1000000000, 1, 3, 1},    {1000000, 1000000, 10000000, 10},
                                     {10, 10, 2, 10},          {100000, 100000, 256, 10000},
                                     {1000, 1000, 50, 1000000}};
    for (const auto& c : cases) {
        const SearchTiles tiles = searchTiles(c[0], c[1], c[2], c[3]);
        EXPECT_GE(tiles.queries, 1);
        EXPECT_GE(tiles.points, 1);
        EXPECT_GE(tiles.features, 1);
        EXPECT_LE(tiles.queries, std::max<std::int64_t>(c[0], 1));
        EXPECT_LE(tiles.points, c[1]);
        EXPECT_LE(tiles.features, c[2]);
        // 52 MiB, or 54525952 bytes, is the ceiling for one thread even in the extreme cases.
        EXPECT_LE(searchBytesPerThread(tiles, c[2], c[3]), std::int64_t{52} << 20)
            << c[0] << " " << c[2] << " " << c[3];
    }
    // Enough chunks for the threads where the queries allow.
    EXPECT_GE(10000 / searchTiles(10000, 1000000, 50, 4).queries, 31);
    // An ordinary case has to stay far below that ceiling, within 2 MiB.
    EXPECT_LE(searchBytesPerThread(searchTiles(10000, 1000000, 50, 4), 50, 4),
              std::int64_t{2} << 20);
}

TEST(NearestNeighbours, RefusesCoordinatesWhoseSquaresOverflowAndBadArguments) {
    // The square of 1e200 would be 1e400, past the largest double of about 1.8e308.
    const Matrix A{3, 1, {1e200, 0.0, 1.0}};
    const Matrix T{1, 1, {0.0}};
    SearchResult r(1, 1);
    NeighbourSearch options;
    Status s =
        findNearest(A.view(), T.view(), options, r.indexView(), r.squaredView(), noInterruption());
    EXPECT_EQ(s.identifier(), "kelvara:badData");
    EXPECT_EQ(s.message(),
              "the points hold coordinates of magnitude 1e+200, beyond 1.67598e+153, whose squared "
              "distances overflow double; scale the points down.");
    // The limit itself is accepted, in the queries too.
    const double limit = std::sqrt(std::numeric_limits<double>::max() / 64.0);
    // A negative coordinate counts by its magnitude. The largest double over 64 is about
    // 2.8089e306, and its root, 1.67598e+153, is the limit quoted in the message above.
    EXPECT_TRUE(checkCoordinateRange(Matrix{1, 1, {-limit}}.view(), T.view()).ok());
    EXPECT_FALSE(checkCoordinateRange(A.view(), Matrix{1, 1, {0.0}}.view()).ok());
    // The very next double beyond the limit is refused, here on the side of the queries.
    EXPECT_FALSE(
        checkCoordinateRange(T.view(), Matrix{1, 1, {-std::nextafter(limit, 1e300)}}.view()).ok());

    const Matrix B{3, 1, {0.0, 1.0, 2.0}};
    const std::int64_t self[] = {0};
    const std::int64_t outside[] = {3};
    // B has 3 points, so the rows are in turn: k below 1, k above 3, k = 3 with one point left
    // out, an excluded position past the last one (2), and a valid k whose result has the wrong
    // size.
    struct Case {
        std::int64_t k;
        const std::int64_t* exclude;
        const char* identifier;
    } cases[] = {{0, nullptr, "kelvara:badOption"},
                 {4, nullptr, "kelvara:badOption"},
                 {3, self, "kelvara:badOption"},
                 {1, outside, "kelvara:badOption"},
                 {2, nullptr, "kelvara:sizeMismatch"}};
    for (const Case& c : cases) {
        options.k = c.k;
        options.exclude = c.exclude;
        // The result gets k columns, so that its size is not what is refused, except for k = 2,
        // which gets a single column.
        SearchResult out(1, c.k == 2 ? 1 : std::max<std::int64_t>(c.k, 0));
        s = findNearest(B.view(), T.view(), options, out.indexView(), out.squaredView(),
                        noInterruption());
        EXPECT_EQ(s.identifier(), c.identifier) << c.k;
    }
}

// Fires on its n-th poll.
class InterruptAt final : public Interruption {
public:
    explicit InterruptAt(int n) : left_(n) {}
    // With n = 3 the count goes 2, 1, 0 and the third poll fires. Later polls keep firing.
    bool poll() override { return --left_ <= 0; }

private:
    int left_;
};

TEST(NearestNeighbours, AnInterruptEndsTheSearch) {
    std::mt19937_64 gen(3);
    const Matrix A = tiedPoints(2000, 4, 2, gen);
    NeighbourSearch options;
    options.k = 3;
    // At its first poll, and halfway, between chunks of one query each.
    options.threads = 2;
    for (int poll : {1, 20}) {
        // Tiles of one query cut the 2000 queries into many chunks, so the search is still running
        // at the twentieth poll. With large tiles it might finish before that.
        options.tiles = poll == 1 ? SearchTiles{} : SearchTiles{1, 64, 0};
        SearchResult r(A.rows, 3);
        InterruptAt interrupt(poll);
        const Status s =
            findNearest(A.view(), A.view(), options, r.indexView(), r.squaredView(), interrupt);
        EXPECT_EQ(s.identifier(), "kelvara:interrupted") << poll;
    }
}

TEST(SearchProgress, ALineAFifthOfTheWayWithTheTimeLeftAndALastLine) {
    kelvara::testing::CapturingSink sink;
    SearchProgress progress(&sink, "kelvara_knn", 100);
    progress.report(10, 1.0);  // under two seconds: nothing
    EXPECT_TRUE(sink.events.empty());
    std::vector<std::size_t> lines;
    // The sink's event count is noted after each report, and a printed line adds two events. Going
    // from 20 to 60 passes two fifths at once but still prints one line. The estimate in the first
    // line is 3 s for 10 points, so 90 more take 27 s.
    for (std::int64_t done : {10, 15, 20, 60, 99}) {
        progress.report(done, 3.0);
        lines.push_back(sink.events.size());
    }
    // 3.25 is exact in binary, a true tie at one decimal, and the expected text has it rounded to
    // the even digit, 3.2.
    progress.finish(3.25);
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0], "kelvara_knn: 10 of 100 points (10%) in 3 s, about 27 s left\n");
    // 15 is before the next fifth, 20 reaches it, 60 and 99 the next ones.
    EXPECT_EQ(lines, (std::vector<std::size_t>{2, 2, 4, 6, 8}));
    // Searches the joined text from its end, so the check does not depend on how many events the
    // last line takes.
    EXPECT_EQ(sink.text().substr(sink.text().rfind("kelvara_knn: 100")),
              "kelvara_knn: 100 points done in 3.2 s\n");
    // A short search says nothing at its end either.
    kelvara::testing::CapturingSink quiet;
    SearchProgress brief(&quiet, "kelvara_knn", 100);
    brief.report(50, 1.0);
    brief.finish(1.5);
    EXPECT_TRUE(quiet.events.empty());
}

}  // namespace
}  // namespace kelvara::pipeline
